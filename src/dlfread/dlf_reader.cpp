// A DLF file is a sequence of segments: a header (a "LOGFILE_HEADER" block, or
// for csv a column title line) and the datasets written after it, until the
// next header that a restarted job appended.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "dlfread/dlf_scan.h"

namespace kmard {

using namespace dlfscan;

DlfContent ReadDlf(std::string_view bytes) {
  DlfContent content;
  Scan scan{bytes, content};
  size_t pos = 0;
  bool titleHere = true;  // a csv file starts with its title line
  while (pos < bytes.size()) {
    DlfSegment segment;
    segment.offset = pos;
    size_t dataStart = kNone;
    if (scan.StartsWith(pos, kHeaderStart)) {
      dataStart = ReadHeaderBlock(scan, pos, segment);
      if (dataStart == kNone) break;  // reported as the torn tail
      if (segment.format < 1 || segment.format > 5) {
        scan.Report(pos, "header of unknown log file format " + std::to_string(segment.format) +
                             ": its datasets are skipped");
        const size_t next = bytes.find(kHeaderStart, dataStart);
        pos = next == kNone ? bytes.size() : next;
        titleHere = false;
        continue;
      }
    } else if (titleHere) {
      const size_t end = scan.LineEnd(pos);
      const std::string_view line = bytes.substr(pos, end - pos);
      const size_t title = ReadTitleLine(line, segment);
      if (title > 0 && title < line.size()) {
        // Another title line follows at once: a restart before any dataset.
        content.segments.push_back(std::move(segment));
        pos += title;
        continue;
      }
      if (title > 0) {
        dataStart = end;
      } else if (end == bytes.size() &&
                 (line.substr(0, 10) == "Timestamp;" || line.find(" > ") != std::string_view::npos)) {
        scan.ReportTorn(pos, "the file ends inside a column title line");
        break;
      }
    }
    titleHere = false;
    if (dataStart == kNone) {
      size_t next = bytes.find(kHeaderStart, pos);
      if (next == kNone) next = bytes.size();
      if (next > pos) scan.Report(pos, std::to_string(next - pos) + " bytes without a header skipped");
      pos = next;
      continue;
    }
    content.segments.push_back(std::move(segment));
    DlfSegment& added = content.segments.back();
    const SegmentEnd end = added.format >= 4 ? ReadBinaryRecords(scan, dataStart, added)
                                             : ReadAsciiDatasets(scan, dataStart, added);
    pos = end.pos;
    titleHere = end.titleLine;
  }
  return content;
}

int32_t ReadDlfFile(const char* path, DlfContent& content) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -7;
  std::string bytes;
  char chunk[65536];
  while (true) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      bytes.append(chunk, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int saved = errno;
      close(fd);
      errno = saved;
      return -7;
    }
  }
  close(fd);
  content = ReadDlf(bytes);
  return 0;
}

}  // namespace kmard
