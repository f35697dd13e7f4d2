// Datasets: the dispatcher that applies the size limit and the forced full
// dataset, and the five writers, one per log file format.
#pragma once
#include <cstdint>

#include "logformat/dlf_stream.h"
#include "logformat/log_job.h"

namespace kmard {

// Byte-order flag of the binary writers: 1 selects little-endian, the only order used.
constexpr uint8_t kLittleEndian = 1;

// State the writers share for the life of a job process.
struct FullDatasetState {
  uint32_t interval = 0;               // bytes of file growth between forced full datasets; 0 off
  uint32_t lastPosition = UINT32_MAX;  // file position of the last forced one; none yet
  int32_t lastSize = 0;                // length of the last full dataset assembled
};
FullDatasetState& ProcessFullDatasetState();
void ResetFullDatasetState();

// Appends one dataset of job to stream: all variables when full is 1, else the
// changed ones. Forces a full dataset each time the file has grown by the
// interval. Returns 0 written, nothing to write or file already beyond its
// maximum size; -2 not written (size unknown, no space left, too large, a type
// id outside 1 to 9, unknown format); -10 job or stream missing.
int32_t ms32_LogDatasetToFile(LogJob* job, DlfStream* stream, uint8_t full);

// The writers, with the same results as the dispatcher.
int32_t ms32_WriteToLogFile_ASCII_Std(LogJob* job, DlfStream* stream, uint8_t full);
int32_t ms32_WriteToLogFile_ASCII_QV7(LogJob* job, DlfStream* stream, uint8_t full);
int32_t gs32_logger_format_ascii_csv(LogJob* job, DlfStream* stream, uint8_t full);
// byteOrder must be kLittleEndian; any other value gives -10.
int32_t gs32_logger_format_z2e_binary(LogJob* job, DlfStream* stream, uint8_t full, uint8_t byteOrder);
int32_t gs32_logger_format_qv9_binary(LogJob* job, DlfStream* stream, uint8_t full, uint8_t byteOrder);

}  // namespace kmard
