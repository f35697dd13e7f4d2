#include "logformat/dataset_writer.h"

#include <unistd.h>

#include "common/diag_log.h"

namespace kmard {
namespace {
FullDatasetState g_fullDatasets;
}  // namespace

FullDatasetState& ProcessFullDatasetState() { return g_fullDatasets; }

void ResetFullDatasetState() { g_fullDatasets = FullDatasetState(); }

int32_t ms32_LogDatasetToFile(LogJob* job, DlfStream* stream, uint8_t full) {
  if (job == nullptr || stream == nullptr) return -10;
  const int64_t position = stream->Position();
  if (position < 0) {
    LogFormatted("%d: ms32_LogDatasetToFile: Error Can't get size of log file, no data logging",
                 static_cast<int>(getpid()));
    return -2;
  }
  if (static_cast<uint64_t>(position) > job->maxSize) return 0;
  // From here the position fits 32 bits. The sum is taken in 64 bits so that a
  // large interval cannot wrap around and force a full dataset every time.
  FullDatasetState& state = g_fullDatasets;
  if (state.interval != 0) {
    const uint32_t here = static_cast<uint32_t>(position);
    if (here < state.lastPosition) state.lastPosition = here;
    if (static_cast<uint64_t>(state.lastPosition) + state.interval <= here) {
      state.lastPosition = here;
      full = 1;
    }
  }
  switch (job->logFormat) {
    case LogFormat::kAsciiStd:
      return ms32_WriteToLogFile_ASCII_Std(job, stream, full);
    case LogFormat::kAsciiQv7:
      return ms32_WriteToLogFile_ASCII_QV7(job, stream, full);
    case LogFormat::kAsciiCsv:
      return gs32_logger_format_ascii_csv(job, stream, full);
    case LogFormat::kZ2eBinary:
      return gs32_logger_format_z2e_binary(job, stream, full, kLittleEndian);
    case LogFormat::kQv9Binary:
      return gs32_logger_format_qv9_binary(job, stream, full, kLittleEndian);
    default:
      return -2;
  }
}

}  // namespace kmard
