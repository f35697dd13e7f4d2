// The fuzzer's bytes as the readers take them: an open stream or a file on disk.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace kmard::fuzz {

// A read-only stream over the bytes; nullptr for no bytes (fmemopen wants some).
inline FILE* OpenBytes(const uint8_t* data, size_t size) {
  if (size == 0) return nullptr;
  return fmemopen(const_cast<uint8_t*>(data), size, "r");
}

// A folder of its own for the whole run, removed when the fuzzer exits.
inline const std::string& WorkFolder() {
  // A plain array: the exit handler runs after the static string is gone.
  static char made[] = "/tmp/kmard_fuzz_XXXXXX";
  static const std::string folder = [] {
    if (mkdtemp(made) == nullptr) abort();
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
    return std::string(made);
  }();
  return folder;
}

// Replaces the file at path with the bytes.
inline void WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "we");
  if (f == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

}  // namespace kmard::fuzz
