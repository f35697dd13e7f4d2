/*
 * Shortens and checks job names, checks stored names and one-line texts for refused characters,
 * and spells the name word and DLF path of a job process. CheckJobIdentity and
 * DescribeJobIdentityProblem work as a pair: the first returns the first problem found in a fixed
 * order, and the second turns that problem into words. The second rebuilds the same word and path,
 * so the text it gives matches what was checked.
 */
#include "common/job_rules.h"

#include "common/bus_names.h"

namespace kmard {
namespace {

// True when text holds none of the characters in refused; an empty text passes.
bool HasNoneOf(const std::string& text, const char* refused) {
  return text.find_first_of(refused) == std::string::npos;
}

}  // namespace

bool ApplyJobNameRule(std::string& name) {
  // Whatever follows the ".dlc", the last four characters go.
  if (name.find(kDlcExtension) != std::string::npos) name.resize(name.size() - 4);
  // An empty result is refused here because IsValidStoredName would accept it: "trip.dlc" becomes
  // "trip" and passes, while ".dlc" becomes "" and fails.
  return !name.empty() && IsValidStoredName(name);
}

// Runs the string rule on a copy, then terminates the buffer at the shortened length. The rule
// only removes trailing characters, so one '\0' inside the original buffer is enough, even for a
// refused name such as "a b.dlc", which is left as "a b".
bool ApplyJobNameRule(char* name) {
  if (name == nullptr) return false;
  std::string shortened(name);
  bool valid = ApplyJobNameRule(shortened);
  name[shortened.size()] = '\0';
  return valid;
}

bool IsValidStoredName(const std::string& name) { return HasNoneOf(name, " /\r\n"); }

bool IsValidLineText(const std::string& text) { return HasNoneOf(text, "\r\n"); }

std::string JobNameWord(const std::string& logJobName) { return kJobWordPrefix + logJobName; }

std::string JobDlfPath(const std::string& dlfFolder, const std::string& logJobName) {
  return dlfFolder + "/" + logJobName + kDlfExtension;
}

// The checks run in this order and the first one that fails is returned, so an empty name never
// reaches the length or bus name tests.
JobIdentityProblem CheckJobIdentity(const std::string& logJobName, const std::string& dlfFolder) {
  const std::string word = JobNameWord(logJobName);
  if (logJobName.empty()) return JobIdentityProblem::kEmpty;
  if (word.size() > kMaxNameWord) return JobIdentityProblem::kWordTooLong;
  if (!IsValidBusName(BusNameOf(word))) return JobIdentityProblem::kBusName;
  if (JobDlfPath(dlfFolder, logJobName).size() > kMaxDlfPath) return JobIdentityProblem::kDlfPathTooLong;
  return JobIdentityProblem::kNone;
}

std::string DescribeJobIdentityProblem(JobIdentityProblem problem, const std::string& logJobName,
                                       const std::string& dlfFolder) {
  const std::string word = JobNameWord(logJobName);
  switch (problem) {
    case JobIdentityProblem::kNone:
      return "";
    case JobIdentityProblem::kEmpty:
      return "the job has no name";
    case JobIdentityProblem::kWordTooLong:
      // The limit is given for the bare name, that is kMaxNameWord minus the prefix length
      // (word.size() - logJobName.size()): 127 - 6 = 121 characters.
      return "the name is longer than " + std::to_string(kMaxNameWord - word.size() + logJobName.size()) +
             " characters";
    case JobIdentityProblem::kBusName:
      return "the job cannot take the bus name " + BusNameOf(word);
    case JobIdentityProblem::kDlfPathTooLong:
      return "the log file path " + JobDlfPath(dlfFolder, logJobName) + " is longer than " +
             std::to_string(kMaxDlfPath) + " characters";
  }
  // Reached only for a value outside the listed enumerators.
  return "";
}

}  // namespace kmard
