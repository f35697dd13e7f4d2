// The text header at the start of every DLF file (and after every restart).
#pragma once
#include <cstdint>

#include "logformat/log_job.h"

namespace kmard {

// Appends the header of job to the file at path, creating the file when
// missing: the column title line for the csv format, else the block from
// "LOGFILE_HEADER" to "DATASTART" with the variables grouped by datapool.
// Names, types, sizes and units come from the process's datapool catalogue.
// Returns 0; -10 job or path missing or the file does not open; -7 the file
// size is unknown, the file has reached the job's maximum size, or the write failed.
int32_t gs32_logger_format_create_header(const LogJob* job, const char* path);

}  // namespace kmard
