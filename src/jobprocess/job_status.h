// The counters a job process keeps from its start, and the one answer string
// in which its ReqJobStatus method reports them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "logformat/log_job.h"

namespace kmard {

struct JobStatusFigures {
  uint64_t written = 0;   // datasets that reached the file
  uint64_t full = 0;      // of them full datasets
  uint64_t dropped = 0;   // datasets dropped at the size limit
  uint64_t errors = 0;    // failed opens, writes, flushes, closes and header writes of the DLF file
  uint64_t lost = 0;      // datasets a failed write kept from the file
  uint64_t bytes = 0;     // size of the current file, with what the stream still holds
  int64_t lastMs = -1;    // wall-clock ms of the newest dataset in the file; -1 none
  uint32_t periodMs = 0;  // sample period
  uint64_t missed = 0;    // samples not taken: their time passed while a pass was still busy
  std::string error;      // text of the last failure; empty before the first
};

// The figures of the job, whose DLF file is at dlfPath.
JobStatusFigures JobStatusOf(const LogJob& job, const std::string& dlfPath);

// "2026-12-12T22:14:37.123+01:00": local time with milliseconds and offset.
std::string IsoLocalTime(int64_t epochMs);

// "OK;written=<n>;full=<n>;dropped=<n>;errors=<n>;lost=<n>;bytes=<n>;
//  last=<time or ->;period_ms=<n>;missed=<n>;error=<text>" (one line).
// The error text comes last, since it may hold ';', and is cut (at a character
// boundary) so that the answer holds at most maxLength bytes; text that is not
// UTF-8 has its bytes above 127 replaced by '?', so that the bus carries it.
std::string FormatJobStatus(const JobStatusFigures& figures, size_t maxLength);

}  // namespace kmard
