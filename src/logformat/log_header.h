// The text header at the start of every DLF file (and after every restart).
#pragma once
#include <cstdint>
#include <string>

#include "common/logger.h"
#include "datapool/records.h"
#include "logformat/log_job.h"

namespace kmard {

enum class HeaderOutcome {
  kWritten,
  kNoRoom,       // the file has reached the job's maximum size: no header
  kOpenFailed,   // the file does not open
  kSizeFailed,   // its size is unknown
  kWriteFailed,  // the write failed; nothing of the header stays in the file
};
struct HeaderResult {
  HeaderOutcome outcome;
  int error;  // errno of a failure, else 0
};

// Appends the header of job to the file at path, creating the file when
// missing: the column title line for the csv format (after a line end when the
// file's last line is not ended), else the block from "LOGFILE_HEADER" to
// "DATASTART" with the variables grouped by datapool. Names, types, sizes and
// units come from catalog, the catalogue the job's indexes were resolved in.
// The column title line of a csv job, as its header writes it.
std::string CsvTitleLine(const JobDefinition& job, const DatapoolCatalog& catalog);

HeaderResult WriteHeader(const JobDefinition& job, const DatapoolCatalog& catalog, const char* path, Logger& log);

// The same from catalog, with status numbers: 0; kStatusInvalid (-10) job or path missing or
// the file does not open; kStatusFileError (-7) the file size is unknown, the
// file has reached the job's maximum size, or the write failed.
int32_t gs32_logger_format_create_header(const LogJob* job, const DatapoolCatalog& catalog, const char* path,
                                         Logger& log);

}  // namespace kmard
