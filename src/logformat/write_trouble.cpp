/*
 * Logs a DLF file's write failures only at the start and end of each episode, while counting every
 * failure.
 */
#include "logformat/write_trouble.h"

#include <cstring>

#include "common/file_io.h"

namespace kmard {

// Count and LastError change before the ongoing check, so each failure shows there even when no
// line is logged.
void WriteTrouble::Failed(const std::string& path, const char* operation, int error) {
  ++count_;
  ++episodeCount_;
  lastError_ = std::string(operation) + " " + path + ": " + FileErrorText(error);
  if (ongoing_) return;
  ongoing_ = true;
  if (log_ != nullptr) {
    log_->Error("DLF file %s: %s failed: %s; datasets are dropped until writing works again", path.c_str(), operation,
                FileErrorText(error));
  }
}

void WriteTrouble::Worked(const std::string& path) {
  if (!ongoing_) return;
  if (log_ != nullptr) {
    log_->Notice("DLF file %s: writing works again after %llu failed attempts", path.c_str(),
                 static_cast<unsigned long long>(episodeCount_));
  }
  ongoing_ = false;
  episodeCount_ = 0;
}

}  // namespace kmard
