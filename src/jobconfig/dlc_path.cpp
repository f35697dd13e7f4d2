#include "jobconfig/dlc_path.h"

namespace kmard {

std::string DlcPathOf(const std::string& folder, const std::string& jobName) {
  return folder + "/" + jobName + kDlcExtension;
}

std::string DlcBackupPathOf(const std::string& dlcPath) { return dlcPath + ".bak"; }

}  // namespace kmard
