// Whole-file writes that a crash cannot leave half done.
#pragma once
#include <cstdint>
#include <string>

namespace kmard {

// Writes content to a temporary file beside path and renames it over path.
// The old file keeps its permissions. Returns 0, or -7 when any step fails
// (path is then unchanged and no temporary file is left).
int32_t ReplaceFileContent(const std::string& path, const std::string& content);

// Writes content as a new file at path; refuses (-7) when path exists, also when
// it appeared while writing. Returns 0 or -7.
int32_t CreateFileWithContent(const std::string& path, const std::string& content);

// Writes all of content to fd, going on after interrupted or partial writes.
// Returns false when a write fails.
bool WriteAll(int fd, const std::string& content);

// Reads a whole file into content. Returns 0 or -7.
int32_t ReadFileContent(const std::string& path, std::string& content);

}  // namespace kmard
