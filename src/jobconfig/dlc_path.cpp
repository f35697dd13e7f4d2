#include "jobconfig/dlc_path.h"

#include <dirent.h>

#include <cstring>
#include <memory>

namespace kmard {

std::string DlcPathOf(const std::string& folder, const std::string& jobName) {
  return folder + "/" + jobName + kDlcExtension;
}

std::string DlcBackupPathOf(const std::string& dlcPath) { return dlcPath + ".bak"; }

uint32_t CountJobFiles(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return 0;
  const size_t extension = strlen(kDlcExtension);
  uint32_t count = 0;
  while (const dirent* entry = readdir(dir.get())) {
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    const size_t length = strlen(entry->d_name);
    if (length > extension && strcmp(entry->d_name + length - extension, kDlcExtension) == 0) ++count;
  }
  return count;
}

}  // namespace kmard
