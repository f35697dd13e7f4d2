/*
 * Writes each case's file and checks that CutDlfTail keeps exactly the expected prefix. Each
 * Layout gives one format's header, restart header and datasets; each Case builds a damaged file
 * and its expected remainder from them, and the main test runs every case against every layout in
 * one reused file. A second test covers a missing file, a folder and a symbolic link at the file's
 * name.
 */
#include "logformat/dlf_recovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "logformat/test_files.h"

namespace kmard {
namespace {

// pad: characters added to the comment, to move what follows the header.
std::string Block(int format, size_t pad = 0) {
  // The header has two Var lines and "Timestamp;1", so the reader counts three columns for the
  // datasets after it; the format number is the one given per layout.
  return "\r\nLOGFILE_HEADER\r\nLogFile;job\r\nLogFileFormat;" + std::to_string(format) + "\r\nComment;c" +
         std::string(pad, 'x') +
         "\r\nMaxSize;1000000\r\nDate+Time;13.12.26_10:00:00\r\nFileInfo:\r\nTimestamp;1\r\n"
         "DP :00;pool\r\nLst:00;list\r\nVar:00;a;Type:UINT16;Size:2;Unit:\r\nVar:01;b;Type:UINT16;Size:2;Unit:\r\n"
         "DATASTART\r\n";
}

// Each int is cut to one char, so values 0x80 to 0xFF such as the record mark's 0xB2 become single
// raw bytes.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string text;
  for (int b : bytes) text += static_cast<char>(b);
  return text;
}

// A file's pieces as its job writes them: the first header, the header a
// restart appends, and two datasets (two variables, time stamped).
struct Layout {
  LogFormat format;
  // Lets UpToBoundary lengthen the first header by any number of bytes without changing what
  // follows it.
  std::string (*padded)(size_t pad);  // the first header, made longer by pad bytes
  std::string header;
  std::string restartHeader;
  std::string first;
  std::string second;
  // Its values end in zeros, so a sector boundary inside it must not make it look lost when
  // nothing follows it.
  std::string zeroEnded;  // a whole dataset whose last bytes are zeros (binary only)
};

// The csv header is this title line, and pad lengthens the unit of its last title with 'u'
// characters.
std::string Title(size_t pad) {
  return "Timestamp;pool > list > a [];pool > list > b [" + std::string(pad, 'u') + "];";
}

// In the csv layout the restart header is the title line on a new line, because csv segments have
// no header block.
std::vector<Layout> Layouts() {
  const std::string title = Title(0);
  return {
      {LogFormat::kAsciiStd, [](size_t pad) { return Block(1, pad); }, Block(1), Block(1),
       "\r\n13.12.26 10:00:00:5;[0x000000];a;1;[0x000001];b;2;",
       "\r\n13.12.26 10:00:01:5;[0x000000];a;3;[0x000001];b;4;",
       "\r\n13.12.26 10:00:01:5;[0x000000];a;3;[0x000001];b;0;"},
      {LogFormat::kAsciiQv7, [](size_t pad) { return Block(2, pad); }, Block(2), Block(2), "\r\n$850467600;1;2;",
       "\r\n$850467601;3;;", "\r\n$850467601;0;0;"},
      {LogFormat::kAsciiCsv, Title, title, "\r\n" + title, "\r\n13.12.26 10:00:00:5;1;2;",
       "\r\n13.12.26 10:00:01:5;;4;", "\r\n13.12.26 10:00:01:5;0;0;"},
      // Z2E: mark, length 14, kind 4, seconds, then id (variable, list) and value per variable.
      {LogFormat::kZ2eBinary, [](size_t pad) { return Block(4, pad); }, Block(4), Block(4),
       Bytes({0xB2, 0x07, 14, 0, 4, 0, 0x10, 0x20, 0x30, 0x40, 0, 0, 1, 0, 1, 0, 2, 0}),
       Bytes({0xB2, 0x07, 14, 0, 4, 0, 0x11, 0x20, 0x30, 0x40, 0, 0, 3, 0, 1, 0, 4, 0}),
       Bytes({0xB2, 0x07, 14, 0, 4, 0, 0x11, 0x20, 0x30, 0x40, 0, 0, 3, 0, 1, 0, 0, 0})},
      // QV9: mark, length 20, kind 20, seconds, milliseconds, then 4-byte id and value per variable.
      {LogFormat::kQv9Binary, [](size_t pad) { return Block(5, pad); }, Block(5), Block(5),
       Bytes({0xB2, 0x07, 20, 0, 20, 0, 0x10, 0x20, 0x30, 0x40, 5, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 2, 0}),
       Bytes({0xB2, 0x07, 20, 0, 20, 0, 0x11, 0x20, 0x30, 0x40, 6, 0, 0, 0, 0, 0, 3, 0, 1, 0, 0, 0, 4, 0}),
       Bytes({0xB2, 0x07, 20, 0, 20, 0, 0x11, 0x20, 0x30, 0x40, 6, 0, 0, 0, 0, 0, 3, 0, 1, 0, 0, 0, 0, 0})},
  };
}

// Zero bytes stand for the blocks or sectors that the file system filled with zeros after a power
// cut.
std::string Zeros(size_t n) { return std::string(n, '\0'); }

// The second dataset crosses a block boundary this many bytes after its start.
constexpr size_t kIntoBlock = 4;

// The header and whole datasets up to into bytes before a block boundary: a
// power cut loses the blocks after it.
std::string UpToBoundary(const Layout& l, size_t into = kIntoBlock) {
  // Worked example: with a 300-byte header and 18-byte Z2E datasets, room is 4096 - 4 - 300 =
  // 3792, 210 datasets take 3780 bytes, and the header is padded by 12, so the text ends exactly
  // into bytes before the 4096 boundary.
  const size_t room = kDlfLostBlock - into - l.header.size();
  const size_t datasets = room / l.first.size();
  std::string text = l.padded(room - datasets * l.first.size());
  for (size_t i = 0; i < datasets; ++i) text += l.first;
  return text;
}

struct Case {
  const char* name;
  // The file as the cut left it, and what must be left of it.
  std::string (*file)(const Layout&);
  // Both builders are called with the same Layout, so the expected file is always a prefix built
  // from the same pieces.
  std::string (*kept)(const Layout&);
};

const Case kCases[] = {
    {"whole file untouched", [](const Layout& l) { return l.header + l.first + l.second; },
     [](const Layout& l) { return l.header + l.first + l.second; }},
    {"header only", [](const Layout& l) { return l.header; }, [](const Layout& l) { return l.header; }},
    {"header of a restart, nothing after it", [](const Layout& l) { return l.header + l.first + l.restartHeader; },
     [](const Layout& l) { return l.header + l.first + l.restartHeader; }},
    {"torn last dataset", [](const Layout& l) { return l.header + l.first + l.second.substr(0, l.second.size() - 3); },
     [](const Layout& l) { return l.header + l.first; }},
    {"torn first dataset after the header",
     [](const Layout& l) { return l.header + l.first.substr(0, l.first.size() - 2); },
     [](const Layout& l) { return l.header; }},
    {"last dataset only begun", [](const Layout& l) { return l.header + l.first + l.second.substr(0, 2); },
     [](const Layout& l) { return l.header + l.first; }},
    {"zero blocks after whole data", [](const Layout& l) { return l.header + l.first + l.second + Zeros(9000); },
     [](const Layout& l) { return l.header + l.first + l.second; }},
    {"zero blocks in the middle of a torn dataset",
     [](const Layout& l) {
       // The second dataset reaches the boundary, a whole lost block follows, and one byte of the
       // dataset is skipped, so neither the bytes before nor the bytes after the zeros form a
       // whole piece.
       return UpToBoundary(l) + l.second.substr(0, kIntoBlock) + Zeros(kDlfLostBlock) + l.second.substr(kIntoBlock + 1);
     },
     [](const Layout& l) { return UpToBoundary(l); }},
    {"dataset cut at a block boundary, zeros to its end",
     [](const Layout& l) { return UpToBoundary(l) + l.second.substr(0, kIntoBlock) + Zeros(l.second.size() + 5000); },
     [](const Layout& l) { return UpToBoundary(l); }},
    {"last dataset ends with zero values across a sector boundary at the file's end",
     [](const Layout& l) { return UpToBoundary(l, l.zeroEnded.size() - 1) + l.zeroEnded; },
     [](const Layout& l) { return UpToBoundary(l, l.zeroEnded.size() - 1) + l.zeroEnded; }},
    {"torn dataset, zeros from a sector boundary on",
     [](const Layout& l) {
       // The text ends 516 bytes before the block boundary, so the dataset's first four bytes end
       // at the 512-byte sector boundary 3584, and zeros fill its remaining bytes and continue
       // after it.
       return UpToBoundary(l, kDlfSector + kIntoBlock) + l.second.substr(0, kIntoBlock) + Zeros(l.second.size());
     },
     [](const Layout& l) { return UpToBoundary(l, kDlfSector + kIntoBlock); }},
    {"partial header of a new file", [](const Layout& l) { return l.header.substr(0, l.header.size() / 2); },
     [](const Layout&) { return std::string(); }},
    {"header of a new file zero-filled", [](const Layout& l) { return Zeros(l.header.size() + 100); },
     [](const Layout&) { return std::string(); }},
    {"partial header of a restart",
     [](const Layout& l) { return l.header + l.first + l.restartHeader.substr(0, l.restartHeader.size() - 4); },
     [](const Layout& l) { return l.header + l.first; }},
    {"file not begun by a job: its start kept, its torn end cut",
     [](const Layout& l) { return "earlier\r\n" + l.restartHeader + l.first + l.second.substr(0, 3); },
     [](const Layout& l) { return "earlier\r\n" + l.restartHeader + l.first; }},
    {"file not begun by a job, nothing of a job in it", [](const Layout&) { return std::string("earlier\r\n"); },
     [](const Layout&) { return std::string("earlier\r\n"); }},
    {"whole data after older damage kept",
     [](const Layout& l) { return l.header + l.first + Zeros(100) + l.second + l.first; },
     [](const Layout& l) { return l.header + l.first + Zeros(100) + l.second + l.first; }},
    {"tail longer than the window",
     [](const Layout& l) {
       // Repeating whole datasets pushes the file past kDlfTailWindow, so the header lies before
       // the bytes that are read and only the torn five bytes at the end may be dropped.
       std::string text = l.header;
       while (text.size() < kDlfTailWindow + 1000) text += l.first;
       return text + l.second.substr(0, 5);
     },
     [](const Layout& l) {
       std::string text = l.header;
       while (text.size() < kDlfTailWindow + 1000) text += l.first;
       return text;
     }},
};

// The file at the same path is rewritten for each case, so no case depends on an earlier one.
TEST(DlfRecovery, CutsEachFormatBackToItsLastWholePiece) {
  test::TempDir dir;
  for (const Layout& layout : Layouts()) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string("format ") + LogFormatWord(NumberOf(layout.format)) + ": " + c.name);
      const std::string path = dir / "a.dlf";
      const std::string file = c.file(layout);
      const std::string kept = c.kept(layout);
      test::WriteText(path, file);
      const DlfTailCut cut = CutDlfTail(path.c_str(), layout.format);
      EXPECT_EQ(0, cut.error);
      EXPECT_EQ(file.size(), cut.size);
      EXPECT_EQ(kept.size(), cut.kept);
      // The contents are compared as well as the sizes, because a cut to the right length must
      // also leave the bytes before it unchanged.
      EXPECT_TRUE(test::ReadText(path) == kept);
    }
  }
}

TEST(DlfRecovery, MissingFileAndFolderAreLeftAlone) {
  test::TempDir dir;
  const DlfTailCut missing = CutDlfTail((dir / "none.dlf").c_str(), LogFormat::kAsciiCsv);
  EXPECT_EQ(0, missing.error);
  EXPECT_EQ(0u, missing.size);
  // Opening a folder for writing fails, so the error is reported and nothing is cut.
  const DlfTailCut folder = CutDlfTail(dir.path().c_str(), LogFormat::kAsciiCsv);
  EXPECT_NE(0, folder.error);
  // A link at the file's name is not followed: its target keeps its torn end.
  test::WriteText(dir / "target", "Timestamp;a > b > c [];\r\n1;\r\n2");
  ASSERT_EQ(0, symlink((dir / "target").c_str(), (dir / "link.dlf").c_str()));
  // The open fails with ELOOP on the link itself, and the unchanged target shows that no cut
  // reached it.
  EXPECT_EQ(ELOOP, CutDlfTail((dir / "link.dlf").c_str(), LogFormat::kAsciiCsv).error);
  EXPECT_EQ("Timestamp;a > b > c [];\r\n1;\r\n2", test::ReadText(dir / "target"));
}

}  // namespace
}  // namespace kmard
