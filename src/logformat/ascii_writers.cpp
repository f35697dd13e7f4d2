// The three ASCII dataset formats.
#include <cstring>

#include "logformat/dataset_frame.h"
#include "logformat/dataset_timestamp.h"
#include "logformat/dataset_writer.h"

namespace kmard {
namespace {

void PutTimestampText(DatasetBuffer& buffer) {
  char text[kDatasetTimestampLength + 1];
  buffer.Put(text, FormatDatasetTimestamp(TimeOfDay(), text));
  buffer.Put(';');
}

bool AnyChanged(const LogJob& job) {
  for (uint32_t i = 0; i < job.numVariables; ++i) {
    if (job.variables[i].changed == 1) return true;
  }
  return false;
}

enum class ColumnStart { kCsv, kQv7 };

// csv and QV7: one column per logged variable, empty for the ones not included.
int32_t WriteColumns(const char* writer, ColumnStart start, LogJob* job, DlfStream* stream, uint8_t fullRequest) {
  if (job == nullptr || stream == nullptr) return -10;
  const bool full = fullRequest == 1;
  if (!full && !AnyChanged(*job)) return 0;
  DatasetBuffer& buffer = SharedDatasetBuffer();
  buffer.Clear();
  if (start == ColumnStart::kQv7) {
    buffer.PutText("\r\n$");
    if (job->timestamp == 1) {
      buffer.PutUnsigned(SecondsSince2000(TimeOfDay().tv_sec));
      buffer.Put(';');
    }
  } else {
    buffer.PutText("\r\n");
    if (job->timestamp == 1) PutTimestampText(buffer);
  }
  for (uint32_t i = 0; i < job->numVariables; ++i) {
    SampleCondition& variable = job->variables[i];
    if (full || variable.changed == 1) {
      if (!PutValueText(buffer, variable)) return -2;
      variable.changed = 0;
    }
    buffer.Put(';');
  }
  return CommitDataset(writer, *job, *stream, full, buffer, 0);
}

}  // namespace

int32_t ms32_WriteToLogFile_ASCII_Std(LogJob* job, DlfStream* stream, uint8_t fullRequest) {
  static constexpr const char* kWriter = "ms32_WriteToLogFile_ASCII_Std";
  if (job == nullptr || stream == nullptr) return -10;
  const bool full = fullRequest == 1;
  DatasetBuffer& buffer = SharedDatasetBuffer();
  buffer.Clear();
  for (uint32_t i = 0; i < job->numVariables; ++i) {
    SampleCondition& variable = job->variables[i];
    if (!full && variable.changed != 1) continue;
    if (buffer.Length() == 0) {
      buffer.PutText("\r\n");
      if (job->timestamp == 1) PutTimestampText(buffer);
    }
    buffer.PutText("[0x");
    buffer.PutHex2(static_cast<uint32_t>(variable.datapoolIndex));
    buffer.PutHex2(static_cast<uint32_t>(variable.listIndex));
    buffer.PutHex2(static_cast<uint32_t>(variable.varIndex));
    buffer.PutText("];");
    buffer.Put(variable.name.data(), variable.name.size());
    buffer.Put(';');
    if (!PutValueText(buffer, variable)) return -2;
    buffer.Put(';');
    variable.changed = 0;
  }
  if (buffer.Length() == 0) return 0;
  return CommitDataset(kWriter, *job, *stream, full, buffer, 0);
}

int32_t ms32_WriteToLogFile_ASCII_QV7(LogJob* job, DlfStream* stream, uint8_t fullRequest) {
  return WriteColumns("ms32_WriteToLogFile_ASCII_QV7", ColumnStart::kQv7, job, stream, fullRequest);
}

int32_t gs32_logger_format_ascii_csv(LogJob* job, DlfStream* stream, uint8_t fullRequest) {
  return WriteColumns("gs32_logger_format_ascii_csv", ColumnStart::kCsv, job, stream, fullRequest);
}

}  // namespace kmard
