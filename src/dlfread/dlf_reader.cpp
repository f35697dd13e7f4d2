// The whole content of a DLF file at once, for callers that want it in memory
// (tests, small files): the decoder's findings collected.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/status.h"
#include "dlfread/dlf_decoder.h"

namespace kmard {
namespace {

// Builds a DlfContent from what the decoder hands on: each Header starts a new segment, and
// Columns and Dataset always fill the last one.
class Collector : public DlfSink {
 public:
  explicit Collector(DlfContent& content) : content_(content) {}
  void Header(const DlfSegment& header) override {
    content_.segments.push_back(header);
    // Datasets arrive one by one through Dataset, so the copy starts with none.
    content_.segments.back().datasets.clear();
  }
  // Replaces the header's variables with the ones its datasets are read by, which may be nameless
  // "column N" entries.
  void Columns(const DlfSegment& segment) override { content_.segments.back().variables = segment.variables; }
  void Dataset(DlfDataset& dataset) override { content_.segments.back().datasets.push_back(std::move(dataset)); }
  void Problem(const DlfProblem& problem) override {
    content_.problems.push_back(problem);
    // A later torn problem overwrites tornOffset, so the last one wins.
    if (problem.torn) {
      content_.torn = true;
      content_.tornOffset = problem.offset;
    }
  }

 private:
  DlfContent& content_;
};

}  // namespace

DlfContent ReadDlf(std::string_view bytes) {
  DlfContent content;
  Collector collector(content);
  DlfDecoder decoder(collector);
  decoder.Feed(bytes);
  decoder.Finish();
  return content;
}

int32_t ReadDlfFile(const char* path, DlfContent& content) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kStatusFileError;
  // Reset only once the file is open: if open fails, content keeps what it held.
  content = DlfContent();
  Collector collector(content);
  DlfDecoder decoder(collector);
  char chunk[65536];
  while (true) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      decoder.Feed(std::string_view(chunk, static_cast<size_t>(n)));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int saved = errno;
      close(fd);
      errno = saved;
      return kStatusFileError;
    }
  }
  close(fd);
  decoder.Finish();
  return kStatusOk;
}

}  // namespace kmard
