// The dataset writer of a job: what becomes of a dataset, and the object that
// assembles datasets and keeps what it needs between them.
#pragma once
#include <cstdint>
#include <memory>

#include "common/log_kinds.h"
#include "logformat/dataset_buffer.h"
#include "logformat/dlf_stream.h"

namespace kmard {

struct JobDefinition;
struct LiveValues;

// What became of one dataset. The named writer functions map these to their
// status numbers (StatusOf); inside the job process they stay apart, so that a
// full file, a failing disk and a refused record are counted and told apart.
enum class WriteOutcome {
  kWritten,        // handed whole to the DLF stream
  kNothing,        // no variable to include
  kBeyondLimit,    // the file already exceeds its maximum size: dropped without a message
  kNoRoom,         // would not fit under the maximum size: dropped
  kNoSize,         // no file open, so no size to check against: dropped
  kTooLarge,       // refused: longer than a record can be
  kBadValue,       // refused: a variable whose type id is outside the table
  kUnknownFormat,  // refused: no writer for the job's format number
  kNoMemory,       // refused: no assembly buffer
  kWriteFailed,    // the stream could not write it (the stream logged why)
  kMissing,        // job or stream missing
};

// Status numbers of the named writer functions.
constexpr int32_t kDatasetWritten = 0;      // written, nothing to write, or beyond the maximum size
constexpr int32_t kDatasetNotWritten = -2;  // dropped or refused; the job goes on
constexpr int32_t kDatasetMissing = -10;    // job or stream missing

int32_t StatusOf(WriteOutcome outcome);
// True for a dataset dropped because the file reached its maximum size.
constexpr bool DroppedAtSizeLimit(WriteOutcome outcome) {
  return outcome == WriteOutcome::kNoRoom || outcome == WriteOutcome::kBeyondLimit;
}

// Forced full datasets: one each time the file has grown by interval bytes.
struct FullDatasetState {
  uint32_t interval = 0;               // 0 off
  uint32_t lastPosition = UINT32_MAX;  // file position of the last forced one; none yet
  int32_t lastSize = 0;                // length of the last full dataset assembled, refused or not
};

// One per job process (held in its LogJob's output). Owns the assembly buffer,
// taken from the heap at the first dataset and kept, and the full-dataset state.
// It reads the values and their change marks and leaves the marks to their
// owner: Taken() tells which of them a dataset took.
class DatasetWriter {
 public:
  // Appends one dataset of job's variables, with the values in live, to stream
  // in the job's format: every variable when full, else the changed ones;
  // forces a full dataset each time the file has grown by the interval.
  WriteOutcome Write(const JobDefinition& job, const LiveValues& live, DlfStream& stream, bool full);
  // The same in a given format, without the size check of the dispatcher and
  // without forcing a full dataset.
  WriteOutcome WriteAs(LogFormat format, const JobDefinition& job, const LiveValues& live, DlfStream& stream,
                       bool full);

  // How many variables, from the first, the last dataset took (assembled,
  // whether the file then took it or not): their change marks are spent.
  uint32_t Taken() const { return taken_; }
  // For the format writers: the dataset has taken the variables before count.
  void Took(uint32_t count) { taken_ = count; }

  // Datasets dropped at the size limit since the process started.
  uint64_t Dropped() const { return dropped_; }

  FullDatasetState& FullDatasets() { return full_; }
  const FullDatasetState& FullDatasets() const { return full_; }

  // For the format writers: the assembly buffer, nullptr when none can be had.
  DatasetBuffer* AssemblyBuffer();
  // Finishes an assembled, non-empty dataset: records its length as the last
  // full dataset size when full, then hands it to the stream when position +
  // length + margin stays below the job's maximum size. Logs the writer's messages;
  // "no space left" only at the first refusal after a written dataset (or the start).
  WriteOutcome Commit(const char* writer, const JobDefinition& job, DlfStream& stream, bool full, uint32_t margin);

 private:
  std::unique_ptr<DatasetBuffer> buffer_;
  FullDatasetState full_;
  uint64_t dropped_ = 0;
  bool noRoomTold_ = false;  // "no space left" logged since the last dataset written
  uint32_t taken_ = 0;
};

}  // namespace kmard
