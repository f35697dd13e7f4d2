#include "logformat/dlf_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "common/file_io.h"
#include "common/logger.h"
#include "logformat/dlf_format.h"

namespace kmard {
namespace {

constexpr size_t kNone = std::string_view::npos;

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

size_t Count(std::string_view text, char c) { return static_cast<size_t>(std::count(text.begin(), text.end(), c)); }

// --- ASCII formats: lines between CR LF ---

bool IsHeaderLine(std::string_view line) {
  for (std::string_view key : dlf::kHeaderKeys) {
    if (StartsWith(line, key)) return true;
  }
  return false;
}

// A csv title line: "Timestamp;" and/or titles "a > b > c [u];".
bool IsTitleLine(std::string_view line) {
  return StartsWith(line, dlf::kTitleTimestamp) || line.find(dlf::kTitleLevel) != kNone;
}

// A Std dataset ends with a whole entry: "[0x…];name;value;".
bool EndsWithStdEntry(std::string_view line) {
  size_t end = line.size() - 1;  // the last separator
  for (int field = 0; field < 2; ++field) {
    end = line.rfind(dlf::kSeparator, end - 1);
    if (end == kNone || end == 0) return false;
  }
  // line[end] ends the id field; it starts after the separator before it, or at the line start.
  const size_t before = line.rfind(dlf::kSeparator, end - 1);
  const std::string_view id = line.substr(before == kNone ? 0 : before + 1, end - (before == kNone ? 0 : before + 1));
  return StartsWith(id, dlf::kStdIdStart) && id.back() == ']';
}

// Whether the file starts as this format's first header does (or holds no
// more than zeros). A file that starts otherwise was not begun by a job: it is
// judged from its first line end on, like a tail, and never emptied.
bool StartsLikeHeader(LogFormat format, std::string_view file) {
  file = file.substr(0, file.find('\0'));
  if (format != LogFormat::kAsciiCsv) {
    const size_t n = std::min(file.size(), dlf::kHeaderStart.size());
    return file.substr(0, n) == dlf::kHeaderStart.substr(0, n);
  }
  const std::string_view line = file.substr(0, file.find_first_of(std::string_view("\r\0", 2)));
  return line.empty() || IsTitleLine(line) ||
         dlf::kTitleTimestamp.substr(0, std::min(line.size(), dlf::kTitleTimestamp.size())) == line;
}

class AsciiTail {
 public:
  AsciiTail(LogFormat format, std::string_view tail, bool atFileStart)
      : format_(format), tail_(tail), atFileStart_(atFileStart && StartsLikeHeader(format, tail)) {}

  size_t WholeEnd() {
    size_t at = 0;
    if (!atFileStart_) {
      // The first line end found starts the first line that can be judged.
      const size_t first = tail_.find(dlf::kLineEnd);
      if (first == kNone) return tail_.size();
      at = first + dlf::kLineEnd.size();
    }
    size_t good = atFileStart_ ? 0 : kNone;
    while (at <= tail_.size()) {
      const size_t end = tail_.find(dlf::kLineEnd, at);
      const bool ended = end != kNone;
      const size_t lineEnd = ended ? end : tail_.size();
      const size_t cut = Line(tail_.substr(at, lineEnd - at), ended, lineEnd);
      if (cut != kNone) good = cut;
      if (!ended) break;
      at = end + dlf::kLineEnd.size();
    }
    return good == kNone ? tail_.size() : good;
  }

 private:
  // Judges one line; returns where the file may end after it, or kNone.
  size_t Line(std::string_view line, bool ended, size_t lineEnd) {
    const size_t junk = line.find_first_of(std::string_view("\0\r", 2));
    if (junk != kNone) {
      // Zeros of lost blocks or a line end begun: what stands before them may
      // still be a whole dataset, whose file ended there.
      const std::string_view before = line.substr(0, junk);
      const bool whole = !header_ && Whole(before, false);
      header_ = false;
      return whole ? lineEnd - line.size() + junk : kNone;
    }
    if (format_ != LogFormat::kAsciiCsv) {
      if (line == dlf::kHeaderWord) {
        header_ = true;
        headerColumns_ = 0;
        return kNone;
      }
      if (header_) {
        if (!ended) return kNone;  // a header without its "DATASTART" line end
        if (line == dlf::kDataStartWord) {
          header_ = false;
          columns_ = headerColumns_;
          return lineEnd + dlf::kLineEnd.size();
        }
        // Columns of the datasets that follow: one per variable, one for a time stamp.
        const bool stamped = StartsWith(line, dlf::kKeyTimestamp) && line.substr(dlf::kKeyTimestamp.size()) == "1";
        if (StartsWith(line, dlf::kKeyVariable) || stamped) ++headerColumns_;
        return kNone;
      }
      // Lines of a header whose start lies before the tail.
      if (IsHeaderLine(line) || line == dlf::kDataStartWord) return kNone;
    }
    if (!Whole(line, ended)) return kNone;
    columns_ = Count(line, dlf::kSeparator);
    return lineEnd;
  }

  // A whole dataset, or for csv a whole title line. ended: a further line follows.
  bool Whole(std::string_view line, bool ended) const {
    if (line.empty() || line.back() != dlf::kSeparator) return false;
    if (format_ == LogFormat::kAsciiCsv && IsTitleLine(line)) return true;
    if (format_ != LogFormat::kAsciiCsv && IsHeaderLine(line)) return false;
    return WholeDataset(line, ended, Count(line, dlf::kSeparator));
  }

  bool WholeDataset(std::string_view line, bool ended, size_t columns) const {
    switch (format_) {
      case LogFormat::kAsciiStd:
        return EndsWithStdEntry(line);
      case LogFormat::kAsciiQv7:
        if (line.front() != '$') return false;
        break;
      default:
        break;
    }
    // The last line, not ended by a further one, has as many columns as the one before.
    return ended || columns_ == kNone || columns == columns_;
  }

  const LogFormat format_;
  const std::string_view tail_;
  const bool atFileStart_;
  bool header_ = false;
  size_t headerColumns_ = 0;
  size_t columns_ = kNone;
};

// --- Binary formats: header blocks and records ---

uint16_t Le16(const char* p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
}

class BinaryTail {
 public:
  BinaryTail(LogFormat format, std::string_view tail, uint64_t start)
      : qv9_(format == LogFormat::kQv9Binary),
        tail_(tail),
        start_(start),
        atFileStart_(start == 0 && StartsLikeHeader(format, tail)) {}

  size_t WholeEnd() {
    size_t good = atFileStart_ ? 0 : kNone;
    bool inStep = atFileStart_;  // at a piece's start: the file start or the end of a whole piece
    size_t at = 0;
    while (at < tail_.size()) {
      const size_t end = PieceAt(at);
      if (end != kNone && (inStep || Followed(end))) {
        good = end;
        at = end;
        inStep = true;
        continue;
      }
      // Bytes that are no piece: look for the next piece that is followed by another.
      inStep = false;
      ++at;
    }
    return good == kNone ? tail_.size() : good;
  }

 private:
  // The end of the whole header block or record at pos, or kNone.
  size_t PieceAt(size_t pos) const {
    const std::string_view rest = tail_.substr(pos);
    if (StartsWith(rest, dlf::kHeaderStart)) {
      const size_t data = tail_.find(dlf::kDataStart, pos + dlf::kHeaderStart.size() - dlf::kLineEnd.size());
      if (data == kNone) return kNone;
      const size_t end = data + dlf::kDataStart.size();
      return tail_.substr(pos, end - pos).find('\0') == kNone ? end : kNone;
    }
    if (rest.size() < dlf::kRecordHeadSize || static_cast<uint8_t>(rest[0]) != dlf::kRecordMarkLow ||
        static_cast<uint8_t>(rest[1]) != dlf::kRecordMarkHigh) {
      return kNone;
    }
    const size_t length = dlf::kRecordLengthBias + Le16(rest.data() + dlf::kRecordLengthAt);
    const uint16_t kind = Le16(rest.data() + dlf::kRecordKindAt);
    if (!dlf::IsRecordKind(kind, qv9_) || length < dlf::EntriesAt(kind) || length > rest.size()) return kNone;
    // A time stamp of zero is a head whose time fields were lost.
    if (dlf::IsStamped(kind) &&
        rest.substr(dlf::kRecordHeadSize, dlf::kStampSecondsSize).find_first_not_of('\0') == kNone) {
      return kNone;
    }
    if (qv9_ && !Qv9Plausible(rest.substr(0, length), kind)) return kNone;
    return LostInside(pos, pos + length) ? kNone : pos + length;
  }

  // A QV9 record's milliseconds stay below 1000 and its first id ends with a zero byte.
  static bool Qv9Plausible(std::string_view record, uint16_t kind) {
    const size_t entries = dlf::EntriesAt(kind);
    if (record.size() <= entries + dlf::kQv9IdSize || record[entries + dlf::kQv9IdSize - 1] != '\0') return false;
    return !dlf::IsStamped(kind) || Le16(record.data() + dlf::kRecordHeadSize + dlf::kStampSecondsSize) < 1000;
  }

  // Whether a power cut lost part of the record [begin, end): a whole block of
  // it is zeros, or it is zeros from a sector boundary to its end and the
  // zeros go on after it (the file's size covers data that never reached the
  // device). Zeros that a record at the very end of the file ends with stay.
  bool LostInside(size_t begin, size_t end) const {
    for (uint64_t block = (start_ + begin) / kDlfLostBlock + 1; (block + 1) * kDlfLostBlock <= start_ + end; ++block) {
      const size_t from = static_cast<size_t>(block * kDlfLostBlock - start_);
      if (tail_.substr(from, kDlfLostBlock).find_first_not_of('\0') == kNone) return true;
    }
    if (end >= tail_.size() || tail_[end] != '\0') return false;
    size_t zeros = end;
    while (zeros > begin && tail_[zeros - 1] == '\0') --zeros;
    const uint64_t boundary = (start_ + zeros + kDlfSector - 1) / kDlfSector * kDlfSector;
    return boundary > start_ + begin && boundary < start_ + end;
  }

  // After bytes that are no piece, a piece counts only when the tail ends with
  // it or a further piece follows, so that a mark inside values does not count.
  bool Followed(size_t end) const { return end == tail_.size() || PieceAt(end) != kNone; }

  const bool qv9_;
  const std::string_view tail_;
  const uint64_t start_;
  const bool atFileStart_;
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
bool ZerosStart(int fd, uint64_t size, uint64_t& zeros) {
  constexpr size_t kChunk = 64 * 1024;
  std::unique_ptr<char[]> chunk(new (std::nothrow) char[kChunk]);
  if (!chunk) {
    errno = ENOMEM;
    return false;
  }
  zeros = size;
  while (zeros > 0) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(kChunk, zeros));
    const uint64_t from = zeros - length;
    if (!ReadAt(fd, chunk.get(), length, from)) return false;
    size_t i = length;
    while (i > 0 && chunk[i - 1] == '\0') --i;
    zeros = from + i;
    if (i > 0) break;
  }
  return true;
}

}  // namespace

size_t WholeEndOfTail(LogFormat format, std::string_view tail, uint64_t start) {
  if (IsAsciiFormat(format)) return AsciiTail(format, tail, start == 0).WholeEnd();
  return BinaryTail(format, tail, start).WholeEnd();
}

DlfTailCut CutDlfTail(const char* path, LogFormat format) {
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
  uint64_t zeros = 0;
  if (!ZerosStart(file.get(), cut.size, zeros)) {
    cut.error = errno;
    cut.operation = "read";
    return cut;
  }
  // Text never holds a zero byte; a binary record that began before the zeros may end inside them.
  const uint64_t end = IsAsciiFormat(format) ? zeros : std::min<uint64_t>(cut.size, zeros + dlf::kMaxRecordSize);
  const uint64_t start = end > kDlfTailWindow ? end - kDlfTailWindow : 0;
  const size_t length = static_cast<size_t>(end - start);
  std::unique_ptr<char[]> tail(new (std::nothrow) char[length + 1]);
  if (!tail || !ReadAt(file.get(), tail.get(), length, start)) {
    cut.error = tail ? errno : ENOMEM;
    cut.operation = "read";
    return cut;
  }
  const uint64_t whole = start + WholeEndOfTail(format, std::string_view(tail.get(), length), start);
  if (whole >= cut.size) return cut;
  if (ftruncate(file.get(), static_cast<off_t>(whole)) != 0) {
    cut.error = errno;
    cut.operation = "truncate";
    return cut;
  }
  cut.kept = whole;
  return cut;
}

DlfTailCut RecoverDlfFile(const char* path, LogFormat format, Logger& log) {
  const DlfTailCut cut = CutDlfTail(path, format);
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
