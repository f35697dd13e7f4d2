/*
 * Writes one dataset per call through a fixed path. Write checks the file position, refuses a file
 * already beyond its maximum size and may force a full dataset every interval of growth. WriteAs
 * then picks the format writer, which assembles into AssemblyBuffer and finishes in Commit. Commit
 * refuses oversized datasets, an unknown position or too little room before appending.
 * ms32_LogDatasetToFile adds null checks, clears the change marks the writer reports taken
 * (MarksTaken) and maps outcomes to integer statuses. Across calls the writer keeps the buffer,
 * the full-dataset state, the dropped count and the no-room notice.
 */
#include "logformat/dataset_writer.h"

#include <unistd.h>

#include <climits>
#include <new>

#include "common/logger.h"
#include "logformat/dataset_frame.h"

namespace kmard {

// kNothing and kBeyondLimit count as written (0) and kMissing gives -10. Every other outcome, such
// as no room, a failed write, too large, no size or unknown format, gives -2.
int32_t StatusOf(WriteOutcome outcome) {
  switch (outcome) {
    case WriteOutcome::kWritten:
    case WriteOutcome::kNothing:
    case WriteOutcome::kBeyondLimit:
      return kDatasetWritten;
    case WriteOutcome::kMissing:
      return kDatasetMissing;
    default:
      return kDatasetNotWritten;
  }
}

DatasetBuffer* DatasetWriter::AssemblyBuffer() {
  // Allocated on first use without throwing, so a failed allocation yields null, which callers
  // must handle. The one buffer is reused for every later dataset.
  if (!buffer_) buffer_.reset(new (std::nothrow) DatasetBuffer);
  if (buffer_) buffer_->Clear();
  return buffer_.get();
}

WriteOutcome DatasetWriter::Commit(const char* writer, const JobDefinition& job, DlfStream& stream, bool full,
                                   uint32_t margin) {
  // Precondition: AssemblyBuffer has returned a buffer, since buffer_ is dereferenced here.
  const DatasetBuffer& buffer = *buffer_;
  const size_t length = buffer.Length();
  // Recorded before any refusal, so a full dataset that is too large or finds no room still leaves
  // its length.
  if (full) full_.lastSize = length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
  if (buffer.TooLarge()) {
    if (Logger* log = stream.log()) log->Error("%s: Error dataset too large", writer);
    return WriteOutcome::kTooLarge;
  }
  const int64_t position = stream.Position();
  if (position < 0) {
    if (Logger* log = stream.log()) log->Error("%s: Error Can't get file size, no data logging", writer);
    return WriteOutcome::kNoSize;
  }
  // Refused at equality. With position 100, length 4 and margin 0, a maxSize of 104 refuses and
  // 105 accepts. The sum is taken in 64 bits.
  if (static_cast<uint64_t>(position) + length + margin >= job.maxSize) {
    // Told once per stretch of refusals: a full file refuses every sample until it is fetched.
    if (!noRoomTold_) {
      if (Logger* log = stream.log()) log->Error("%s: Error no space left", writer);
      noRoomTold_ = true;
    }
    ++dropped_;
    return WriteOutcome::kNoRoom;
  }
  // A failed append is neither logged here nor resets the notice.
  if (!stream.Append(buffer.Data(), length, full)) return WriteOutcome::kWriteFailed;
  // Only a successful append re-arms the "no space left" message for the next stretch of refusals.
  noRoomTold_ = false;
  return WriteOutcome::kWritten;
}

WriteOutcome DatasetWriter::WriteAs(LogFormat format, const JobDefinition& job, const LiveValues& live,
                                    DlfStream& stream, bool full) {
  // Reset so a writer that stops before reporting takes reports none.
  taken_ = 0;
  switch (format) {
    case LogFormat::kAsciiStd:
      return WriteAsciiStd(*this, job, live, stream, full);
    case LogFormat::kAsciiQv7:
      return WriteAsciiQv7(*this, job, live, stream, full);
    case LogFormat::kAsciiCsv:
      return WriteAsciiCsv(*this, job, live, stream, full);
    case LogFormat::kZ2eBinary:
      return WriteZ2eBinary(*this, job, live, stream, full);
    case LogFormat::kQv9Binary:
      return WriteQv9Binary(*this, job, live, stream, full);
  }
  // Reached only for a value outside the five enumerators.
  return WriteOutcome::kUnknownFormat;
}

WriteOutcome DatasetWriter::Write(const JobDefinition& job, const LiveValues& live, DlfStream& stream, bool full) {
  // Reset here too, since the early returns below never reach WriteAs.
  taken_ = 0;
  const int64_t position = stream.Position();
  if (position < 0) {
    if (Logger* log = stream.log())
      log->Error("ms32_LogDatasetToFile: Error Can't get size of log file, no data logging");
    return WriteOutcome::kNoSize;
  }
  // Strictly greater: a file exactly at maxSize passes on to Commit, which refuses it with a log
  // line. A file beyond it is dropped silently.
  if (static_cast<uint64_t>(position) > job.maxSize) {
    ++dropped_;
    return WriteOutcome::kBeyondLimit;
  }
  // From here the position fits 32 bits. The sum is taken in 64 bits so that a
  // large interval cannot wrap around and force a full dataset every time.
  if (full_.interval != 0) {
    const uint32_t here = static_cast<uint32_t>(position);
    // A position behind the mark means a new or smaller file, so counting restarts from here.
    if (here < full_.lastPosition) full_.lastPosition = here;
    // With lastPosition 500 and interval 10240, the first forced full dataset comes at position
    // 10740.
    if (static_cast<uint64_t>(full_.lastPosition) + full_.interval <= here) {
      full_.lastPosition = here;
      full = true;
    }
  }
  return WriteAs(job.logFormat, job, live, stream, full);
}

WriteOutcome MarksTaken(LogJob& job, WriteOutcome outcome) {
  // Runs after every outcome; after an early return taken_ is 0 and no mark is cleared.
  job.ClearMarks(job.writer.Taken());
  return outcome;
}

int32_t ms32_LogDatasetToFile(LogJob* job, DlfStream* stream, uint8_t full) {
  if (job == nullptr || stream == nullptr) return kDatasetMissing;
  // Only the value 1 requests a full dataset. *job serves as both the job definition and its live
  // values.
  return StatusOf(MarksTaken(*job, job->writer.Write(*job, *job, *stream, full == 1)));
}

}  // namespace kmard
