#include "jobprocess/dlf_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "common/data_types.h"
#include "common/file_io.h"
#include "dlfread/dlf_decoder.h"
#include "logformat/dlf_format.h"

namespace kmard {
namespace {

constexpr size_t kChunk = 64 * 1024;

// What the decoder tells about the file's pieces: where the last whole one
// ended, and where a last piece begins that the file ends inside.
class TailSink : public DlfSink {
 public:
  void Header(const DlfSegment& header) override {
    segment = header;
    headed = true;
    headerEnds = true;
  }
  void Columns(const DlfSegment&) override {}
  void Dataset(DlfDataset&) override {}
  void Problem(const DlfProblem& problem) override {
    if (!problem.torn) return;
    torn = true;
    tornAt = problem.offset;
  }
  void PieceEnd(uint64_t end) override {
    lastEnd = end;
    if (headerEnds) dataStart = end;
    headerEnds = false;
  }

  DlfSegment segment;  // of the last header
  bool headed = false;
  uint64_t dataStart = 0;  // where the last header's datasets begin
  uint64_t lastEnd = 0;    // of the last whole piece
  bool torn = false;
  uint64_t tornAt = 0;

 private:
  bool headerEnds = false;
};

// Reads length bytes at offset; false on a failure or a file shorter than that.
bool ReadAt(int fd, char* data, size_t length, uint64_t offset) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = pread(fd, data + done, length - done, static_cast<off_t>(offset + done));
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n == 0) errno = EIO;
      return false;
    }
  }
  return true;
}

// Where the zeros at the end of the file start (size when it ends otherwise).
bool ZerosStart(int fd, char* chunk, uint64_t size, uint64_t& zeros) {
  zeros = size;
  while (zeros > 0) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(kChunk, zeros));
    const uint64_t from = zeros - length;
    if (!ReadAt(fd, chunk, length, from)) return false;
    size_t i = length;
    while (i > 0 && chunk[i - 1] == '\0') --i;
    zeros = from + i;
    if (i > 0) break;
  }
  return true;
}

bool Feed(int fd, char* chunk, uint64_t from, uint64_t to, DlfDecoder& decoder) {
  for (uint64_t at = from; at < to;) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(kChunk, to - at));
    if (!ReadAt(fd, chunk, length, at)) return false;
    decoder.Feed(std::string_view(chunk, length));
    at += length;
  }
  return true;
}

bool MayHoldLineEnds(const DlfSegment& segment) {
  for (const DlfVariable& variable : segment.variables) {
    if (variable.typeId == kDataTypeAoByte || variable.typeId == kDataTypeString ||
        variable.typeId == kDataTypeUnknown) {
      return true;
    }
  }
  return false;
}

// The decoder found the ASCII line from tornAt to end no whole dataset. Text
// values may hold CR LF, so that line may be the end of a dataset that began
// at an earlier line end: true when any such reading (within the longest
// dataset) may be whole. Sets error on a failed read.
bool MayEndEarlierDataset(int fd, const TailSink& sink, uint64_t end, int& error) {
  const uint64_t at = sink.tornAt;
  if (!sink.headed || at < sink.dataStart || !MayHoldLineEnds(sink.segment)) return false;
  const uint64_t from = at - std::min<uint64_t>(at - sink.dataStart, dlf::kMaxRecordSize);
  const size_t length = static_cast<size_t>(end - from);
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[length]);
  if (!bytes || !ReadAt(fd, bytes.get(), length, from)) {
    error = bytes ? errno : ENOMEM;
    return true;
  }
  const std::string_view text(bytes.get(), length);
  const size_t tornIndex = static_cast<size_t>(at - from);
  const std::string_view torn = text.substr(tornIndex);
  // A header begun after the datasets is no dataset's end.
  const std::string_view head = dlf::kHeaderStart.substr(0, std::min(torn.size(), dlf::kHeaderStart.size()));
  if (torn.substr(0, head.size()) == head) return false;
  for (size_t line = text.find(dlf::kLineEnd); line != std::string_view::npos && line < tornIndex;
       line = text.find(dlf::kLineEnd, line + 1)) {
    if (JudgeAsciiDataset(sink.segment, text.substr(line + dlf::kLineEnd.size())) != DlfRowVerdict::kNotWhole) {
      return true;
    }
  }
  return false;
}

}  // namespace

DlfTailCut CutDlfTail(const char* path, LogFormat format, const CsvTitle* csv) {
  DlfTailCut cut;
  // Never through a link or a hard link planted at the file's name.
  const UniqueFd file(OpenFileNoFollow(path, O_RDWR));
  if (!file) {
    if (errno != ENOENT) {
      cut.error = errno;
      cut.operation = "open";
    }
    return cut;
  }
  struct stat st;
  if (fstat(file.get(), &st) != 0) {
    cut.error = errno;
    cut.operation = "stat";
    return cut;
  }
  cut.size = cut.kept = static_cast<uint64_t>(st.st_size);
  if (cut.size == 0) return cut;
  std::unique_ptr<char[]> chunk(new (std::nothrow) char[kChunk]);
  uint64_t zeros = 0;
  if (!chunk || !ZerosStart(file.get(), chunk.get(), cut.size, zeros)) {
    cut.error = chunk ? errno : ENOMEM;
    cut.operation = "read";
    return cut;
  }
  TailSink sink;
  DlfDecoder decoder(sink);
  if (csv != nullptr) decoder.KnowCsvTitle(csv->line, csv->variables);
  // Text never holds a zero byte: the decoder judges the text before the zeros.
  if (!Feed(file.get(), chunk.get(), 0, zeros, decoder)) {
    cut.error = errno;
    cut.operation = "read";
    return cut;
  }
  const bool ascii = sink.headed ? sink.segment.format <= NumberOf(LogFormat::kAsciiCsv) : IsAsciiFormat(format);
  uint64_t keep = cut.size;
  if (ascii) {
    decoder.Finish();
    keep = zeros;
    int error = 0;
    if (sink.torn && sink.tornAt < zeros && !MayEndEarlierDataset(file.get(), sink, zeros, error)) keep = sink.tornAt;
    if (error != 0) {
      cut.error = error;
      cut.operation = "read";
      return cut;
    }
  } else {
    // A record may end with values that are zeros.
    if (!Feed(file.get(), chunk.get(), zeros, cut.size, decoder)) {
      cut.error = errno;
      cut.operation = "read";
      return cut;
    }
    decoder.Finish();
    const uint64_t whole = sink.lastEnd;
    if (!sink.headed) {
      // Not even a first header: begun again when it is one begun, or zeros.
      if (zeros == 0 || (sink.torn && sink.tornAt == 0)) keep = 0;
    } else if (whole >= cut.size) {
      keep = cut.size;
    } else if (zeros <= whole || (sink.torn && sink.tornAt == whole)) {
      // Only zeros after the last whole piece, or a piece the file ends inside.
      keep = whole;
    } else if ((zeros < cut.size || sink.torn) && zeros - whole <= dlf::kMaxRecordSize) {
      // No more than one record the decoder cannot take, then zero-filled blocks.
      keep = whole;
    }
  }
  if (keep >= cut.size) return cut;
  if (ftruncate(file.get(), static_cast<off_t>(keep)) != 0) {
    cut.error = errno;
    cut.operation = "truncate";
    return cut;
  }
  cut.kept = keep;
  return cut;
}

DlfTailCut RecoverDlfFile(const char* path, LogFormat format, Logger& log, const CsvTitle* csv) {
  const DlfTailCut cut = CutDlfTail(path, format, csv);
  if (cut.error != 0) {
    log.Error("ms32_StartDataLogger: Error %s: end of the file not checked (%s: %s)", path, cut.operation,
              FileErrorText(cut.error));
  } else if (cut.Dropped() > 0) {
    log.Warning(
        "ms32_StartDataLogger: %s: %llu bytes after the last whole dataset dropped (torn, zero-filled "
        "or partial header), %llu bytes kept",
        path, static_cast<unsigned long long>(cut.Dropped()), static_cast<unsigned long long>(cut.kept));
  }
  return cut;
}

}  // namespace kmard
