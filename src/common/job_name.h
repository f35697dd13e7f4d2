// A job name that has passed the job name rule (job_rules.h): taken once where
// a name comes in from outside and carried as this type from there on.
#pragma once
#include <optional>
#include <string>

namespace kmard {

class JobName {
 public:
  // Applies the rule: a name holding ".dlc" loses its last four characters; an
  // empty result, a blank, '/', CR or LF refuses it.
  static std::optional<JobName> Parse(std::string name);

  const std::string& str() const { return name_; }
  const char* c_str() const { return name_.c_str(); }
  bool operator==(const JobName& other) const { return name_ == other.name_; }

 private:
  explicit JobName(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

}  // namespace kmard
