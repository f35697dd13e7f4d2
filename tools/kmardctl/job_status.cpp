/*
 * Turns a job's ReqJobStatus answer into a JobStatus and back into ordered key/value pairs. Both
 * directions use one table that pairs each key of the answer with a pointer into a JobStatus, so
 * the parser and the printer always agree on keys and order.
 */
#include "kmardctl/job_status.h"

namespace kmard::ctl {
namespace {

// The pointers point into status itself, so the table is only usable while that object lives; each
// caller builds it on the very object it fills or reads.
std::vector<std::pair<const char*, std::string*>> Fields(JobStatus& status) {
  return {{"written", &status.written}, {"full", &status.full},          {"dropped", &status.dropped},
          {"errors", &status.errors},   {"lost", &status.lost},          {"bytes", &status.bytes},
          {"last", &status.last},       {"period_ms", &status.periodMs}, {"missed", &status.missed},
          {"error", &status.error}};
}

}  // namespace

std::vector<std::pair<const char*, std::string>> StatusFields(JobStatus status) {
  std::vector<std::pair<const char*, std::string>> fields;
  // status was taken by value, so the pointers read the local copy.
  for (const auto& [key, value] : Fields(status)) fields.emplace_back(key, *value);
  return fields;
}

std::optional<JobStatus> ParseJobStatus(const std::string& answer) {
  // compare on an answer shorter than three bytes compares only what is there, so "OK" alone fails
  // and gives nothing.
  if (answer.compare(0, 3, "OK;") != 0) return std::nullopt;
  JobStatus status;
  const auto fields = Fields(status);
  size_t at = 3;
  while (at < answer.size()) {
    size_t end = answer.find(';', at);
    if (end == std::string::npos) end = answer.size();
    const size_t equals = answer.find('=', at);
    // A segment with no '=' before its ';', such as "junk", is skipped whole.
    if (equals == std::string::npos || equals > end) {
      at = end + 1;
      continue;
    }
    const std::string key = answer.substr(at, equals - at);
    // The error text comes last and may hold ';'.
    if (key == "error") end = answer.size();
    for (const auto& [name, value] : fields) {
      // A key sent twice keeps its last value; a key that matches no entry is dropped.
      if (key == name) *value = answer.substr(equals + 1, end - equals - 1);
    }
    // After the error key, end is the answer's size, so the loop stops and nothing after it is
    // read as a key.
    at = end + 1;
  }
  return status;
}

}  // namespace kmard::ctl
