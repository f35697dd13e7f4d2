// A DLF file is a sequence of segments: a header (a "LOGFILE_HEADER" block, or
// for csv a column title line) and the datasets written after it, until the
// next header that a restarted job appended. The decoder keeps only the bytes
// of the piece it has not yet seen whole.
#include "dlfread/dlf_decoder.h"

#include "common/log_kinds.h"
#include "dlfread/dlf_scan.h"

namespace kmard {

using namespace dlfscan;

class DlfDecoder::Impl {
 public:
  explicit Impl(DlfSink& sink) : sink_(sink) {}

  void Feed(std::string_view bytes) {
    fed_ += bytes.size();
    if (used_ < buffer_.size()) {
      buffer_.append(bytes.data(), bytes.size());
      Decode(false);
      return;
    }
    // Nothing held back: decode straight from the caller's bytes, and keep
    // only what is not yet whole.
    base_ += used_;
    used_ = 0;
    buffer_.clear();
    outside_ = bytes;
    Decode(false);
    buffer_.assign(outside_.substr(used_));
    base_ += used_;
    used_ = 0;
    outside_ = std::string_view();
  }

  void DecodeWholeTail() {
    if (state_ != State::kAscii) return;
    Scan scan = Window();
    const std::string_view b = scan.bytes;
    if (!scan.StartsWith(0, kLineEnd) || scan.EndsInside(0, kHeaderStart) ||
        b.find(kLineEnd, kLineEnd.size()) != kNone) {
      return;
    }
    const std::string_view text = b.substr(kLineEnd.size());
    if (segment_.format == NumberOf(LogFormat::kAsciiCsv) && ascii_->GluedTitleAt(text) != kNone) return;
    if (ascii_->Line(scan, scan.base, text, false, true)) Consume(b.size());
  }

  void Finish() {
    Decode(true);
    EndSegment();
    state_ = State::kHeader;
  }

  uint64_t Fed() const { return fed_; }

  void KnowCsvTitle(std::string title, std::vector<DlfVariable> variables) {
    csvTitle_ = std::move(title);
    csvTypes_ = std::move(variables);
  }

 private:
  enum class State { kHeader, kSkip, kAscii, kBinary };

  std::string_view Bytes() const { return outside_.data() != nullptr ? outside_ : std::string_view(buffer_); }
  Scan Window() { return Scan{Bytes().substr(used_), base_ + used_, sink_}; }

  void Consume(size_t n) {
    used_ += n;
    searchFrom_ = 0;
  }

  void Decode(bool final) {
    while (used_ < Bytes().size()) {
      Scan scan = Window();
      if (!Step(scan, final)) break;
    }
    if (outside_.data() != nullptr) return;
    // Drop what was decoded once it is most of the buffer (amortised linear).
    if (used_ > 0 && used_ >= buffer_.size() / 2) {
      buffer_.erase(0, used_);
      base_ += used_;
      used_ = 0;
    }
    if (buffer_.capacity() > 4 * (buffer_.size() + 65536)) buffer_.shrink_to_fit();
  }

  void EndSegment() {
    if (ascii_) {
      Scan scan = Window();
      ascii_->End(scan);
    }
    ascii_.reset();
    binary_.reset();
  }

  // One step of decoding at the start of the window. Returns false when more
  // bytes are needed (never when final).
  bool Step(Scan& scan, bool final) {
    if ((state_ == State::kAscii || state_ == State::kBinary) && !final && scan.EndsInside(0, kHeaderStart)) {
      return false;
    }
    switch (state_) {
      case State::kHeader:
        return HeaderStep(scan, final);
      case State::kSkip:
        return SkipStep(scan, final);
      case State::kAscii:
        if (scan.StartsWith(0, kHeaderStart)) {
          EndSegment();
          state_ = State::kHeader;
          return true;
        }
        return AsciiStep(scan, final);
      case State::kBinary: {
        if (scan.StartsWith(0, kHeaderStart)) {
          EndSegment();
          state_ = State::kHeader;
          return true;
        }
        const size_t used = binary_->Step(scan, 0, final);
        if (used == 0) return false;
        Consume(used);
        return true;
      }
    }
    return false;
  }

  bool HeaderStep(Scan& scan, bool final) {
    const std::string_view b = scan.bytes;
    if (scan.StartsWith(0, kHeaderStart)) {
      const size_t from = std::max(searchFrom_, kHeaderStart.size() - kLineEnd.size());
      const size_t end = b.find(kDataStart, from);
      if (end == kNone && !final) {
        searchFrom_ = b.size() > kDataStart.size() ? b.size() - kDataStart.size() : 0;
        return false;
      }
      const size_t blockEnd = end == kNone ? b.size() : end + kDataStart.size();
      DlfSegment segment;
      const bool whole = ReadHeaderBlock(scan, b.substr(0, blockEnd), scan.base, segment);
      Consume(blockEnd);
      titleHere_ = false;
      if (!whole) return true;
      if (!IsLogFormat(segment.format)) {
        scan.Report(scan.base, "header of unknown log file format " + std::to_string(segment.format) +
                                   ": its datasets are skipped");
        quietSkip_ = true;
        state_ = State::kSkip;
        return true;
      }
      sink_.Header(segment);
      sink_.PieceEnd(scan.base + blockEnd);
      Start(std::move(segment));
      return true;
    }
    if (!final && scan.EndsInside(0, kHeaderStart)) return false;
    if (titleHere_) return TitleStep(scan, final);
    skipStart_ = scan.base;
    quietSkip_ = false;
    state_ = State::kSkip;
    return true;
  }

  // A csv file starts with its column title line.
  bool TitleStep(Scan& scan, bool final) {
    const std::string_view b = scan.bytes;
    const size_t found = b.find(kLineEnd, searchFrom_);
    if (found == kNone && !final) {
      searchFrom_ = b.empty() ? 0 : b.size() - 1;
      return false;
    }
    const size_t end = found == kNone ? b.size() : found;
    const std::string_view line = b.substr(0, end);
    DlfSegment segment;
    segment.offset = scan.base;
    const size_t title = ReadTitleLine(line, segment);
    if (title > 0) {
      if (!csvTitle_.empty() && line.substr(0, title) == csvTitle_ && segment.variables.size() == csvTypes_.size()) {
        for (size_t i = 0; i < csvTypes_.size(); ++i) {
          segment.variables[i].typeId = csvTypes_[i].typeId;
          segment.variables[i].size = csvTypes_[i].size;
          segment.variables[i].typeText = csvTypes_[i].typeText;
        }
      }
      sink_.Header(segment);
      sink_.PieceEnd(scan.base + title);
      Start(std::move(segment));
      // Another title line may follow at once: a restart before any dataset.
      titleHere_ = title < line.size();
      if (titleHere_) {
        EndSegment();
        state_ = State::kHeader;
        Consume(title);
      } else {
        Consume(end);
      }
      return true;
    }
    titleHere_ = false;
    const bool begun = !line.empty() && dlf::kTitleTimestamp.substr(0, line.size()) == line;
    if (end == b.size() &&
        (begun || line.substr(0, 10) == "Timestamp;" || line.find(" > ") != std::string_view::npos)) {
      scan.ReportTorn(scan.base, "the file ends inside a column title line");
      Consume(b.size());
      return true;
    }
    skipStart_ = scan.base;
    quietSkip_ = false;
    state_ = State::kSkip;
    return true;
  }

  // Bytes up to the next header block: without a header, or after one of a
  // format that cannot be decoded.
  bool SkipStep(Scan& scan, bool final) {
    const std::string_view b = scan.bytes;
    const size_t next = b.find(kHeaderStart, searchFrom_);
    size_t skip = next == kNone ? b.size() : next;
    if (next == kNone && !final) {
      // Keep what may be the start of a header.
      skip = b.size() >= kHeaderStart.size() ? b.size() - kHeaderStart.size() + 1 : 0;
      Consume(skip);
      return false;
    }
    Consume(skip);
    const uint64_t skipped = scan.base + skip - skipStart_;
    if (!quietSkip_ && skipped > 0) {
      scan.Report(skipStart_, std::to_string(skipped) + " bytes without a header skipped");
    }
    state_ = State::kHeader;
    return true;
  }

  bool AsciiStep(Scan& scan, bool final) {
    const std::string_view b = scan.bytes;
    if (!scan.StartsWith(0, kLineEnd)) {
      // Only after a damaged line: skip to the next line.
      const size_t next = b.find(kLineEnd, searchFrom_);
      if (next == kNone && !final) {
        searchFrom_ = b.size() - 1;
        return false;
      }
      const size_t skip = next == kNone ? b.size() : next;
      scan.Report(scan.base, std::to_string(skip) + " bytes that belong to no dataset skipped");
      Consume(skip);
      return true;
    }
    const size_t start = kLineEnd.size();
    const size_t found = b.find(kLineEnd, std::max(start, searchFrom_));
    if (found == kNone && !final) {
      searchFrom_ = b.size() - 1;
      return false;
    }
    const size_t end = found == kNone ? b.size() : found;
    std::string_view text = b.substr(start, end - start);
    const size_t titleAt = segment_.format == NumberOf(LogFormat::kAsciiCsv) ? ascii_->GluedTitleAt(text) : kNone;
    if (titleAt != kNone) {
      // A restart's title line (right after the last dataset in files of
      // earlier versions).
      if (titleAt > 0) ascii_->Line(scan, scan.base, text.substr(0, titleAt), false, false);
      EndSegment();
      state_ = State::kHeader;
      titleHere_ = true;
      Consume(start + titleAt);
      return true;
    }
    ascii_->Line(scan, scan.base, text, found == kNone, false);
    Consume(end);
    return true;
  }

  void Start(DlfSegment segment) {
    segment_ = std::move(segment);
    if (segment_.format >= NumberOf(LogFormat::kZ2eBinary)) {
      binary_ = std::make_unique<BinaryRecords>(segment_);
      sink_.Columns(segment_);
      state_ = State::kBinary;
    } else {
      ascii_ = MakeAsciiDatasets(segment_, sink_);  // announces the columns itself
      state_ = State::kAscii;
    }
  }

  DlfSink& sink_;
  std::string buffer_;        // what was fed and is not yet decoded (with some decoded bytes before it)
  std::string_view outside_;  // while decoding straight from fed bytes: those
  size_t used_ = 0;           // bytes of the current bytes decoded
  uint64_t base_ = 0;         // file offset of the current bytes' first
  uint64_t fed_ = 0;
  size_t searchFrom_ = 0;  // where a search for a line end or a block end goes on
  State state_ = State::kHeader;
  bool titleHere_ = true;  // a csv file starts with its title line
  uint64_t skipStart_ = 0;
  bool quietSkip_ = false;
  DlfSegment segment_;
  std::string csvTitle_;  // a title line whose column types are known
  std::vector<DlfVariable> csvTypes_;
  std::unique_ptr<AsciiDatasets> ascii_;
  std::unique_ptr<BinaryRecords> binary_;
};

DlfDecoder::DlfDecoder(DlfSink& sink) : impl_(std::make_unique<Impl>(sink)) {}
DlfDecoder::~DlfDecoder() = default;
void DlfDecoder::KnowCsvTitle(std::string title, std::vector<DlfVariable> variables) {
  impl_->KnowCsvTitle(std::move(title), std::move(variables));
}
void DlfDecoder::Feed(std::string_view bytes) { impl_->Feed(bytes); }
void DlfDecoder::DecodeWholeTail() { impl_->DecodeWholeTail(); }
void DlfDecoder::Finish() { impl_->Finish(); }
uint64_t DlfDecoder::Fed() const { return impl_->Fed(); }

}  // namespace kmard
