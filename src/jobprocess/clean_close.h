// Whether a DLF file is as its job left it when it closed the file cleanly:
// such a file is continued as it is, its end never judged or cut. Within one
// job process the stream's own clean close is remembered; for the next process
// (a stop and a start, a daemon restart) a small record is kept in the
// daemon's records folder under the working folder (working_folder.h), written
// after the clean close at the job's end and taken away before the file is
// appended to again.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "common/logger.h"

namespace kmard {

// The folder of the records in the daemon's records folder.
constexpr const char* kCleanCloseFolder = "dlf-closed";

// What tells a file apart from any other and from its own later state.
struct FileState {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modifiedNs = 0;
  bool operator==(const FileState& other) const {
    return device == other.device && inode == other.inode && size == other.size && modifiedNs == other.modifiedNs;
  }
};

// The state of the regular file at path (never through a link); false when there is none.
bool FileStateAt(const std::string& path, FileState& state);

class CleanClose {
 public:
  // workingFolder: the daemon's working folder, whose records folder holds the
  // records; empty: no records, only what this process closed itself.
  void SetWorkingFolder(const std::string& workingFolder);

  // The stream of the file at path was flushed and closed without a failure.
  void Closed(const std::string& path);
  // The job ends: a clean close of the file at path, when it is still as it
  // was closed, is recorded for the next process. A file on storage that
  // outlives a power cut is made durable first, so that a record never
  // speaks for data the device may not hold. A record that cannot be written
  // is logged: the next start then checks the file's end.
  void Record(const std::string& path, Logger& log);
  // Whether the file at path is as a clean close left it (this process's or a
  // record's). Forgets that close and removes its record: the file is about to
  // be appended to, and a process killed from here on leaves it unclosed.
  bool Take(const std::string& path);

  // The record of path (for tests).
  std::string RecordPath(const std::string& path) const;

 private:
  std::string working_;
  std::string folder_;  // of the records
  std::string closedPath_;
  FileState closed_;
  bool have_ = false;
};

}  // namespace kmard
