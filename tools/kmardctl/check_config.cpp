// kmardctl check-config: what the daemon would make of a configuration file. It
// reads the file with the daemon's own reader and shows every key's value and how
// it came about, then warns about every line the daemon reads differently from
// how it looks: unknown keys, numbers that are no numbers, keys read by their
// beginning only, keys inside long lines, values cut short, repeated keys.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/config_lines.h"
#include "common/daemon_config.h"
#include "common/file_io.h"
#include "kmardctl/commands.h"

namespace kmard::ctl {
namespace {

using How = ConfigKeyOutcome::How;
using Kind = ConfigLineWarning::Kind;

// Wraps text in double quotes without escaping anything, so a value that holds a quote shows it
// unchanged.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// How the value came about, for the table.
std::string HowText(const ConfigKeyOutcome& key) {
  // The three outcomes where the file's text was not used as it stands quote key.text, so the
  // table shows that text beside the value the daemon uses.
  switch (key.how) {
    case How::kTaken:
      return "from the file";
    case How::kDefault:
      return "default (no line)";
    case How::kClamped:
      return "clamped from " + Quoted(key.text);
    case How::kRefused:
      return "default (" + Quoted(key.text) + " holds a blank)";
    case How::kConverted:
      return "read from " + Quoted(key.text);
  }
  // Reached only for a How value outside the listed cases, which prints an empty column.
  return "";
}

// Turns one warning from CheckConfigLines into the sentence printed after "path:line: warning:".
std::string LineWarning(const ConfigLineWarning& w) {
  switch (w.kind) {
    case Kind::kUnknownKey:
      return "unknown key " + Quoted(w.key) + "; the daemon ignores this line";
    case Kind::kPrefixKey:
      return "read as " + w.key + " because the line begins with it ('=' does not follow the key): value " +
             Quoted(w.text);
    case Kind::kKeyInsidePiece:
      // The piece length shown is one less than kConfigValueBuffer, the same size passed to
      // CheckConfigLines below; a buffer of 256 would give pieces of 255 characters.
      return "a key inside a long line: the daemon reads the line in pieces of " +
             std::to_string(kConfigValueBuffer - 1) + " characters, and one piece sets " + w.key + " to " +
             Quoted(w.text);
    case Kind::kRepeated:
      return w.key + " is set again; the daemon keeps the first setting and ignores this one";
    case Kind::kValueCut:
      // The count is the length of w.text, which is the part of the value the daemon keeps.
      return "the value of " + w.key + " is cut to its first " + std::to_string(w.text.size()) +
             " characters: " + Quoted(w.text);
  }
  return "";
}

// Runs the daemon's reader and then CheckConfigLines on the same open handle, in that order, and
// returns kExitError both for an unreadable file and for any warning.
int CheckConfig(const CommandInfo& info, const Arguments& args) {
  const std::string& path = args.at(0);
  FilePtr file(fopen(path.c_str(), "re"));
  if (!file) {
    // On failure nothing reaches standard output; the message names the command and the path,
    // followed by errno's text.
    fprintf(stderr, "kmardctl %s: %s: %s\n", info.name, path.c_str(), strerror(errno));
    return kExitError;
  }
  DaemonConfig config;
  ConfigReadReport report;
  ms32_ReadDaemonConfig(file.get(), &config, &report);

  // Column widths are taken from the longest key name and the longest quoted value. With keys of 7
  // and 12 characters, the first column is 12 wide.
  size_t width = 0;
  for (const ConfigKeyOutcome& key : report.keys) width = std::max(width, strlen(key.key));
  size_t valueWidth = 0;
  for (const ConfigKeyOutcome& key : report.keys) valueWidth = std::max(valueWidth, Quoted(key.used).size());
  for (const ConfigKeyOutcome& key : report.keys) {
    // %-*s takes its width as an int, hence the casts from size_t.
    printf("%-*s %-*s %s\n", static_cast<int>(width), key.key, static_cast<int>(valueWidth), Quoted(key.used).c_str(),
           HowText(key).c_str());
  }
  if (!report.messages.empty()) {
    printf("the daemon prints at start-up:\n");
    for (const std::string& message : report.messages) {
      size_t at = 0;
      // A message may span several lines. Each piece before a '\n' is printed indented, and the
      // rest after the loop. "a\nb" gives "  a" and "  b", and a message ending in '\n' gives a
      // last empty indented line.
      for (size_t end; (end = message.find('\n', at)) != std::string::npos; at = end + 1) {
        printf("  %s\n", message.substr(at, end - at).c_str());
      }
      printf("  %s\n", message.substr(at).c_str());
    }
  }

  std::vector<std::pair<int, std::string>> warnings;
  for (const ConfigLineWarning& w : CheckConfigLines(file.get(), kConfigValueBuffer)) {
    warnings.emplace_back(w.line, LineWarning(w));
  }
  for (const ConfigKeyOutcome& key : report.keys) {
    // A refused value held a blank, so the daemon keeps the default in key.used.
    if (key.how == How::kRefused) {
      warnings.emplace_back(0, key.key + std::string(" ") + Quoted(key.text) +
                                   " holds a blank; the daemon uses the default " + Quoted(key.used));
    }
    // A number with anything but digits: the daemon takes its leading digits and sign.
    if (key.found && (key.how == How::kConverted ||
                      (key.how == How::kClamped && key.text.find_first_not_of("0123456789") != std::string::npos))) {
      // kConverted always warns. kClamped warns only when the text holds something other than
      // digits: "-1" warns because of its '-', while a clamped "99999" does not.
      warnings.emplace_back(0, key.key + std::string("=") + key.text + " is not a number; the daemon uses " + key.used);
    }
  }
  std::stable_sort(warnings.begin(), warnings.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [line, text] : warnings) {
    if (line > 0) {
      printf("%s:%d: warning: %s\n", path.c_str(), line, text.c_str());
    } else {
      printf("%s: warning: %s\n", path.c_str(), text.c_str());
    }
  }
  if (warnings.empty()) return kExitOk;
  // The count is printed only when there are warnings: 1 gives "1 warning", 3 gives "3 warnings".
  printf("%s: %zu warning%s\n", path.c_str(), warnings.size(), warnings.size() == 1 ? "" : "s");
  return kExitError;
}

}  // namespace

// The fields follow CommandInfo's order: exactly one positional argument, no options of its own,
// and usesBus false.
void AddCheckConfigCommand(std::vector<Command>& table) {
  table.push_back({{"check-config",
                    "FILE",
                    1,
                    1,
                    "Show what the daemon would make of a configuration file.",
                    "Reads FILE with the daemon's own reader and prints, for each of its ten keys,\n"
                    "the value the daemon would use and how: from the file, default, clamped, or read\n"
                    "from a text that is not a plain number. Then a warning for every line the daemon\n"
                    "reads otherwise than it looks: an unknown key, a number that is no number (10abc,\n"
                    "-1), a line read as a key only because it begins with one (DlcFolderTmpOld=...),\n"
                    "a key inside a line longer than one read piece, a value cut short, a key set twice,\n"
                    "a folder with a blank. Lines beginning with '#' and blank lines are comments.\n"
                    "Exit status 0 without warnings, 1 with any warning or when FILE cannot be read.",
                    {},
                    false},
                   CheckConfig});
}

}  // namespace kmard::ctl
