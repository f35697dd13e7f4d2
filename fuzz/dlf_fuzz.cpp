// DLF log files as dlfdump and the tests read them back: every format, torn
// tails, restarts; the whole file at once, and the same bytes fed piece by piece
// as a followed file grows (pieces of a size the first byte chooses).
#include <string_view>

#include "dlfread/dlf_content.h"
#include "dlfread/dlf_decoder.h"

namespace {

// Takes what the decoder hands on and looks at it, as a printer would.
class Sink : public kmard::DlfSink {
 public:
  void Columns(const kmard::DlfSegment& segment) override { columns_ += segment.variables.size(); }
  void Dataset(kmard::DlfDataset&) override { ++datasets_; }
  void Problem(const kmard::DlfProblem& problem) override { problems_ += problem.text.size() > 0; }

 private:
  size_t columns_ = 0, datasets_ = 0, problems_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kmard::ReadDlf(bytes);

  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64 * 17;
  Sink sink;
  kmard::DlfDecoder decoder(sink);
  for (size_t at = 0; at < size; at += piece) {
    decoder.Feed(bytes.substr(at, piece));
    decoder.DecodeWholeTail();
  }
  decoder.Finish();
  return 0;
}
