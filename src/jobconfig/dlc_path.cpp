#include "jobconfig/dlc_path.h"

#include <cstring>

namespace kmard {
namespace {

constexpr const char* kDlcExtension = ".dlc";

bool HasNoneOf(const std::string& text, const char* refused) {
  return text.find_first_of(refused) == std::string::npos;
}

}  // namespace

std::string DlcPathOf(const std::string& folder, const std::string& jobName) {
  return folder + "/" + jobName + kDlcExtension;
}

std::string DlcBackupPathOf(const std::string& dlcPath) { return dlcPath + ".bak"; }

bool ApplyJobNameRule(std::string& name) {
  // Whatever follows the ".dlc", the last four characters go.
  if (name.find(kDlcExtension) != std::string::npos) name.resize(name.size() - 4);
  return IsValidStoredName(name);
}

bool ApplyJobNameRule(char* name) {
  if (name == nullptr) return false;
  std::string shortened(name);
  bool valid = ApplyJobNameRule(shortened);
  name[shortened.size()] = '\0';
  return valid;
}

bool IsValidStoredName(const std::string& name) { return HasNoneOf(name, " /\r\n"); }

bool IsValidLineText(const std::string& text) { return HasNoneOf(text, "\r\n"); }

}  // namespace kmard
