// Failures of a job's DLF file, told once per episode: the first failure after
// a working write is logged with the process id, the file and the system's
// error text; the ones after it are only counted, so a full disk cannot fill
// the diagnostic log; the first write that works again ends the episode with a line.
#pragma once
#include <cstdint>
#include <string>

#include "common/logger.h"

namespace kmard {

class WriteTrouble {
 public:
  // Where the lines go; none: they are only counted.
  void SetLog(Logger* log) { log_ = log; }
  // operation: what failed ("open", "write", "flush", "close", "header write").
  void Failed(const std::string& path, const char* operation, int error);
  // Data reached the file: ends an episode, if one is going on.
  void Worked(const std::string& path);

  bool Ongoing() const { return ongoing_; }
  // Failures since the start of the process.
  uint64_t Count() const { return count_; }
  // "<operation> <file>: <error text>" of the last failure; empty before the first.
  const std::string& LastError() const { return lastError_; }

 private:
  bool ongoing_ = false;
  uint64_t count_ = 0;
  uint64_t episodeCount_ = 0;
  std::string lastError_;
  Logger* log_ = nullptr;
};

}  // namespace kmard
