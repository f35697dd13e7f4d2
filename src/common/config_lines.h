// A line-by-line look at a daemon configuration as the key lookup reads it: which
// lines set no key the daemon knows, and which set one in a way a reader of the
// file would not expect.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "common/daemon_config.h"

namespace kmard {

struct ConfigLineWarning {
  enum class Kind {
    kUnknownKey,      // a line that begins with no key the daemon knows
    kPrefixKey,       // read as a key only because it begins with one (DlcFolderTmpOld=x)
    kKeyInsidePiece,  // a key at the start of a later read piece of a long line
    kRepeated,        // a key that an earlier piece already set: this line is ignored
    kValueCut         // the value goes on past the read piece: the rest is not part of it
  };
  Kind kind;
  int line;          // 1-based
  std::string key;   // the known key; for kUnknownKey the text before '=' (at most 64 characters)
  std::string text;  // the value as the lookup reads it from this piece (not for kUnknownKey)
};

// Reads the stream from its start in pieces of pieceSize - 1 characters, as the
// lookup with a value buffer of pieceSize does, and returns what deserves a
// warning, in line order. Blank lines and lines beginning with '#' are no settings.
std::vector<ConfigLineWarning> CheckConfigLines(FILE* file, size_t pieceSize);

}  // namespace kmard
