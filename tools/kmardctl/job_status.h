// A running job's counters, as its ReqJobStatus method reports them:
// "OK;written=<n>;full=<n>;dropped=<n>;errors=<n>;lost=<n>;bytes=<n>;
//  last=<time or ->;period_ms=<n>;missed=<n>;error=<text>" (one line).
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace kmard::ctl {

struct JobStatus {
  // Each field as answered; a key the job did not send stays empty.
  std::string written, full, dropped, errors, lost, bytes, last, periodMs, missed, error;
};

// The counters of an answer, taken by their keys (unknown keys are skipped, the
// error text is the rest of the answer, ';' included); nothing when the answer
// does not begin with "OK;".
std::optional<JobStatus> ParseJobStatus(const std::string& answer);

// The fields in the order of the answer, as (key, value) pairs.
std::vector<std::pair<const char*, std::string>> StatusFields(JobStatus status);

}  // namespace kmard::ctl
