#include "common/working_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/logger.h"
#include "common/path_text.h"
#include "common/tree_removal.h"

namespace kmard {
namespace {

struct Configured {
  const char* key;
  std::string folder;
};

// The folders that must outlive the working folder: the log's, the static jobs', the DLF files'.
std::vector<Configured> KeptFolders(const DaemonConfig& config) {
  std::vector<Configured> folders;
  if (!config.Log_File.empty()) folders.push_back({"Log_File", ParentPath(config.Log_File)});
  folders.push_back({"DlcFolderStatic", config.DlcFolderStatic});
  folders.push_back({"DlfFolder", config.DlfFolder});
  return folders;
}

}  // namespace

std::string RecordsFolderOf(const std::string& workingFolder) { return workingFolder + "/" + kRecordsFolderName; }

bool MakeRecordsFolder(const std::string& workingFolder) {
  const std::string records = RecordsFolderOf(workingFolder);
  if (mkdir(records.c_str(), 0755) != 0 && errno != EEXIST) return false;
  struct stat st;
  return lstat(records.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> WorkingFolderConflicts(const DaemonConfig& config) {
  std::vector<std::string> conflicts;
  if (config.DlcFolderTmp.empty()) return conflicts;
  const std::string working = ResolvedPath(config.DlcFolderTmp);
  for (const Configured& kept : KeptFolders(config)) {
    if (kept.folder.empty() || !IsSameOrInside(ResolvedPath(kept.folder), working)) continue;
    conflicts.push_back(std::string(kept.key) + " " + (kept.key[0] == 'L' ? config.Log_File : kept.folder) +
                        " lies inside the working folder DlcFolderTmp " + config.DlcFolderTmp);
  }
  return conflicts;
}

void LogWorkingFolderConflicts(const DaemonConfig& config, Logger& log) {
  for (const std::string& conflict : WorkingFolderConflicts(config)) {
    log.Error("kmard: configuration error: %s; it is never removed with it", conflict.c_str());
  }
}

int32_t RemoveWorkingFolder(const std::string& folder, const DaemonConfig& config, Logger& log) {
  KeptInTree kept;
  // Job processes outlive the daemon: a later daemon needs their records.
  kept.whole.push_back(RecordsFolderOf(folder));
  const std::string working = ResolvedPath(folder);
  for (const Configured& configured : KeptFolders(config)) {
    if (configured.folder.empty()) continue;
    if (ResolvedPath(configured.folder) == working) {
      // The log beside the job files: the log file and its rotated copies stay.
      if (configured.key[0] == 'L') kept.names.push_back({folder, FileName(config.Log_File)});
      if (configured.key[0] != 'L') return 0;  // the whole folder is another one's
    } else {
      kept.whole.push_back(configured.folder);
    }
  }
  return RemoveTree(folder, log, kept);
}

}  // namespace kmard
