#include "logformat/write_trouble.h"

#include <unistd.h>

#include <cstring>

#include "common/diag_log.h"
#include "common/file_io.h"

namespace kmard {

void WriteTrouble::Failed(const std::string& path, const char* operation, int error) {
  ++count_;
  ++episodeCount_;
  lastError_ = std::string(operation) + " " + path + ": " + FileErrorText(error);
  if (ongoing_) return;
  ongoing_ = true;
  LogFormatted("%d: DLF file %s: %s failed: %s; datasets are dropped until writing works again",
               static_cast<int>(getpid()), path.c_str(), operation, FileErrorText(error));
}

void WriteTrouble::Worked(const std::string& path) {
  if (!ongoing_) return;
  LogFormatted("%d: DLF file %s: writing works again after %llu failed attempts", static_cast<int>(getpid()),
               path.c_str(), static_cast<unsigned long long>(episodeCount_));
  ongoing_ = false;
  episodeCount_ = 0;
}

}  // namespace kmard
