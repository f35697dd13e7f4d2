/*
 * Makes a JobName only from a name that ApplyJobNameRule accepts, keeping the name as the rule
 * left it.
 */
#include "common/job_name.h"

#include "common/job_rules.h"

namespace kmard {

std::optional<JobName> JobName::Parse(std::string name) {
  if (!ApplyJobNameRule(name)) return std::nullopt;
  return JobName(std::move(name));
}

}  // namespace kmard
