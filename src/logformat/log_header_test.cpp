/*
 * Tests header writing against a small catalogue built in memory. The fixture sets up datapool A
 * with lists l0 and l1 and datapool B with list m0, and opens a diagnostic log. Each test builds a
 * job with test::MakeJob, writes a header with WriteHeader or the numbered entry point, and
 * compares the file's bytes. The tests cover grouping and list changes, the csv title line, line
 * ends on a restart, cutting off a partly written header, and the size limit.
 */
#include "logformat/log_header.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>

#include "common/data_types.h"
#include "common/logger.h"
#include "datapool/records.h"
#include "logformat/dataset_writer.h"
#include "logformat/test_files.h"
#include "logformat/test_job.h"

namespace kmard {
namespace {

// Copies with strcpy into the descriptor's fixed arrays, so each test string must fit its field.
VarDescriptor Descriptor(const char* name, const char* type, int32_t size, const char* unit) {
  VarDescriptor d{};
  strcpy(d.name, name);
  strcpy(d.typeText, type);
  d.size = size;
  strcpy(d.unit, unit);
  return d;
}

// Datapool A (lists l0 with x, l1 with z) before datapool B (list m0 with w, y).
class Header : public ::testing::Test {
 protected:
  // Each pool and each list both has a count field alongside its vector. The loop below sets
  // varCount from the vectors because the lookup helpers check indexes against the counts.
  void SetUp() override {
    DatapoolCatalog& catalog = catalog_;
    catalog.pools.resize(2);
    catalog.poolCount = 2;
    DatapoolEntry& a = catalog.pools[0];
    strcpy(a.name, "A");
    a.lists.resize(2);
    a.listCount = 2;
    strcpy(a.lists[0].name, "l0");
    a.lists[0].vars = {Descriptor("x", "UINT16", 2, "rpm")};
    strcpy(a.lists[1].name, "l1");
    a.lists[1].vars = {Descriptor("z", "FLOAT", 4, "C")};
    DatapoolEntry& b = catalog.pools[1];
    strcpy(b.name, "B");
    b.lists.resize(1);
    b.listCount = 1;
    strcpy(b.lists[0].name, "m0");
    b.lists[0].vars = {Descriptor("w", "STRING", 16, ""), Descriptor("y", "SINT8", 1, "%")};
    for (DatapoolEntry& pool : catalog.pools) {
      for (VarListEntry& list : pool.lists) list.varCount = static_cast<int32_t>(list.vars.size());
    }
    ASSERT_TRUE(log_.OpenFile(LogPath()));
  }
  void TearDown() override { log_.Close(); }
  // Writes to DlfPath with the fixture's job and catalogue, and returns only the outcome.
  HeaderOutcome Write() { return WriteHeader(job_, catalog_, DlfPath().c_str(), log_).outcome; }
  std::string LogPath() const { return dir_ / "diag.log"; }
  std::string DlfPath() const { return dir_ / "job.dlf"; }

  // The file with its date line checked and replaced by "Date+Time;*".
  std::string HeaderText() {
    const std::string text = test::ReadText(DlfPath());
    // Matches the date format and then replaces it, so tests can compare a whole block exactly. A
    // file without a date line, such as a csv header, fails the EXPECT.
    static const std::regex date("Date\\+Time;\\d\\d\\.\\d\\d\\.\\d\\d_\\d\\d:\\d\\d:\\d\\d\r\n");
    EXPECT_TRUE(std::regex_search(text, date)) << text;
    return std::regex_replace(text, date, "Date+Time;*\r\n");
  }

  test::TempDir dir_;
  Logger log_;
  DatapoolCatalog catalog_;
  LogJob job_;
};

TEST_F(Header, BlockGroupsVariablesByDatapoolInCatalogueOrder) {
  // Job order is x, y, z. The expected block puts z before y because y belongs to datapool B, and
  // A's variables come first in catalogue order.
  test::MakeJob(
      job_, LogFormat::kQv9Binary, 900, 1,
      {{"x", kDataTypeUint16, 2, 0, 0, 0}, {"y", kDataTypeSint8, 1, 1, 0, 1}, {"z", kDataTypeFloat32, 4, 0, 1, 0}});
  job_.name = "trip";
  job_.comment = "test run";
  test::WriteText(DlfPath(), "old data");
  EXPECT_EQ(HeaderOutcome::kWritten, Write());
  EXPECT_EQ(
      "old data"
      "\r\nLOGFILE_HEADER\r\n"
      "LogFile;trip\r\n"
      "LogFileFormat;5\r\n"
      "Comment;test run\r\n"
      "MaxSize;900\r\n"
      "Date+Time;*\r\n"
      "FileInfo:\r\n"
      "Timestamp;1\r\n"
      "DP :00;A\r\n"
      "Lst:00;l0\r\n"
      "Var:00;x;Type:UINT16;Size:2;Unit:rpm\r\n"
      "Lst:01;l1\r\n"
      "Var:00;z;Type:FLOAT;Size:4;Unit:C\r\n"
      "DP :01;B\r\n"
      "Lst:00;m0\r\n"
      "Var:01;y;Type:SINT8;Size:1;Unit:%\r\n"
      "DATASTART\r\n",
      HeaderText());
}

TEST_F(Header, ListLineRepeatsAtEveryChangeOfList) {
  // x in l0, then z in l1, then x in l0 again. Each change of list, including the return to l0,
  // prints another "Lst:" line.
  test::MakeJob(
      job_, LogFormat::kAsciiStd, 900, 0,
      {{"x", kDataTypeUint16, 2, 0, 0, 0}, {"z", kDataTypeFloat32, 4, 0, 1, 0}, {"x", kDataTypeUint16, 2, 0, 0, 0}});
  EXPECT_EQ(HeaderOutcome::kWritten, Write());
  const std::string text = HeaderText();
  EXPECT_NE(std::string::npos, text.find("DP :00;A\r\n"
                                         "Lst:00;l0\r\nVar:00;x;Type:UINT16;Size:2;Unit:rpm\r\n"
                                         "Lst:01;l1\r\nVar:00;z;Type:FLOAT;Size:4;Unit:C\r\n"
                                         "Lst:00;l0\r\nVar:00;x;Type:UINT16;Size:2;Unit:rpm\r\n"
                                         "DATASTART\r\n"))
      << text;
}

TEST_F(Header, CsvWritesOneTitleLineWithoutLineEnd) {
  // Runs once with the timestamp column and once without. The file is emptied each time, so
  // NeedsLineEnd adds nothing.
  for (uint8_t timestamp : {1, 0}) {
    test::MakeJob(job_, LogFormat::kAsciiCsv, 900, timestamp,
                  {{"y", kDataTypeSint8, 1, 1, 0, 1}, {"x", kDataTypeUint16, 2, 0, 0, 0}});
    test::WriteText(DlfPath(), "");
    EXPECT_EQ(HeaderOutcome::kWritten, Write());
    // Title order follows the job, y then x, not the catalogue.
    EXPECT_EQ(std::string(timestamp == 1 ? "Timestamp;" : "") + "B > m0 > y [%];A > l0 > x [rpm];",
              test::ReadText(DlfPath()));
  }
}

// A title line appended to a file whose last line is not ended (a restart)
// starts on a line of its own; a header block begins with its own line end.
TEST_F(Header, RestartStartsOnANewLine) {
  // Each case gives the file's content before the write and the text expected right after it. Only
  // a csv file whose last byte is not '\n' gets an extra "\r\n". The block formats, including one
  // over binary content, start with "\r\nLOGFILE_HEADER\r\n".
  struct Case {
    LogFormat format;
    const char* before;
    const char* start;  // what follows before in the file
  } const cases[] = {
      {LogFormat::kAsciiCsv, "", "A > l0 > x [rpm];"},
      {LogFormat::kAsciiCsv, "A > l0 > x [rpm];", "\r\nA > l0 > x [rpm];"},
      {LogFormat::kAsciiCsv, "A > l0 > x [rpm];\r\n7;", "\r\nA > l0 > x [rpm];"},
      {LogFormat::kAsciiCsv, "ended\r\n", "A > l0 > x [rpm];"},
      {LogFormat::kAsciiStd, "\r\n[0x000000];x;7;", "\r\nLOGFILE_HEADER\r\n"},
      {LogFormat::kZ2eBinary, "\xb2\x07", "\r\nLOGFILE_HEADER\r\n"},
  };
  for (const Case& c : cases) {
    test::MakeJob(job_, c.format, 900, 0, {{"x", kDataTypeUint16, 2, 0, 0, 0}});
    test::WriteText(DlfPath(), c.before);
    EXPECT_EQ(HeaderOutcome::kWritten, Write());
    EXPECT_EQ(0u, test::ReadText(DlfPath()).find(std::string(c.before) + c.start)) << c.before;
  }
}

// A header that the disk takes only in part is cut off again, so that it can be
// written again whole and no dataset follows half a header.
TEST_F(Header, PartlyWrittenHeaderIsCutOff) {
  test::MakeJob(job_, LogFormat::kAsciiStd, 90000, 0, {{"x", kDataTypeUint16, 2, 0, 0, 0}});
  // 4090 bytes under a 4096-byte limit leaves 6 bytes, fewer than the header needs, so the write
  // fails with EFBIG part-way through.
  const std::string before(4090, 'd');
  test::WriteText(DlfPath(), before);
  {
    test::FileSizeLimit limit(4096);
    const HeaderResult result = WriteHeader(job_, catalog_, DlfPath().c_str(), log_);
    EXPECT_EQ(HeaderOutcome::kWriteFailed, result.outcome);
    EXPECT_EQ(EFBIG, result.error);
  }
  // The truncate restored the file to exactly its earlier content.
  EXPECT_EQ(before, test::ReadText(DlfPath()));
  EXPECT_EQ(HeaderOutcome::kWritten, WriteHeader(job_, catalog_, DlfPath().c_str(), log_).outcome);
  // Once the limit is lifted, the header lands right at offset 4090, where the old content ended.
  EXPECT_EQ(before.size(), HeaderText().find("\r\nLOGFILE_HEADER\r\n"));
  EXPECT_EQ(HeaderOutcome::kOpenFailed, WriteHeader(job_, catalog_, (dir_ / "missing/job.dlf").c_str(), log_).outcome);
}

TEST_F(Header, SizeLimitCountsTheFileButNotTheHeader) {
  // A maximum size of 0 refuses even an empty file, because 0 >= 0. The file is still created
  // empty by O_CREAT, and the refusal is logged.
  test::MakeJob(job_, LogFormat::kAsciiCsv, 0, 0, {{"x", kDataTypeUint16, 2, 0, 0, 0}});
  EXPECT_EQ(HeaderOutcome::kNoRoom, Write());
  EXPECT_EQ("", test::ReadText(DlfPath()));
  EXPECT_NE(std::string::npos,
            test::ReadText(LogPath()).find(": gs32_logger_format_create_header: Error no space left"));

  job_.maxSize = 5;
  test::WriteText(DlfPath(), "four");  // one byte below the limit: the whole header still goes in
  EXPECT_EQ(HeaderOutcome::kWritten, Write());
  EXPECT_EQ("four\r\nA > l0 > x [rpm];", test::ReadText(DlfPath()));
  // The file is now longer than 5 bytes, so a second header is refused.
  EXPECT_EQ(HeaderOutcome::kNoRoom, Write());
}

// The numbered form takes the names from the catalogue it is given, here empty:
// the variable keeps its column, with empty names.
TEST_F(Header, NumberedFormReadsTheCatalogueItIsGiven) {
  const DatapoolCatalog empty;
  test::MakeJob(job_, LogFormat::kAsciiCsv, 10, 0, {{"x", kDataTypeUint16, 2, 0, 0, 0}});
  EXPECT_EQ(0, gs32_logger_format_create_header(&job_, empty, DlfPath().c_str(), log_));
  // Every lookup in the empty catalogue gives nullptr, so the column keeps its separators with
  // empty names.
  EXPECT_EQ(" >  >  [];", test::ReadText(DlfPath()));
  // The file now holds those 10 bytes. With a maximum size of 10, 10 >= 10, so the header is
  // refused with -7.
  EXPECT_EQ(-7, gs32_logger_format_create_header(&job_, empty, DlfPath().c_str(), log_));  // no room
  EXPECT_EQ(-10, gs32_logger_format_create_header(nullptr, empty, DlfPath().c_str(), log_));
  EXPECT_EQ(-10, gs32_logger_format_create_header(&job_, empty, nullptr, log_));
  // A missing folder makes the open fail, which maps to -10, the same code as a null job or path.
  EXPECT_EQ(-10, gs32_logger_format_create_header(&job_, empty, (dir_ / "missing/job.dlf").c_str(), log_));
}

}  // namespace
}  // namespace kmard
