// The three ASCII dataset formats.
#include <cstring>

#include "logformat/dataset_frame.h"
#include "logformat/dataset_timestamp.h"
#include "logformat/dataset_writer.h"
#include "logformat/dlf_format.h"

namespace kmard {
namespace {

// Puts the wall-clock time stamp text and then a separator; the buffer has one byte more than
// kDatasetTimestampLength, and only the length FormatDatasetTimestamp returns is copied.
void PutTimestampText(DatasetBuffer& buffer) {
  char text[kDatasetTimestampLength + 1];
  buffer.Put(text, FormatDatasetTimestamp(TimeOfDay(), text));
  buffer.Put(dlf::kSeparator);
}

// Stops at the first value whose changed is exactly 1; any other value of changed counts as
// unchanged.
bool AnyChanged(const LiveValues& live) {
  for (uint32_t i = 0; i < live.values.size(); ++i) {
    if (live.values[i].changed == 1) return true;
  }
  return false;
}

// Chooses the start of a column line: kQv7 puts the QV7 dataset start and seconds since 2000, kCsv
// puts a line end and the time stamp text.
enum class ColumnStart { kCsv, kQv7 };

// csv and QV7: one column per logged variable, empty for the ones not included.
WriteOutcome WriteColumns(const char* name, ColumnStart start, DatasetWriter& writer, const JobDefinition& job,
                          const LiveValues& live, DlfStream& stream, bool full) {
  // Resets the writer's taken count, so a return before any column leaves it at 0; each column
  // written later sets it to its index plus one.
  writer.Took(0);
  // When full is false and no value changed, no line is assembled at all and the caller gets
  // kNothing.
  if (!full && !AnyChanged(live)) return WriteOutcome::kNothing;
  DatasetBuffer* assembly = writer.AssemblyBuffer();
  if (assembly == nullptr) return WriteOutcome::kNoMemory;
  DatasetBuffer& buffer = *assembly;
  if (start == ColumnStart::kQv7) {
    buffer.PutText(dlf::kQv7DatasetStart);
    if (job.timestamp == 1) {
      buffer.PutUnsigned(SecondsSince2000(TimeOfDay().tv_sec));
      buffer.Put(dlf::kSeparator);
    }
  } else {
    buffer.PutText(dlf::kLineEnd);
    if (job.timestamp == 1) PutTimestampText(buffer);
  }
  for (uint32_t i = 0; i < job.variables.size(); ++i) {
    const SampledValue& value = live.values[i];
    // Each variable ends with one separator, whether or not its value is put, so every line has
    // the same number of columns; with three variables and only the second changed, the line holds
    // separator, value, separator, separator after its start.
    if (full || value.changed == 1) {
      // A value PutValueText refuses ends the dataset here, before Commit, with kBadValue.
      if (!PutValueText(buffer, job.variables[i], value)) return WriteOutcome::kBadValue;
      writer.Took(i + 1);
    }
    buffer.Put(dlf::kSeparator);
  }
  return writer.Commit(name, job, stream, full, 0);
}

}  // namespace

// Std writes one entry per included variable: three two-digit hex indexes (datapool, list,
// variable) between the id marks, the name, the value, each followed by a separator.
WriteOutcome WriteAsciiStd(DatasetWriter& writer, const JobDefinition& job, const LiveValues& live, DlfStream& stream,
                           bool full) {
  writer.Took(0);
  DatasetBuffer* assembly = writer.AssemblyBuffer();
  if (assembly == nullptr) return WriteOutcome::kNoMemory;
  DatasetBuffer& buffer = *assembly;
  for (uint32_t i = 0; i < job.variables.size(); ++i) {
    const SampleCondition& variable = job.variables[i];
    const SampledValue& value = live.values[i];
    if (!full && value.changed != 1) continue;
    // An empty buffer means no entry has been put yet, so the line start and time stamp come only
    // with the first included variable; a pass with nothing included leaves the buffer empty and
    // returns kNothing.
    if (buffer.Length() == 0) {
      buffer.PutText(dlf::kLineEnd);
      if (job.timestamp == 1) PutTimestampText(buffer);
    }
    buffer.PutText(dlf::kStdIdStart);
    buffer.PutHex2(static_cast<uint32_t>(variable.datapoolIndex));
    buffer.PutHex2(static_cast<uint32_t>(variable.listIndex));
    buffer.PutHex2(static_cast<uint32_t>(variable.varIndex));
    buffer.PutText(dlf::kStdIdEnd);
    buffer.Put(variable.name.data(), variable.name.size());
    buffer.Put(dlf::kSeparator);
    if (!PutValueText(buffer, variable, value)) return WriteOutcome::kBadValue;
    buffer.Put(dlf::kSeparator);
    writer.Took(i + 1);
  }
  if (buffer.Length() == 0) return WriteOutcome::kNothing;
  return writer.Commit("ms32_WriteToLogFile_ASCII_Std", job, stream, full, 0);
}

WriteOutcome WriteAsciiQv7(DatasetWriter& writer, const JobDefinition& job, const LiveValues& live, DlfStream& stream,
                           bool full) {
  return WriteColumns("ms32_WriteToLogFile_ASCII_QV7", ColumnStart::kQv7, writer, job, live, stream, full);
}

WriteOutcome WriteAsciiCsv(DatasetWriter& writer, const JobDefinition& job, const LiveValues& live, DlfStream& stream,
                           bool full) {
  return WriteColumns("gs32_logger_format_ascii_csv", ColumnStart::kCsv, writer, job, live, stream, full);
}

// Null job or stream gives kDatasetMissing; full counts only as 1, and the job serves both as
// definition and as live values.
int32_t ms32_WriteToLogFile_ASCII_Std(LogJob* job, DlfStream* stream, uint8_t full) {
  if (job == nullptr || stream == nullptr) return kDatasetMissing;
  return StatusOf(MarksTaken(*job, WriteAsciiStd(job->writer, *job, *job, *stream, full == 1)));
}

int32_t ms32_WriteToLogFile_ASCII_QV7(LogJob* job, DlfStream* stream, uint8_t full) {
  if (job == nullptr || stream == nullptr) return kDatasetMissing;
  return StatusOf(MarksTaken(*job, WriteAsciiQv7(job->writer, *job, *job, *stream, full == 1)));
}

int32_t gs32_logger_format_ascii_csv(LogJob* job, DlfStream* stream, uint8_t full) {
  if (job == nullptr || stream == nullptr) return kDatasetMissing;
  return StatusOf(MarksTaken(*job, WriteAsciiCsv(job->writer, *job, *job, *stream, full == 1)));
}

}  // namespace kmard
