// What the five dataset writers share: the value encoding by data type, and
// the format writers that the dispatcher and the named functions call.
#pragma once
#include <cstdint>

#include "logformat/dataset_buffer.h"
#include "logformat/dlf_stream.h"
#include "logformat/job_writer.h"
#include "logformat/log_job.h"

namespace kmard {

// Appends the value text of an ASCII dataset ("%u", "%d", "%f", text up to the
// first zero byte). Returns false for a type id outside 1 to 9.
bool PutValueText(DatasetBuffer& buffer, const SampleCondition& variable, const SampledValue& live);

// Appends the value bytes of a binary record, numbers little-endian.
// Returns false for a type id outside 1 to 9.
bool PutValueBytes(DatasetBuffer& buffer, const SampleCondition& variable, const SampledValue& live);

// The format writers: assemble with writer's buffer, then writer.Commit; each
// tells writer which variables the dataset took (DatasetWriter::Took).
WriteOutcome WriteAsciiStd(DatasetWriter& writer, const JobDefinition& job, const LiveValues& live, DlfStream& stream,
                           bool full);
WriteOutcome WriteAsciiQv7(DatasetWriter& writer, const JobDefinition& job, const LiveValues& live, DlfStream& stream,
                           bool full);
WriteOutcome WriteAsciiCsv(DatasetWriter& writer, const JobDefinition& job, const LiveValues& live, DlfStream& stream,
                           bool full);
WriteOutcome WriteZ2eBinary(DatasetWriter& writer, const JobDefinition& job, const LiveValues& live, DlfStream& stream,
                            bool full);
WriteOutcome WriteQv9Binary(DatasetWriter& writer, const JobDefinition& job, const LiveValues& live, DlfStream& stream,
                            bool full);

}  // namespace kmard
