// What the five dataset writers share: the assembly buffer, the value encoding
// by data type and the steps after assembly (size limit, single write).
#pragma once
#include <cstdint>

#include "logformat/dataset_buffer.h"
#include "logformat/dlf_stream.h"
#include "logformat/log_job.h"

namespace kmard {

// The one assembly buffer of the process (writers never run concurrently).
DatasetBuffer& SharedDatasetBuffer();

// Appends the value text of an ASCII dataset ("%u", "%d", "%f", text up to the
// first zero byte). Returns false for a type id outside 1 to 9.
bool PutValueText(DatasetBuffer& buffer, const SampleCondition& variable);

// Appends the value bytes of a binary record, numbers little-endian.
// Returns false for a type id outside 1 to 9.
bool PutValueBytes(DatasetBuffer& buffer, const SampleCondition& variable);

// Finishes an assembled, non-empty dataset: records its length as the last full
// dataset size when full is 1, then writes it when position + length + margin
// stays below the job's maximum size. Logs the writer's messages.
// Returns 0 written, -2 refused.
int32_t CommitDataset(const char* writer, const LogJob& job, DlfStream& stream, bool full,
                      const DatasetBuffer& buffer, uint32_t margin);

}  // namespace kmard
