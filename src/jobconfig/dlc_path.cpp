/*
 * Builds the path and backup path of a job's DLC file, counts the job files in a folder, and reads
 * a job's LFJNAME from its file. The count reads raw directory entries, in as many reads of an 8
 * KiB buffer as the folder needs.
 */
#include "jobconfig/dlc_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "common/config_lookup.h"
#include "common/file_io.h"
#include "jobconfig/dlc_schema.h"

namespace kmard {

std::string DlcPathOf(const std::string& folder, const std::string& jobName) {
  return folder + "/" + jobName + kDlcExtension;
}

std::string DlcBackupPathOf(const std::string& dlcPath) { return dlcPath + ".bak"; }

uint32_t CountJobFiles(const std::string& folder) {
  // Read straight into a buffer on the stack: no directory stream to allocate
  // and test, the folder read in as few calls as it takes.
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A missing or unreadable folder counts as 0.
  if (fd < 0) return 0;
  const size_t extension = strlen(kDlcExtension);
  uint32_t count = 0;
  // The alignment lets the buffer be read as dirent64 records.
  alignas(dirent64) char buffer[8192];
  for (;;) {
    const ssize_t got = getdents64(fd, buffer, sizeof buffer);
    // 0 ends the listing and a negative result is an error; either way the count so far is
    // returned.
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const dirent64* entry = reinterpret_cast<const dirent64*>(buffer + at);
      // The offset moves on before any filter, so a skipped entry cannot stall the loop.
      at += entry->d_reclen;
      // DT_UNKNOWN is kept because some file systems leave d_type unset; directories and links are
      // skipped.
      if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
      const size_t length = strlen(entry->d_name);
      // The name must be longer than the extension, so a file named only ".dlc" does not count.
      if (length > extension && strcmp(entry->d_name + length - extension, kDlcExtension) == 0) ++count;
    }
  }
  close(fd);
  return count;
}

std::optional<std::string> LogJobNameOf(const std::string& folder, const std::string& jobName) {
  const FilePtr file(FopenNoFollow(DlcPathOf(folder, jobName).c_str(), "re"));
  char value[1024];
  // The value is read into 1024 bytes and is dropped when the file is missing or has no LFJNAME.
  if (!file || ms32_GetConfigValue(file.get(), dlc::kJobName, value, sizeof value) != 0) return std::nullopt;
  return std::string(value);
}

}  // namespace kmard
