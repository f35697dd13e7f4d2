// Datasets: the dispatcher that applies the size limit and the forced full
// dataset, and the five writers, one per log file format. Each works with the
// job's own DatasetWriter (JobOutput::writer), which reads the change marks and
// leaves their clearing to the sampler (DatasetWriter::Taken).
#pragma once
#include <cstdint>

#include "logformat/dlf_stream.h"
#include "logformat/job_writer.h"
#include "logformat/log_job.h"

namespace kmard {

// Byte-order flag of the binary writers: 1 selects little-endian, the only order used.
constexpr uint8_t kLittleEndian = 1;

// The named writer functions below write a dataset of the whole job, as its
// sampler does: the writer assembles and hands it on, then the change marks it
// took are cleared. Returns outcome.
WriteOutcome MarksTaken(LogJob& job, WriteOutcome outcome);

// Appends one dataset of job to stream: all variables when full is 1, else the
// changed ones. Forces a full dataset each time the file has grown by the
// interval. Returns kDatasetWritten (0) written, nothing to write or file
// already beyond its maximum size; kDatasetNotWritten (-2) not written (size
// unknown, no space left, a failed write, too large, a type id outside 1 to 9,
// unknown format); kDatasetMissing (-10) job or stream missing.
int32_t ms32_LogDatasetToFile(LogJob* job, DlfStream* stream, uint8_t full);

// The writers, with the same results as the dispatcher.
int32_t ms32_WriteToLogFile_ASCII_Std(LogJob* job, DlfStream* stream, uint8_t full);
int32_t ms32_WriteToLogFile_ASCII_QV7(LogJob* job, DlfStream* stream, uint8_t full);
int32_t gs32_logger_format_ascii_csv(LogJob* job, DlfStream* stream, uint8_t full);
// byteOrder must be kLittleEndian; any other value gives kDatasetMissing.
int32_t gs32_logger_format_z2e_binary(LogJob* job, DlfStream* stream, uint8_t full, uint8_t byteOrder);
int32_t gs32_logger_format_qv9_binary(LogJob* job, DlfStream* stream, uint8_t full, uint8_t byteOrder);

}  // namespace kmard
