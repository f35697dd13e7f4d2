/*
 * Remembers the state of a DLF file at its last clean close, both in memory and in small record
 * files, so that a later open can tell whether the file was touched since. Closed takes a snapshot
 * of the file's state. Record writes that snapshot to a record named by a hash of the path, but
 * only while the file still matches it. Take compares the file's current state with the in-memory
 * snapshot or with the record, then forgets both. Take must therefore run before the file is
 * appended to again.
 */
#include "jobprocess/clean_close.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/atomic_file.h"
#include "common/file_io.h"
#include "common/working_folder.h"

namespace kmard {
namespace {

FileState StateOf(const struct stat& st) {
  FileState state;
  state.device = static_cast<uint64_t>(st.st_dev);
  state.inode = static_cast<uint64_t>(st.st_ino);
  state.size = static_cast<uint64_t>(st.st_size);
  // Nanoseconds since the epoch, for example 2 s plus 5 ns gives 2000000005, so a rewrite within
  // the same second still changes the state.
  state.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return state;
}

// A record: "<device> <inode> <size> <modified ns>\n<path>\n".
std::string RecordText(const std::string& path, const FileState& state) {
  char line[128];
  // Four 64-bit numbers of at most 20 digits each, plus separators and the newline, fit well
  // within 128 bytes.
  snprintf(line, sizeof line, "%" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRId64 "\n", state.device, state.inode,
           state.size, state.modifiedNs);
  return line + path + "\n";
}

}  // namespace

bool FileStateAt(const std::string& path, FileState& state) {
  struct stat st;
  // lstat reports a symlink as itself, not as a regular file, so a link fails here just as a
  // missing file or a folder does.
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  state = StateOf(st);
  return true;
}

void CleanClose::SetWorkingFolder(const std::string& workingFolder) {
  working_ = workingFolder;
  // An empty folder_ is how Record and Take know to keep no records at all.
  folder_ = workingFolder.empty() ? std::string() : RecordsFolderOf(workingFolder) + "/" + kCleanCloseFolder;
}

std::string CleanClose::RecordPath(const std::string& path) const {
  uint64_t hash = 14695981039346656037u;  // FNV-1a of the DLF path
  // The same path always gives the same name, so a Record in one process and a Take in the next
  // meet at one file.
  for (char c : path) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  char name[24];
  snprintf(name, sizeof name, "%016" PRIx64, hash);
  return folder_ + "/" + name;
}

void CleanClose::Closed(const std::string& path) {
  // When stat fails, have_ stays false, so neither Record nor Take will vouch for this close.
  have_ = FileStateAt(path, closed_);
  closedPath_ = path;
}

void CleanClose::Record(const std::string& path, Logger& log) {
  FileState now;
  // The file is appended to after Closed is silently left unrecorded, because it no longer matches
  // the snapshot.
  if (folder_.empty() || !have_ || closedPath_ != path || !FileStateAt(path, now) || !(now == closed_)) return;
  const char* failed = nullptr;
  // EEXIST is accepted because the folder normally already exists from an earlier record.
  if (!MakeRecordsFolder(working_) || (mkdir(folder_.c_str(), 0755) != 0 && errno != EEXIST)) failed = "mkdir";
  // A record in a folder that a power cut empties (tmpfs) never outlives the
  // data; anywhere else the file is made durable before its record speaks for it.
  const Durability durability = failed ? Durability::kRunTime : DurabilityOfFolder(folder_);
  if (!failed && durability == Durability::kPowerLoss) {
    const UniqueFd file(OpenFileNoFollow(path.c_str(), O_RDONLY));
    if (!file || fdatasync(file.get()) != 0) failed = "fdatasync";
  }
  // closed_ equals now at this point, so the record describes the file as it is on disk.
  if (!failed && ReplaceFileContent(RecordPath(path), RecordText(path, closed_), durability) != 0) failed = "write";
  if (failed) {
    log.Warning("%s: clean close not recorded (%s: %s): the next start checks its end", path.c_str(), failed,
                strerror(errno));
  }
}

bool CleanClose::Take(const std::string& path) {
  FileState now;
  const bool exists = FileStateAt(path, now);
  bool clean = exists && have_ && closedPath_ == path && now == closed_;
  // The in-memory snapshot is cleared first, so it can never vouch for the file a second time.
  have_ = false;
  if (folder_.empty()) return clean;
  const std::string record = RecordPath(path);
  std::string text;
  if (ReadFileContent(record, text) == 0) {
    // A record counts only when the file exists and its current state renders to exactly the
    // recorded text, path included.
    clean = clean || (exists && text == RecordText(path, now));
    // The record is removed whether or not it matched, so a stale record can never vouch for a
    // later state.
    unlink(record.c_str());
  }
  return clean;
}

}  // namespace kmard
