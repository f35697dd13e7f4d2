#include "jobprocess/dlf_recovery.h"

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
  return "\r\nLOGFILE_HEADER\r\nLogFile;job\r\nLogFileFormat;" + std::to_string(format) + "\r\nComment;c" +
         std::string(pad, 'x') +
         "\r\nMaxSize;1000000\r\nDate+Time;13.12.26_10:00:00\r\nFileInfo:\r\nTimestamp;1\r\n"
         "DP :00;pool\r\nLst:00;list\r\nVar:00;a;Type:UINT16;Size:2;Unit:\r\nVar:01;b;Type:UINT16;Size:2;Unit:\r\n"
         "DATASTART\r\n";
}

std::string Bytes(std::initializer_list<int> bytes) {
  std::string text;
  for (int b : bytes) text += static_cast<char>(b);
  return text;
}

// A file's pieces as its job writes them: the first header, the header a
// restart appends, and two datasets (two variables, time stamped).
struct Layout {
  LogFormat format;
  std::string (*padded)(size_t pad);  // the first header, made longer by pad bytes
  std::string header;
  std::string restartHeader;
  std::string first;
  std::string second;
  std::string zeroEnded;  // a whole dataset whose last bytes are zeros (binary only)
};

std::string Title(size_t pad) {
  return "Timestamp;pool > list > a [];pool > list > b [" + std::string(pad, 'u') + "];";
}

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

std::string Zeros(size_t n) { return std::string(n, '\0'); }

// A power cut loses data in whole sectors and blocks of the device.
constexpr size_t kDlfSector = 512;
constexpr size_t kDlfLostBlock = 4096;
// More than the decoder is fed at once.
constexpr size_t kLongTail = 512 * 1024;

// The types of the csv title's columns, as the job that writes it knows them.
CsvTitle JobTitle() {
  CsvTitle title{Title(0), std::vector<DlfVariable>(2)};
  for (DlfVariable& v : title.variables) {
    v.typeId = 3;  // UINT16
    v.size = 2;
  }
  return title;
}

// The second dataset crosses a block boundary this many bytes after its start.
constexpr size_t kIntoBlock = 4;

// The header and whole datasets up to into bytes before a block boundary: a
// power cut loses the blocks after it.
std::string UpToBoundary(const Layout& l, size_t into = kIntoBlock) {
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
    // A csv title line is looked for at the file's start only: after other
    // bytes nothing is told, and all is kept.
    {"file not begun by a job: its start kept, its torn end cut",
     [](const Layout& l) { return "earlier\r\n" + l.restartHeader + l.first + l.second.substr(0, 3); },
     [](const Layout& l) {
       return "earlier\r\n" + l.restartHeader + l.first +
              (l.format == LogFormat::kAsciiCsv ? l.second.substr(0, 3) : std::string());
     }},
    {"file not begun by a job, nothing of a job in it", [](const Layout&) { return std::string("earlier\r\n"); },
     [](const Layout&) { return std::string("earlier\r\n"); }},
    {"whole data after older damage kept",
     [](const Layout& l) { return l.header + l.first + Zeros(100) + l.second + l.first; },
     [](const Layout& l) { return l.header + l.first + Zeros(100) + l.second + l.first; }},
    {"tail longer than the window",
     [](const Layout& l) {
       std::string text = l.header;
       while (text.size() < kLongTail + 1000) text += l.first;
       return text + l.second.substr(0, 5);
     },
     [](const Layout& l) {
       std::string text = l.header;
       while (text.size() < kLongTail + 1000) text += l.first;
       return text;
     }},
};

TEST(DlfRecovery, CutsEachFormatBackToItsLastWholePiece) {
  test::TempDir dir;
  for (const Layout& layout : Layouts()) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string("format ") + LogFormatWord(NumberOf(layout.format)) + ": " + c.name);
      const std::string path = dir / "a.dlf";
      const std::string file = c.file(layout);
      const std::string kept = c.kept(layout);
      test::WriteText(path, file);
      const CsvTitle title = JobTitle();
      const DlfTailCut cut = CutDlfTail(path.c_str(), layout.format, &title);
      EXPECT_EQ(0, cut.error);
      EXPECT_EQ(file.size(), cut.size);
      EXPECT_EQ(kept.size(), cut.kept);
      EXPECT_TRUE(test::ReadText(path) == kept);
    }
  }
}

// A header of a number n and a byte array v (of size bytes).
std::string ArrayBlock(int format, int size, size_t pad = 0) {
  return "\r\nLOGFILE_HEADER\r\nLogFile;job\r\nLogFileFormat;" + std::to_string(format) + "\r\nComment;c" +
         std::string(pad, 'x') +
         "\r\nMaxSize;100000000\r\nDate+Time;13.12.26_10:00:00\r\nFileInfo:\r\nTimestamp;1\r\n"
         "DP :00;pool\r\nLst:00;list\r\nVar:00;n;Type:UINT16;Size:2;Unit:\r\nVar:01;v;Type:AOBYTE;Size:" +
         std::to_string(size) + ";Unit:\r\nDATASTART\r\n";
}

// Whole datasets whose byte arrays hold line ends, separators and what looks
// like the start of a dataset are never cut, as the last dataset or before a
// torn one; the torn one is.
TEST(DlfRecovery, KeepsWholeDatasetsWhoseValuesLookLikeDamage) {
  test::TempDir dir;
  struct Format {
    LogFormat format;
    std::string header;
    std::string (*row)(const std::string& value);
  };
  const std::string title = "Timestamp;pool > list > n [];pool > list > v [];";
  const Format formats[] = {
      {LogFormat::kAsciiStd, ArrayBlock(1, 16),
       [](const std::string& v) { return "\r\n13.12.26 10:00:00:5;[0x000000];n;1;[0x000001];v;" + v + ";"; }},
      {LogFormat::kAsciiQv7, ArrayBlock(2, 16), [](const std::string& v) { return "\r\n$850467600;1;" + v + ";"; }},
      {LogFormat::kAsciiCsv, title, [](const std::string& v) { return "\r\n13.12.26 10:00:00:5;1;" + v + ";"; }},
  };
  const std::string values[] = {"A\r\nB", "\r\n", ";", "x;\r\n;y", "\r\n13.12.26 10:00:0", "\r\n$1;", "5;\r\n"};
  CsvTitle csv{title, std::vector<DlfVariable>(2)};
  csv.variables[0].typeId = 3;  // UINT16
  csv.variables[0].size = 2;
  csv.variables[1].typeId = 8;  // AOBYTE
  csv.variables[1].size = 16;
  for (const Format& f : formats) {
    for (const std::string& value : values) {
      SCOPED_TRACE(std::string(LogFormatWord(NumberOf(f.format))) + ", value \"" + value + "\"");
      const std::string whole = f.header + f.row("1") + f.row(value);
      const std::string torn = f.row("ab").substr(0, f.row("ab").size() - 2);
      const std::string path = dir / "a.dlf";
      for (const std::string& file : {whole, whole + torn, whole + Zeros(3000)}) {
        test::WriteText(path, file);
        const DlfTailCut cut = CutDlfTail(path.c_str(), f.format, &csv);
        EXPECT_EQ(0, cut.error);
        EXPECT_EQ(whole.size(), cut.kept);
      }
    }
  }
}

// A binary record whose last value is a large byte array of zeros, ending at a
// sector boundary, is whole: kept, and only the zero blocks after it go.
TEST(DlfRecovery, KeepsRecordsThatEndWithZeros) {
  test::TempDir dir;
  constexpr int kSize = 8192;
  for (const LogFormat format : {LogFormat::kZ2eBinary, LogFormat::kQv9Binary}) {
    SCOPED_TRACE(LogFormatWord(NumberOf(format)));
    const bool qv9 = format == LogFormat::kQv9Binary;
    const size_t length = (qv9 ? 12 + 4 : 10 + 2) + kSize;
    std::string record = Bytes({0xB2, 0x07, static_cast<int>((length - 4) & 0xFF), static_cast<int>((length - 4) >> 8),
                                qv9 ? 20 : 4, 0, 0x10, 0x20, 0x30, 0x40});
    if (qv9) record += Bytes({5, 0});
    record += qv9 ? Bytes({1, 0, 0, 0}) : Bytes({1, 0});
    record += Zeros(kSize);
    // The second record ends at a sector boundary.
    const size_t unpadded = ArrayBlock(qv9 ? 5 : 4, kSize).size() + 2 * record.size();
    const std::string header = ArrayBlock(qv9 ? 5 : 4, kSize, (kDlfSector - unpadded % kDlfSector) % kDlfSector);
    const std::string whole = header + record + record;
    const std::string path = dir / "a.dlf";
    for (const std::string& on : {whole, whole + Zeros(5000), whole + record.substr(0, 100)}) {
      test::WriteText(path, on);
      const DlfTailCut cut = CutDlfTail(path.c_str(), format);
      EXPECT_EQ(0, cut.error);
      EXPECT_EQ(whole.size(), cut.kept);
    }
  }
}

// A record that a power cut zero-filled from a block boundary on (its ids
// lost) is followed by zeros: no whole dataset, cut. Without the zeros after it
// it is no power cut's work, and kept.
TEST(DlfRecovery, CutsARecordWithLostIdsBeforeZeroBlocks) {
  test::TempDir dir;
  const std::string header = Block(4);
  const std::string record = Bytes({0xB2, 0x07, 14, 0, 4, 0, 0x10, 0x20, 0x30, 0x40, 0, 0, 1, 0, 1, 0, 2, 0});
  const std::string lost = record.substr(0, 10) + Bytes({9, 9, 0, 0, 9, 9, 0, 1});  // ids no variable has
  const std::string path = dir / "a.dlf";
  test::WriteText(path, header + record + lost + Zeros(4000));
  EXPECT_EQ(header.size() + record.size(), CutDlfTail(path.c_str(), LogFormat::kZ2eBinary).kept);
  test::WriteText(path, header + record + lost);
  EXPECT_EQ(header.size() + 2 * record.size(), CutDlfTail(path.c_str(), LogFormat::kZ2eBinary).kept);
}

// Without the job's types a csv title leaves a last row that ends with ";"
// open (a text column may hold the line end before it): kept. One that does
// not end with ";" is torn whatever the types.
TEST(DlfRecovery, UntypedCsvKeepsWhatMayBeWhole) {
  test::TempDir dir;
  const std::string whole = Title(0) + "\r\n13.12.26 10:00:00:5;1;2;";
  const std::string path = dir / "a.dlf";
  test::WriteText(path, whole + "\r\n13.12.26 10:00:01:5;3;");
  EXPECT_EQ(whole.size() + 24, CutDlfTail(path.c_str(), LogFormat::kAsciiCsv).kept);
  test::WriteText(path, whole + "\r\n13.12.26 10:00:01:5;3");
  EXPECT_EQ(whole.size(), CutDlfTail(path.c_str(), LogFormat::kAsciiCsv).kept);
}

TEST(DlfRecovery, MissingFileAndFolderAreLeftAlone) {
  test::TempDir dir;
  const DlfTailCut missing = CutDlfTail((dir / "none.dlf").c_str(), LogFormat::kAsciiCsv);
  EXPECT_EQ(0, missing.error);
  EXPECT_EQ(0u, missing.size);
  const DlfTailCut folder = CutDlfTail(dir.path().c_str(), LogFormat::kAsciiCsv);
  EXPECT_NE(0, folder.error);
  // A link at the file's name is not followed: its target keeps its torn end.
  test::WriteText(dir / "target", "Timestamp;a > b > c [];\r\n1;\r\n2");
  ASSERT_EQ(0, symlink((dir / "target").c_str(), (dir / "link.dlf").c_str()));
  EXPECT_EQ(ELOOP, CutDlfTail((dir / "link.dlf").c_str(), LogFormat::kAsciiCsv).error);
  EXPECT_EQ("Timestamp;a > b > c [];\r\n1;\r\n2", test::ReadText(dir / "target"));
}

}  // namespace
}  // namespace kmard
