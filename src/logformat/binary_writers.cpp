// The two binary dataset formats: a 6-byte record header (mark 1970, length
// less 4, header kind), optional time stamp fields, then one entry per included
// variable; every number little-endian whatever the host.
#include "logformat/dataset_frame.h"
#include "logformat/dataset_timestamp.h"
#include "logformat/dataset_writer.h"
#include "logformat/dlf_format.h"

namespace kmard {
namespace {

enum class Record { kZ2e, kQv9 };

WriteOutcome WriteRecord(const char* name, Record kind, DatasetWriter& writer, const JobDefinition& job,
                         const LiveValues& live, DlfStream& stream, bool full) {
  // Resets the taken count; each entry written raises it to its variable index plus one.
  writer.Took(0);
  const bool stamped = job.timestamp == 1;
  DatasetBuffer* assembly = writer.AssemblyBuffer();
  if (assembly == nullptr) return WriteOutcome::kNoMemory;
  DatasetBuffer& buffer = *assembly;
  for (uint32_t i = 0; i < job.variables.size(); ++i) {
    const SampleCondition& variable = job.variables[i];
    const SampledValue& value = live.values[i];
    if (!full && value.changed != 1) continue;
    // The record header is put only before the first included entry, so a pass with no included
    // variable writes no record.
    if (buffer.Length() == 0) {
      // Zero placeholders for mark and length, which are only known once every entry is in.
      buffer.PutLe16(0);  // mark and length, filled in once the length is known
      buffer.PutLe16(0);
      buffer.PutLe16(dlf::NumberOf(dlf::KindOf(kind == Record::kQv9, stamped)));
      // QV9 stamps seconds and milliseconds (tv_usec 123456 gives 123), Z2E seconds only; without
      // a stamp both go straight to the entries.
      if (kind == Record::kQv9) {
        if (stamped) {
          const timeval now = TimeOfDay();
          buffer.PutLe32(static_cast<uint32_t>(now.tv_sec));
          buffer.PutLe16(static_cast<uint16_t>(now.tv_usec / 1000));
        }
      } else {
        if (stamped) buffer.PutLe32(static_cast<uint32_t>(TimeOfDay().tv_sec));
      }
    }
    // Indexes are cut to one byte each; QV9 adds the datapool index and a zero pad byte.
    buffer.PutByte(static_cast<uint8_t>(variable.varIndex));
    buffer.PutByte(static_cast<uint8_t>(variable.listIndex));
    if (kind == Record::kQv9) {
      buffer.PutByte(static_cast<uint8_t>(variable.datapoolIndex));
      buffer.PutByte(0);
    }
    if (!PutValueBytes(buffer, variable, value)) return WriteOutcome::kBadValue;
    writer.Took(i + 1);
  }
  if (buffer.Length() == 0) return WriteOutcome::kNothing;
  // Mark and length are filled only when the buffer did not overflow; the length goes low byte
  // first, so 300 becomes 0x2C then 0x01.
  if (!buffer.TooLarge()) {
    const size_t length = buffer.Length() - dlf::kRecordLengthBias;
    uint8_t* header = buffer.Data();
    header[0] = dlf::kRecordMarkLow;
    header[1] = dlf::kRecordMarkHigh;
    header[dlf::kRecordLengthAt] = static_cast<uint8_t>(length);
    header[dlf::kRecordLengthAt + 1] = static_cast<uint8_t>(length >> 8);
  }
  // Unlike the text formats, Commit gets kRecordSizeCheckMargin instead of 0 as its margin.
  return writer.Commit(name, job, stream, full, dlf::kRecordSizeCheckMargin);
}

}  // namespace

WriteOutcome WriteZ2eBinary(DatasetWriter& writer, const JobDefinition& job, const LiveValues& live, DlfStream& stream,
                            bool full) {
  return WriteRecord("gs32_logger_format_z2e_binary", Record::kZ2e, writer, job, live, stream, full);
}

WriteOutcome WriteQv9Binary(DatasetWriter& writer, const JobDefinition& job, const LiveValues& live, DlfStream& stream,
                            bool full) {
  return WriteRecord("gs32_logger_format_qv9_binary", Record::kQv9, writer, job, live, stream, full);
}

// Any byte order other than kLittleEndian is refused with kDatasetMissing, since records are only
// ever assembled little-endian.
int32_t gs32_logger_format_z2e_binary(LogJob* job, DlfStream* stream, uint8_t full, uint8_t byteOrder) {
  if (job == nullptr || stream == nullptr || byteOrder != kLittleEndian) return kDatasetMissing;
  return StatusOf(MarksTaken(*job, WriteZ2eBinary(job->writer, *job, *job, *stream, full == 1)));
}

int32_t gs32_logger_format_qv9_binary(LogJob* job, DlfStream* stream, uint8_t full, uint8_t byteOrder) {
  if (job == nullptr || stream == nullptr || byteOrder != kLittleEndian) return kDatasetMissing;
  return StatusOf(MarksTaken(*job, WriteQv9Binary(job->writer, *job, *job, *stream, full == 1)));
}

}  // namespace kmard
