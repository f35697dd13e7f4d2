#include "common/working_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "common/logger.h"
#include "common/tree_removal.h"

namespace kmard {
namespace {

namespace fs = std::filesystem;

struct Configured {
  const char* key;
  std::string folder;
};

// The folders that must outlive the working folder: the log's, the static jobs', the DLF files'.
std::vector<Configured> KeptFolders(const DaemonConfig& config) {
  std::vector<Configured> folders;
  if (!config.Log_File.empty()) folders.push_back({"Log_File", fs::path(config.Log_File).parent_path().string()});
  folders.push_back({"DlcFolderStatic", config.DlcFolderStatic});
  folders.push_back({"DlfFolder", config.DlfFolder});
  return folders;
}

// The path as the system resolves it, as far as it exists, without "." or a trailing "/".
fs::path Resolved(const std::string& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(fs::absolute(path, error), error);
  if (error) resolved = fs::absolute(path, error).lexically_normal();
  if (!resolved.has_filename() && resolved != resolved.root_path()) resolved = resolved.parent_path();
  return resolved;
}

bool IsSameOrInside(const fs::path& inside, const fs::path& folder) {
  auto f = folder.begin();
  auto i = inside.begin();
  for (; f != folder.end(); ++f, ++i) {
    if (i == inside.end() || *f != *i) return false;
  }
  return true;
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
  const fs::path working = Resolved(config.DlcFolderTmp);
  for (const Configured& kept : KeptFolders(config)) {
    if (kept.folder.empty() || !IsSameOrInside(Resolved(kept.folder), working)) continue;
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
  const fs::path working = Resolved(folder);
  for (const Configured& configured : KeptFolders(config)) {
    if (configured.folder.empty()) continue;
    if (Resolved(configured.folder) == working) {
      // The log beside the job files: the log file and its rotated copies stay.
      if (configured.key[0] == 'L') kept.names.push_back({folder, fs::path(config.Log_File).filename().string()});
      if (configured.key[0] != 'L') return 0;  // the whole folder is another one's
    } else {
      kept.whole.push_back(configured.folder);
    }
  }
  return RemoveTree(folder, log, kept);
}

}  // namespace kmard
