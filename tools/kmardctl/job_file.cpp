/*
 * Reads a job file or lists a folder's job files, and turns stored settings into words: stored
 * numbers are parsed as job numbers, checked against the known formats and mechanisms, and shown
 * in the largest unit that divides them exactly.
 */
#include "kmardctl/job_file.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/file_io.h"
#include "common/log_kinds.h"
#include "common/status.h"

namespace kmard::ctl {
namespace {

// Parsed into 32 bits by ParseJobNumber, then widened so callers work with int64_t.
bool Number(const std::string& text, int64_t& out) {
  int32_t value = 0;
  if (!ParseJobNumber(text.c_str(), value)) return false;
  out = value;
  return true;
}

}  // namespace

bool ReadJobFile(const std::string& path, JobFileSettings& out, std::string& error) {
  // Reset first, so a failure leaves default settings that carry only the path.
  out = JobFileSettings();
  out.path = path;
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    error = path + ": " + strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = path + ": not a job file";
    return false;
  }
  FilePtr file(fopen(path.c_str(), "re"));
  if (!file) {
    error = path + ": " + strerror(errno);
    return false;
  }
  // The assignment replaces the path, so it is set again.
  out = ReadJobFileSettings(file.get());
  out.path = path;
  return true;
}

bool ListJobFiles(const std::string& folder, std::vector<std::string>& names, std::string& error) {
  names.clear();
  DirPtr dir(opendir(folder.c_str()));
  if (!dir) {
    error = folder + ": " + strerror(errno);
    return false;
  }
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    // A bare ".dlc" names no job and is skipped.
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".dlc") != 0) continue;
    struct stat info;
    // stat follows symbolic links, so a link to a regular file is listed too.
    if (stat((folder + "/" + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    names.push_back(name.substr(0, name.size() - 4));
  }
  std::sort(names.begin(), names.end());
  return true;
}

std::string FormatName(const std::string& stored) {
  int64_t n = 0;
  if (Number(stored, n) && IsLogFormat(n)) return LogFormatWord(static_cast<uint32_t>(n));
  return "unknown (" + stored + ")";
}

std::string MechanismName(const std::string& stored) {
  int64_t n = 0;
  if (Number(stored, n) && IsLogMechanism(n)) return LogMechanismWord(static_cast<uint32_t>(n));
  return "unknown (" + stored + ")";
}

std::string DurationText(const std::string& storedMs) {
  int64_t ms = 0;
  if (!Number(storedMs, ms)) return storedMs + " (not a number)";
  if (ms < 0) return std::to_string(ms) + " ms";
  // Largest whole unit first: 7200000 gives "2 h", 120000 "2 min", 90000 "90 s", 1500 "1.5 s",
  // 1250 "1250 ms" and 0 "0 ms".
  if (ms != 0 && ms % 3600000 == 0) return std::to_string(ms / 3600000) + " h";
  if (ms != 0 && ms % 60000 == 0) return std::to_string(ms / 60000) + " min";
  // Seconds keep one decimal, so only whole tenths of a second get this form.
  if (ms >= 1000 && ms % 100 == 0) {
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) text += "." + std::to_string(ms % 1000 / 100);
    return text + " s";
  }
  return std::to_string(ms) + " ms";
}

std::string SizeText(const std::string& storedBytes) {
  int64_t bytes = 0;
  if (!Number(storedBytes, bytes)) return storedBytes + " (not a number)";
  // Stored with "%d": a negative value is the limit's 32-bit pattern.
  const uint64_t value = static_cast<uint32_t>(bytes);
  // A stored -1 reads as 4294967295 bytes; 3145728 gives "3 MiB", 3072 "3 KiB" and 1500 "1500
  // bytes".
  if (value != 0 && value % (1024 * 1024) == 0) return std::to_string(value / (1024 * 1024)) + " MiB";
  if (value != 0 && value % 1024 == 0) return std::to_string(value / 1024) + " KiB";
  return std::to_string(value) + " bytes";
}

std::string VariableText(const JobVariable& variable) {
  return variable.datapool + "/" + variable.list + "/" + variable.name;
}

std::string ConditionText(const JobCondition& condition) {
  std::string text = condition.datapool + "/" + condition.list + "/" + condition.variable + " " + condition.logic +
                     " " + condition.threshold;
  // Only the exact text "0" hides the hysteresis.
  if (condition.hysteresis != "0") text += " (hysteresis " + condition.hysteresis + ")";
  return text;
}

}  // namespace kmard::ctl
