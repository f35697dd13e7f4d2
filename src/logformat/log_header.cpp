/*
 * Builds the text header that opens a DLF file and appends it in one write. WriteHeader opens or
 * creates the file, refuses when the file already reaches the job's maximum size, and then builds
 * either the csv column title line or the block format. The block names each variable and groups
 * the variables by datapool, using the pool, list and variable indexes resolved through the
 * catalogue. A header that goes in only partly is truncated back to the old size. The numbered
 * entry point maps the outcomes to status codes.
 */
#include "logformat/log_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/file_io.h"
#include "common/logger.h"
#include "common/status.h"
#include "datapool/catalog.h"
#include "logformat/dataset_writer.h"
#include "logformat/dlf_format.h"

namespace kmard {
namespace {

// The attribute lets the compiler check the format string against the arguments, as it does for
// printf.
void AppendFormatted(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormatted(std::string& text, const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  // Most lines fit the 1024-byte stack buffer. vsnprintf returns the full length even when it had
  // to cut the text, so a length of 1024 or more means the text was cut.
  const int length = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // An encoding error appends nothing.
  if (length < 0) return;
  if (static_cast<size_t>(length) < sizeof line) {
    text.append(line, static_cast<size_t>(length));
    return;
  }
  // The first pass used up args, so va_start has to run again before the second pass. The buffer
  // is one byte longer to hold vsnprintf's terminator, which is not appended.
  std::string longLine(static_cast<size_t>(length) + 1, '\0');
  va_start(args, format);
  vsnprintf(&longLine[0], longLine.size(), format, args);
  va_end(args);
  text.append(longLine, 0, static_cast<size_t>(length));
}

const DatapoolEntry* PoolOf(const DatapoolCatalog& catalog, int32_t poolIndex) {
  // The index is checked against the catalogue's count field, and a negative or too large index
  // gives nullptr rather than an out-of-range access.
  if (poolIndex < 0 || poolIndex >= catalog.poolCount) return nullptr;
  return &catalog.pools[static_cast<size_t>(poolIndex)];
}

const VarListEntry* ListOf(const DatapoolEntry& pool, int32_t listIndex) {
  if (listIndex < 0 || listIndex >= pool.listCount) return nullptr;
  return &pool.lists[static_cast<size_t>(listIndex)];
}

const VarDescriptor* VariableOf(const VarListEntry& list, int32_t varIndex) {
  if (varIndex < 0 || varIndex >= list.varCount) return nullptr;
  return &list.vars[static_cast<size_t>(varIndex)];
}

// Column titles "<datapool> > <list> > <variable> [<unit>];", one per variable.
void AppendTitleLine(const JobDefinition& job, const DatapoolCatalog& catalog, std::string& text) {
  // Only the value 1 adds the timestamp column, and any other value leaves it out.
  if (job.timestamp == 1) text += dlf::kTitleTimestamp;
  for (uint32_t i = 0; i < job.variables.size(); ++i) {
    const SampleCondition& variable = job.variables[i];
    const DatapoolEntry* pool = PoolOf(catalog, variable.datapoolIndex);
    const VarListEntry* list = nullptr;
    const VarDescriptor* descriptor = nullptr;
    if (pool != nullptr) {
      list = ListOf(*pool, variable.listIndex);
      if (list != nullptr) descriptor = VariableOf(*list, variable.varIndex);
    }
    // A variable the catalogue does not know keeps its column, with empty names.
    AppendFormatted(text, "%s > %s > %s [%s];", pool != nullptr ? pool->name : "", list != nullptr ? list->name : "",
                    descriptor != nullptr ? descriptor->name : "", descriptor != nullptr ? descriptor->unit : "");
  }
}

// "DP :" per datapool with logged variables, in catalogue order; "Lst:" at the
// first variable of the group and at every change of list; "Var:" per variable.
void AppendGroups(const JobDefinition& job, const DatapoolCatalog& catalog, std::string& text) {
  // The outer loop runs over the pools and the inner loop over the job's variables. The output is
  // therefore in catalogue order, not job order. A variable whose pool index is outside the
  // catalogue appears in no group.
  for (int32_t p = 0; p < catalog.poolCount; ++p) {
    const DatapoolEntry* pool = PoolOf(catalog, p);
    if (pool == nullptr) continue;
    bool opened = false;
    // Starts at -1 and is reset for each pool, so every pool's first variable always prints its
    // "Lst:" line.
    int32_t lastList = -1;
    for (uint32_t i = 0; i < job.variables.size(); ++i) {
      const SampleCondition& variable = job.variables[i];
      if (variable.datapoolIndex != p) continue;
      // The "DP :" line comes before the list check, so a pool prints it even when its variable's
      // list is unknown.
      if (!opened) {
        AppendFormatted(text, "DP :%02d;%s\r\n", p, pool->name);
        opened = true;
      }
      const VarListEntry* list = ListOf(*pool, variable.listIndex);
      // An unknown list skips the variable, with no "Lst:" line and no "Var:" line.
      if (list == nullptr) continue;
      if (variable.listIndex != lastList) {
        AppendFormatted(text, "Lst:%02d;%s\r\n", variable.listIndex, list->name);
        lastList = variable.listIndex;
      }
      const VarDescriptor* descriptor = VariableOf(*list, variable.varIndex);
      // An unknown variable in a known list still leaves its "Lst:" line in the text.
      if (descriptor == nullptr) continue;
      AppendFormatted(text, "Var:%02d;%s;Type:%s;Size:%d;Unit:%s\r\n", variable.varIndex, descriptor->name,
                      descriptor->typeText, descriptor->size, descriptor->unit);
    }
  }
}

void AppendBlock(const JobDefinition& job, const DatapoolCatalog& catalog, std::string& text) {
  // The tests expect this block to open with its own line end. For that reason, unlike the csv
  // path, this path makes no NeedsLineEnd check.
  text += dlf::kHeaderStart;
  AppendFormatted(text, "LogFile;%s\r\n", job.name.c_str());
  AppendFormatted(text, "LogFileFormat;%d\r\n", static_cast<int>(NumberOf(job.logFormat)));
  AppendFormatted(text, "Comment;%s\r\n", job.comment.c_str());
  AppendFormatted(text, "MaxSize;%d\r\n", static_cast<int>(job.maxSize));
  AppendFormatted(text, "Date+Time;%s\r\n", LocalTimeText(time(nullptr), kTimeStampFormat).c_str());
  text += dlf::kFileInfoLine;
  text += dlf::kLineEnd;
  AppendFormatted(text, "Timestamp;%d\r\n", job.timestamp);
  AppendGroups(job, catalog, text);
  text += dlf::kDataStartWord;
  text += dlf::kLineEnd;
}

// A title line appended to a file whose last line is not ended starts on a line of its own.
bool NeedsLineEnd(int fd, off_t size) {
  // Either an empty file or a failed read gives false. A file ending in "\r\n" has '\n' as its
  // last byte, so it needs nothing.
  if (size == 0) return false;
  char last = '\n';
  return pread(fd, &last, 1, size - 1) == 1 && last != '\n';
}

}  // namespace

// Returns the same text the csv header writes, but never the leading line end that a restart may
// add.
std::string CsvTitleLine(const JobDefinition& job, const DatapoolCatalog& catalog) {
  std::string text;
  AppendTitleLine(job, catalog, text);
  return text;
}

HeaderResult WriteHeader(const JobDefinition& job, const DatapoolCatalog& catalog, const char* path, Logger& log) {
  // O_RDWR rather than O_WRONLY because NeedsLineEnd reads the last byte with pread. UniqueFd
  // closes the descriptor on every return.
  const UniqueFd file(OpenFileNoFollow(path, O_RDWR | O_APPEND | O_CREAT, 0666, true));
  if (!file) return {HeaderOutcome::kOpenFailed, errno};
  const int fd = file.get();
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    log.Error("gs32_logger_format_create_header: Error Can't get file size");
    return {HeaderOutcome::kSizeFailed, error};
  }
  // Only the size the file has before the header is compared. With a maximum of 5 and a 4-byte
  // file, 4 < 5, so the whole header still goes in.
  if (static_cast<uint64_t>(st.st_size) >= job.maxSize) {
    log.Error("gs32_logger_format_create_header: Error no space left");
    return {HeaderOutcome::kNoRoom, 0};
  }
  std::string text;
  if (job.logFormat == LogFormat::kAsciiCsv) {
    if (NeedsLineEnd(fd, st.st_size)) text += dlf::kLineEnd;
    AppendTitleLine(job, catalog, text);
  } else {
    AppendBlock(job, catalog, text);
  }
  // One write; a part that went in is cut off again, so the header is in the
  // file whole or not at all and can be written again.
  if (!WriteAll(fd, text)) {
    const int error = errno;
    // Truncates back to the size seen before the write, so a retry writes the header whole. A
    // failed truncate cannot be handled any further.
    const int cut = ftruncate(fd, st.st_size);
    (void)cut;
    return {HeaderOutcome::kWriteFailed, error};
  }
  return {HeaderOutcome::kWritten, 0};
}

int32_t gs32_logger_format_create_header(const LogJob* job, const DatapoolCatalog& catalog, const char* path,
                                         Logger& log) {
  if (job == nullptr || path == nullptr) return kStatusInvalid;
  // kSizeFailed, kNoRoom and kWriteFailed all fall to the default and give kStatusFileError.
  switch (WriteHeader(*job, catalog, path, log).outcome) {
    case HeaderOutcome::kWritten:
      return kStatusOk;
    case HeaderOutcome::kOpenFailed:
      return kStatusInvalid;
    default:
      return kStatusFileError;
  }
}

}  // namespace kmard
