/*
 * Tests the five dataset writers and the dispatcher against a real DLF file in a temporary
 * directory, with a diagnostic log that the stream reports errors into. Each test builds a job
 * with test::MakeJob, sets values (which marks them changed) and writes through the named
 * functions or DatasetWriter directly. It then compares exact file bytes, statuses, outcomes and
 * log lines. Together the tests pin the text and binary layouts, the file size limit and the
 * record limit, the forced full dataset, and the split between the writer reporting which
 * variables it took and their owner clearing the marks.
 */
#include "logformat/dataset_writer.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <regex>
#include <string>
#include <vector>

#include "common/data_types.h"
#include "common/logger.h"
#include "logformat/dlf_format.h"
#include "logformat/test_files.h"
#include "logformat/test_job.h"

namespace kmard {
namespace {

using test::SetText;
using test::SetValue;

// A maximum file size large enough that only tests setting their own limit ever reach one.
constexpr uint32_t kLarge = 1u << 24;

// Whole seconds of the clock the writers stamp datasets with (gettimeofday);
// time() may read a coarser clock that is a tick behind it.
time_t RealtimeSeconds() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return now.tv_sec;
}

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  // Each int is narrowed to char, so values such as 0xB2 above 127 still give the intended byte.
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

uint32_t Le32(const std::string& s, size_t at) {
  // The last byte is widened to uint32 before the shift by 24, since 0xFF promoted to int and
  // shifted by 24 does not fit in int.
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 | static_cast<uint8_t>(s[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}
uint32_t Le16(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8;
}

// Maps a format to its named writer; the default branch covers kQv9Binary.
int32_t Write(LogFormat format, LogJob& job, DlfStream& stream, uint8_t full) {
  switch (format) {
    case LogFormat::kAsciiStd:
      return ms32_WriteToLogFile_ASCII_Std(&job, &stream, full);
    case LogFormat::kAsciiQv7:
      return ms32_WriteToLogFile_ASCII_QV7(&job, &stream, full);
    case LogFormat::kAsciiCsv:
      return gs32_logger_format_ascii_csv(&job, &stream, full);
    case LogFormat::kZ2eBinary:
      return gs32_logger_format_z2e_binary(&job, &stream, full, kLittleEndian);
    default:
      return gs32_logger_format_qv9_binary(&job, &stream, full, kLittleEndian);
  }
}

class Datasets : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stream reports its errors into diag.log, which Log() reads back.
    ASSERT_TRUE(log_.OpenFile(LogPath()));
    stream_.SetLog(&log_);
  }
  void TearDown() override {
    stream_.Close();
    log_.Close();
  }
  std::string LogPath() const { return dir_ / "diag.log"; }
  std::string DlfPath() const { return dir_ / "job.dlf"; }
  // Opens the DLF file holding prefill bytes already.
  void Open(const std::string& prefill = "") {
    // The prefill is written before opening, so the stream position starts at its size: 500 bytes
    // give position 500.
    test::WriteText(DlfPath(), prefill);
    ASSERT_TRUE(stream_.Open(DlfPath().c_str()));
  }
  std::string Written(size_t prefill = 0) {
    // Flushes first so buffered datasets reach the file, then drops the prefill bytes.
    stream_.Flush();
    return test::ReadText(DlfPath()).substr(prefill);
  }
  std::string Log() const { return test::ReadText(LogPath()); }

  test::TempDir dir_;
  Logger log_;
  LogJob job_;
  DlfStream stream_;
};

TEST_F(Datasets, StdWritesOnlyChangedVariablesWithIdAndName) {
  // Each variable is given as name, type id, size, then datapool, list and variable numbers. The
  // argument after the size limit is the time stamp flag, 0 here. "idle" is never set, so it stays
  // unchanged and is left out.
  test::MakeJob(job_, LogFormat::kAsciiStd, kLarge, 0,
                {{"speed", kDataTypeUint16, 2, 0, 1, 2},
                 {"idle", kDataTypeUint8, 1, 0, 1, 4},
                 {"temp", kDataTypeFloat32, 4, 0, 1, 3},
                 {"far", kDataTypeSint32, 4, 256, 1, 4095}});
  Open();
  SetValue<uint16_t>(job_, 0, 1200);
  SetValue<float>(job_, 2, 21.5f);
  SetValue<int32_t>(job_, 3, -7);
  EXPECT_EQ(0, ms32_WriteToLogFile_ASCII_Std(&job_, &stream_, 0));
  const std::string first = Written();
  // Each id part is at least two hex digits. Datapool 0, list 1, variable 2 give 000102, while
  // datapool 256, list 1, variable 4095 give 100, 01 and fff.
  EXPECT_EQ("\r\n[0x000102];speed;1200;[0x000103];temp;21.500000;[0x10001fff];far;-7;", first);
  // The named function cleared the marks of every variable the dataset took.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(0, job_.values[i].changed) << i;

  // With the time stamp flag set, the dataset starts with "dd.mm.yy HH:MM:SS:" and 1 to 3
  // millisecond digits without leading zeros.
  job_.timestamp = 1;
  SetValue<uint16_t>(job_, 0, 5);
  EXPECT_EQ(0, ms32_WriteToLogFile_ASCII_Std(&job_, &stream_, 0));
  const std::string second = Written().substr(first.size());
  EXPECT_TRUE(std::regex_match(second, std::regex("\r\n\\d\\d\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{1,3};"
                                                  "\\[0x000102\\];speed;5;")))
      << second;
}

TEST_F(Datasets, ColumnFormatsLeaveUnchangedColumnsEmptyUnlessFull) {
  struct Case {
    LogFormat format;
    uint8_t full;
    const char* expected;
  } cases[] = {
      {LogFormat::kAsciiCsv, 0, "\r\n255;;hi;"},
      {LogFormat::kAsciiCsv, 1, "\r\n255;-1;hi;"},
      {LogFormat::kAsciiQv7, 0, "\r\n$255;;hi;"},
      {LogFormat::kAsciiQv7, 1, "\r\n$255;-1;hi;"},
  };
  for (const Case& c : cases) {
    test::MakeJob(
        job_, c.format, kLarge, 0,
        {{"a", kDataTypeUint8, 1, 0, 0, 0}, {"b", kDataTypeSint8, 1, 0, 0, 1}, {"c", kDataTypeString, 8, 0, 0, 2}});
    Open();
    SetValue<uint8_t>(job_, 0, 0xFF);
    // Writing the byte directly sets no mark, so the column stays empty unless full, when the
    // SINT8 0xFF prints as -1.
    job_.values[1].value[0] = 0xFF;  // unchanged
    SetText(job_, 2, "hi");
    EXPECT_EQ(0, Write(c.format, job_, stream_, c.full));
    EXPECT_EQ(c.expected, Written()) << NumberOf(c.format) << " full " << int(c.full);
    stream_.Close();
  }
}

TEST_F(Datasets, ColumnFormatTimestamps) {
  // The time stamp flag is 1, so both column formats put the time first.
  test::MakeJob(job_, LogFormat::kAsciiCsv, kLarge, 1, {{"a", kDataTypeUint8, 1, 0, 0, 0}});
  Open();
  SetValue<uint8_t>(job_, 0, 3);
  EXPECT_EQ(0, gs32_logger_format_ascii_csv(&job_, &stream_, 0));
  const std::string csv = Written();
  EXPECT_TRUE(std::regex_match(csv, std::regex("\r\n\\d\\d\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{1,3};3;")))
      << csv;

  // Seconds since kQv7Epoch read just before and after the write bracket the QV7 time stamp.
  const uint32_t before = static_cast<uint32_t>(RealtimeSeconds() - dlf::kQv7Epoch);
  EXPECT_EQ(0, ms32_WriteToLogFile_ASCII_QV7(&job_, &stream_, 1));
  const uint32_t after = static_cast<uint32_t>(RealtimeSeconds() - dlf::kQv7Epoch);
  const std::string qv7 = Written().substr(csv.size());
  std::smatch m;
  // The QV7 time stamp is whole seconds after "$", followed by the value column.
  ASSERT_TRUE(std::regex_match(qv7, m, std::regex("\r\n\\$(\\d+);3;"))) << qv7;
  const uint32_t seconds = static_cast<uint32_t>(std::stoul(m[1]));
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
}

TEST_F(Datasets, NothingChangedWritesNothingInAnyFormat) {
  for (LogFormat format : kAllLogFormats) {
    test::MakeJob(job_, format, kLarge, 1, {{"a", kDataTypeUint8, 1, 0, 0, 0}, {"b", kDataTypeUint16, 2, 0, 0, 1}});
    Open();
    job_.writer.FullDatasets().lastSize = 77;
    // Nothing is marked changed and full is 0, so every format writes no bytes and still reports
    // 0.
    EXPECT_EQ(0, Write(format, job_, stream_, 0)) << NumberOf(format);
    EXPECT_EQ("", Written()) << NumberOf(format);
    // lastSize keeps 77, so no full-dataset length was recorded.
    EXPECT_EQ(77, job_.writer.FullDatasets().lastSize) << NumberOf(format);
    stream_.Close();
  }
}

TEST_F(Datasets, FullRequestWritesEveryVariableAndRecordsItsLength) {
  test::MakeJob(
      job_, LogFormat::kAsciiStd, kLarge, 0,
      {{"a", kDataTypeUint8, 1, 0, 0, 0}, {"b", kDataTypeUint8, 1, 0, 0, 1}, {"c", kDataTypeUint8, 1, 0, 0, 2}});
  Open();
  // A full request writes every variable, unchanged ones included, each with its zero value.
  EXPECT_EQ(0, ms32_WriteToLogFile_ASCII_Std(&job_, &stream_, 1));
  const std::string expected = "\r\n[0x000000];a;0;[0x000001];b;0;[0x000002];c;0;";
  EXPECT_EQ(expected, Written());
  // The recorded length includes the leading "\r\n".
  EXPECT_EQ(static_cast<int32_t>(expected.size()), job_.writer.FullDatasets().lastSize);
}

TEST_F(Datasets, TypeIdOutsideTheTableStopsTheWriterWithNothingWritten) {
  for (LogFormat format : kAllLogFormats) {
    // 0 and 10 lie just outside the valid type ids 1 to 9.
    for (uint32_t badType : {0u, 10u}) {
      test::MakeJob(
          job_, format, kLarge, 0,
          {{"a", kDataTypeUint8, 1, 0, 0, 0}, {"bad", badType, 1, 0, 0, 1}, {"c", kDataTypeUint8, 1, 0, 0, 2}});
      Open();
      for (int i = 0; i < 3; ++i) job_.values[i].changed = 1;
      EXPECT_EQ(-2, Write(format, job_, stream_, 0)) << NumberOf(format);
      // The dataset stops at the bad variable and is never committed, so nothing reaches the file.
      EXPECT_EQ("", Written()) << NumberOf(format);
      // Only the variable before the bad one counts as taken and is cleared; the third is never
      // reached and keeps its mark.
      EXPECT_EQ(0, job_.values[0].changed);
      EXPECT_EQ(1, job_.values[2].changed);
      stream_.Close();
    }
  }
}

TEST_F(Datasets, BinaryRecordsAreLittleEndianWhateverTheHost) {
  // QV9 with time stamp, one UINT16 variable at datapool 1, list 2, variable 3.
  test::MakeJob(job_, LogFormat::kQv9Binary, kLarge, 1, {{"v", kDataTypeUint16, 2, 1, 2, 3}});
  Open();
  SetValue<uint16_t>(job_, 0, 0x123);
  timeval before, after;
  gettimeofday(&before, nullptr);
  EXPECT_EQ(0, gs32_logger_format_qv9_binary(&job_, &stream_, 0, kLittleEndian));
  gettimeofday(&after, nullptr);
  const std::string qv9 = Written();
  // 18 bytes are a 6-byte header, 4 bytes of seconds, 2 of milliseconds, a 4-byte id and the
  // 2-byte value.
  ASSERT_EQ(18u, qv9.size());
  // The header holds B2 07, then the length 14, which is the record minus its first 4 bytes, then
  // the kind 0x14, each little-endian.
  EXPECT_EQ(Bytes({0xB2, 0x07, 0x0E, 0x00, 0x14, 0x00}), qv9.substr(0, 6));
  const uint32_t seconds = Le32(qv9, 6);
  EXPECT_GE(seconds, static_cast<uint32_t>(before.tv_sec));
  EXPECT_LE(seconds, static_cast<uint32_t>(after.tv_sec));
  // The milliseconds are only checked against the clock when both readings fall in the same
  // second, since they wrap at 1000.
  EXPECT_LT(Le16(qv9, 10), 1000u);
  if (before.tv_sec == after.tv_sec) {
    EXPECT_GE(Le16(qv9, 10), static_cast<uint32_t>(before.tv_usec / 1000));
    EXPECT_LE(Le16(qv9, 10), static_cast<uint32_t>(after.tv_usec / 1000));
  }
  // The id is variable, list and datapool bytes followed by 0; 0x123 is written as 23 01.
  EXPECT_EQ(Bytes({0x03, 0x02, 0x01, 0x00, 0x23, 0x01}), qv9.substr(12));
  stream_.Close();

  // Z2E without time stamp, the same variable.
  job_.timestamp = 0;
  Open();
  job_.values[0].changed = 1;
  EXPECT_EQ(0, gs32_logger_format_z2e_binary(&job_, &stream_, 0, kLittleEndian));
  // Without a time stamp, Z2E has a 2-byte id (variable, list) and length 6, which is 10 bytes
  // minus 4.
  EXPECT_EQ(Bytes({0xB2, 0x07, 0x06, 0x00, 0x00, 0x00, 0x03, 0x02, 0x23, 0x01}), Written());
  stream_.Close();

  // Z2E with time stamp: header kind 4 and whole seconds.
  job_.timestamp = 1;
  Open();
  job_.values[0].changed = 1;
  const uint32_t z2eBefore = static_cast<uint32_t>(RealtimeSeconds());
  EXPECT_EQ(0, gs32_logger_format_z2e_binary(&job_, &stream_, 0, kLittleEndian));
  const std::string z2e = Written();
  ASSERT_EQ(14u, z2e.size());
  // 14 bytes give the length 10, and the kind is 4.
  EXPECT_EQ(Bytes({0xB2, 0x07, 0x0A, 0x00, 0x04, 0x00}), z2e.substr(0, 6));
  EXPECT_GE(Le32(z2e, 6), z2eBefore);
  EXPECT_LE(Le32(z2e, 6), static_cast<uint32_t>(RealtimeSeconds()));
  EXPECT_EQ(Bytes({0x03, 0x02, 0x23, 0x01}), z2e.substr(10));
}

TEST_F(Datasets, BinaryValueBytesByType) {
  test::MakeJob(job_, LogFormat::kQv9Binary, kLarge, 0,
                {{"f", kDataTypeFloat32, 4, 0, 0, 1},
                 {"s", kDataTypeString, 16, 0, 0, 2},
                 {"far", kDataTypeSint32, 4, 256, 1, 3},
                 {"raw", kDataTypeAoByte, 3, 0, 0, 4},
                 {"neg", kDataTypeSint8, 1, 0, 0, 5}});
  Open();
  SetValue<float>(job_, 0, 1.0f);
  SetText(job_, 1, "abc");
  SetValue<int32_t>(job_, 2, -2);
  job_.values[3].value[0] = 0x41;  // raw bytes, zeros included
  job_.values[3].changed = 1;
  SetValue<int8_t>(job_, 4, -1);
  EXPECT_EQ(0, gs32_logger_format_qv9_binary(&job_, &stream_, 0, kLittleEndian));
  // 41 bytes in all, so the length field holds 37, which is 41 minus 4.
  const std::string expected = Bytes({0xB2, 0x07, 0x25, 0x00, 0x10, 0x00,              // header, 41 bytes
                                      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F,  // 1.0f
                                      0x02, 0x00, 0x00, 0x00, 'a',  'b',  'c',         // 3 characters
                                      0x03, 0x01, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF,  // datapool 256 -> 0
                                      0x04, 0x00, 0x00, 0x00, 0x41, 0x00, 0x00,        // 3 raw bytes
                                      0x05, 0x00, 0x00, 0x00, 0xFF});
  // The string keeps only its 3 characters before the zero byte, and the byte array keeps all 3
  // bytes including zeros.
  EXPECT_EQ(expected, Written());
  // A byte order other than kLittleEndian returns -10.
  EXPECT_EQ(-10, gs32_logger_format_qv9_binary(&job_, &stream_, 1, 0));
}

// A dataset goes in while position + length (+ 6 for binary) stays below the
// maximum size; at equality it is refused, and its full length is still recorded.
TEST_F(Datasets, SizeLimitOnBothSides) {
  struct Case {
    LogFormat format;
    uint32_t length;  // of one dataset holding the UINT8 value 7
    uint32_t margin;
    const char* writer;
  } cases[] = {
      {LogFormat::kAsciiStd, 17, 0, "ms32_WriteToLogFile_ASCII_Std"},
      {LogFormat::kAsciiQv7, 5, 0, "ms32_WriteToLogFile_ASCII_QV7"},
      {LogFormat::kAsciiCsv, 4, 0, "gs32_logger_format_ascii_csv"},
      {LogFormat::kZ2eBinary, 9, 6, "gs32_logger_format_z2e_binary"},
      {LogFormat::kQv9Binary, 11, 6, "gs32_logger_format_qv9_binary"},
  };
  const std::string prefill(100, 'x');
  for (const Case& c : cases) {
    // The first limit is one above position + length + margin and accepts the dataset; the second
    // equals it and refuses. For Std these are 118 and 117.
    for (uint32_t maxSize : {100 + c.length + c.margin + 1, 100 + c.length + c.margin}) {
      const bool fits = maxSize > 100 + c.length + c.margin;
      test::MakeJob(job_, c.format, maxSize, 0, {{"v", kDataTypeUint8, 1, 0, 0, 0}});
      Open(prefill);
      SetValue<uint8_t>(job_, 0, 7);
      job_.writer.FullDatasets().lastSize = 0;
      EXPECT_EQ(fits ? 0 : -2, Write(c.format, job_, stream_, 1)) << c.writer << " max " << maxSize;
      // Std is 17 bytes: "\r\n", "[0x000000]" and ";v;7;". QV7 is "\r\n$7;" and CSV is "\r\n7;".
      // Z2E is 6 header + 2 id + 1 value bytes, and QV9 is 6 + 4 + 1.
      EXPECT_EQ(fits ? c.length : 0u, Written(prefill.size()).size()) << c.writer;
      // The full length is recorded even when the dataset is refused.
      EXPECT_EQ(static_cast<int32_t>(c.length), job_.writer.FullDatasets().lastSize) << c.writer;
      // The mark is cleared after a refusal too, since the writer reported the variable taken.
      EXPECT_EQ(0, job_.values[0].changed);
      const std::string message = std::string(": ") + c.writer + ": Error no space left";
      EXPECT_EQ(!fits, Log().find(message) != std::string::npos) << c.writer;
      stream_.Close();
    }
  }
}

// A dataset of 65535 bytes is written; one byte more is refused whole.
TEST_F(Datasets, DatasetsAboveTheRecordLimitAreRefusedWhole) {
  struct Case {
    LogFormat format;
    uint32_t overhead;  // bytes around one AOBYTE value named "v"
    const char* writer;
  } cases[] = {
      {LogFormat::kAsciiStd, 16, "ms32_WriteToLogFile_ASCII_Std"},
      {LogFormat::kAsciiQv7, 4, "ms32_WriteToLogFile_ASCII_QV7"},
      {LogFormat::kAsciiCsv, 3, "gs32_logger_format_ascii_csv"},
      {LogFormat::kZ2eBinary, 8, "gs32_logger_format_z2e_binary"},
      {LogFormat::kQv9Binary, 10, "gs32_logger_format_qv9_binary"},
  };
  for (const Case& c : cases) {
    for (uint32_t extra : {0u, 1u}) {
      // The size makes the whole dataset exactly 65535 bytes; one extra byte makes 65536, which
      // exceeds the buffer's maximum.
      const uint32_t size = 65535 - c.overhead + extra;
      test::MakeJob(job_, c.format, kLarge, 0, {{"v", kDataTypeAoByte, size, 0, 0, 0}});
      Open();
      // Filling with 'a' leaves no zero byte, so the text formats copy all size bytes as the
      // binary ones do.
      SetText(job_, 0, std::string(size, 'a'));
      EXPECT_EQ(extra == 0 ? 0 : -2, Write(c.format, job_, stream_, 0)) << c.writer;
      const std::string written = Written();
      EXPECT_EQ(extra == 0 ? 65535u : 0u, written.size()) << c.writer;
      if (c.format >= LogFormat::kZ2eBinary && extra == 0) {
        // For binary records the length field holds 65531, which is 65535 minus 4.
        EXPECT_EQ(65531u, Le16(written, 2)) << c.writer;
      }
      const std::string message = std::string(": ") + c.writer + ": Error dataset too large";
      EXPECT_EQ(extra == 1, Log().find(message) != std::string::npos) << c.writer;
      stream_.Close();
    }
  }
}

TEST_F(Datasets, DispatcherForcesAFullDatasetEveryIntervalOfGrowth) {
  test::MakeJob(job_, LogFormat::kAsciiCsv, kLarge, 0, {{"a", kDataTypeUint8, 1, 0, 0, 0}});
  Open(std::string(500, 'x'));
  job_.writer.FullDatasets().interval = 10240;
  EXPECT_EQ(0, ms32_LogDatasetToFile(&job_, &stream_, 0));
  // The mark drops to 500, and 500 + 10240 exceeds 500, so nothing is forced; no change means
  // nothing is written.
  EXPECT_EQ(500, stream_.Position());  // first call only records the position
  EXPECT_EQ(500u, job_.writer.FullDatasets().lastPosition);

  const std::string filler(10239, 'x');
  stream_.Append(filler.data(), filler.size());
  EXPECT_EQ(0, ms32_LogDatasetToFile(&job_, &stream_, 0));
  // 500 + 10240 = 10740 is still above 10739, so nothing is forced.
  EXPECT_EQ(10739, stream_.Position());  // one byte short of the interval

  stream_.Append("x", 1);
  EXPECT_EQ(0, ms32_LogDatasetToFile(&job_, &stream_, 0));
  // 10740 reaches the mark plus interval, so a full dataset is forced and the mark moves to 10740.
  EXPECT_EQ(10740 + 4, stream_.Position());  // "\r\n0;" forced
  EXPECT_EQ(10740u, job_.writer.FullDatasets().lastPosition);

  // A full request of the caller does not move the position.
  EXPECT_EQ(0, ms32_LogDatasetToFile(&job_, &stream_, 1));
  // The check runs, but 10740 + 10240 exceeds 10744, so the mark stays.
  EXPECT_EQ(10740u, job_.writer.FullDatasets().lastPosition);

  // A new, smaller file restarts the count from its own position.
  stream_.Close();
  Open();
  // Position 0 lies behind the mark 10740, so the mark restarts at 0.
  EXPECT_EQ(0, ms32_LogDatasetToFile(&job_, &stream_, 0));
  EXPECT_EQ(0u, job_.writer.FullDatasets().lastPosition);
  EXPECT_EQ(0, stream_.Position());

  // The largest interval means "hardly ever": position + interval must not
  // wrap around 32 bits and force a full dataset at every call.
  stream_.Close();
  job_.writer = DatasetWriter();
  job_.writer.FullDatasets().interval = UINT32_MAX;
  Open("x");
  EXPECT_EQ(0, ms32_LogDatasetToFile(&job_, &stream_, 0));
  // In 64 bits 1 + UINT32_MAX is 4294967296 and exceeds 1; the 32-bit sum would wrap to 0 and
  // force a dataset each time.
  EXPECT_EQ(0, ms32_LogDatasetToFile(&job_, &stream_, 0));
  EXPECT_EQ(1, stream_.Position());
  EXPECT_EQ(1u, job_.writer.FullDatasets().lastPosition);
}

TEST_F(Datasets, DispatcherLimitsAndFailures) {
  test::MakeJob(job_, LogFormat::kAsciiCsv, 100, 0, {{"a", kDataTypeUint8, 1, 0, 0, 0}});
  Open(std::string(101, 'x'));
  SetValue<uint8_t>(job_, 0, 1);
  // 101 > 100 gives kBeyondLimit: no variable is taken, so the mark stays set and nothing is
  // logged.
  EXPECT_EQ(0, ms32_LogDatasetToFile(&job_, &stream_, 1));  // beyond the maximum: silently nothing
  EXPECT_EQ(101, stream_.Position());
  EXPECT_EQ(1, job_.values[0].changed);
  EXPECT_EQ(std::string::npos, Log().find("Error"));
  stream_.Close();

  Open(std::string(100, 'x'));  // at the maximum: the writer refuses
  // 100 + 4 >= 100, so Commit refuses and logs.
  EXPECT_EQ(-2, ms32_LogDatasetToFile(&job_, &stream_, 1));
  EXPECT_NE(std::string::npos, Log().find(": gs32_logger_format_ascii_csv: Error no space left"));
  stream_.Close();

  // On a closed stream the position is unknown, so the dispatcher stops before any writer.
  EXPECT_EQ(-2, ms32_LogDatasetToFile(&job_, &stream_, 1));  // closed: no size
  EXPECT_NE(std::string::npos,
            Log().find(": ms32_LogDatasetToFile: Error Can't get size of log file, no data logging"));
  EXPECT_EQ(-10, ms32_LogDatasetToFile(&job_, nullptr, 1));
  EXPECT_EQ(-10, ms32_LogDatasetToFile(nullptr, &stream_, 1));
  Open();
  // 6 is none of the five formats, so the result is kUnknownFormat, reported as -2.
  job_.logFormat = static_cast<LogFormat>(6);
  EXPECT_EQ(-2, ms32_LogDatasetToFile(&job_, &stream_, 1));
  EXPECT_EQ("", Written());
}

// A full file refuses every dataset until room comes back: each refusal is
// counted, but the log is told once per stretch of refusals.
TEST_F(Datasets, NoRoomIsLoggedOncePerStretchOfRefusals) {
  const auto lines = [&] {
    const std::string log = Log();
    size_t n = 0;
    const std::string message = ": gs32_logger_format_ascii_csv: Error no space left";
    // Counts each occurrence of the message in the whole log.
    for (size_t at = log.find(message); at != std::string::npos; at = log.find(message, at + 1)) ++n;
    return n;
  };
  test::MakeJob(job_, LogFormat::kAsciiCsv, 100, 0, {{"a", kDataTypeUint8, 1, 0, 0, 0}});
  Open(std::string(98, 'x'));
  // 98 + 4 >= 100 refuses each time, but only the first refusal logs.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(WriteOutcome::kNoRoom, job_.writer.Write(job_, job_, stream_, true));
  EXPECT_EQ(50u, job_.writer.Dropped());
  EXPECT_EQ(1u, lines());
  stream_.Close();

  // The file was fetched: a new one takes datasets until it is full again.
  Open();
  WriteOutcome outcome = WriteOutcome::kWritten;
  int written = 0;
  // Datasets of 4 bytes land at positions 0 to 92 (24 writes); the one at 96 is refused, and
  // written counts that try as well.
  for (; outcome == WriteOutcome::kWritten; ++written) outcome = job_.writer.Write(job_, job_, stream_, true);
  EXPECT_GT(written, 1);
  EXPECT_EQ(WriteOutcome::kNoRoom, outcome);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(WriteOutcome::kNoRoom, job_.writer.Write(job_, job_, stream_, true));
  // 50 earlier drops, the one ending the loop and 10 more make 61.
  EXPECT_EQ(61u, job_.writer.Dropped());
  // The successful appends re-armed the notice, so the new stretch logs once more.
  EXPECT_EQ(2u, lines());
}

// The writer only reads the change marks: it tells how many variables, from
// the first, a dataset took, and their owner clears them.
TEST_F(Datasets, TheWriterLeavesTheChangeMarksToTheirOwner) {
  test::MakeJob(
      job_, LogFormat::kAsciiCsv, kLarge, 0,
      {{"a", kDataTypeUint8, 1, 0, 0, 0}, {"b", kDataTypeUint8, 1, 0, 0, 1}, {"c", kDataTypeUint8, 1, 0, 0, 2}});
  Open();
  SetValue<uint8_t>(job_, 0, 1);
  SetValue<uint8_t>(job_, 1, 2);
  EXPECT_EQ(WriteOutcome::kWritten, job_.writer.Write(job_, job_, stream_, false));
  // c is unchanged and full is false, so its column is empty.
  EXPECT_EQ("\r\n1;2;;", Written());
  EXPECT_EQ(2u, job_.writer.Taken());
  // The writer only reported two takes; both marks stay set until ClearMarks.
  EXPECT_EQ(1, job_.values[0].changed);
  EXPECT_EQ(1, job_.values[1].changed);
  job_.ClearMarks(job_.writer.Taken());
  EXPECT_EQ(0, job_.values[0].changed);
  EXPECT_EQ(0, job_.values[1].changed);
  // With the marks cleared nothing is left to write, and Taken drops back to 0.
  EXPECT_EQ(WriteOutcome::kNothing, job_.writer.Write(job_, job_, stream_, false));
  EXPECT_EQ(0u, job_.writer.Taken());
}

// No room under the maximum size and a disk that takes nothing give the same
// status at the named interface but stay apart inside.
TEST_F(Datasets, NoRoomAndAFailedWriteAreDifferentOutcomes) {
  test::MakeJob(job_, LogFormat::kAsciiCsv, 100, 0, {{"a", kDataTypeUint8, 1, 0, 0, 0}});
  Open(std::string(98, 'x'));
  // 98 + 4 >= 100 gives kNoRoom here.
  EXPECT_EQ(WriteOutcome::kNoRoom, job_.writer.Write(job_, job_, stream_, true));
  stream_.Close();

  job_.maxSize = kLarge;
  ASSERT_TRUE(stream_.Open("/dev/full", 1));  // no buffer: every dataset is written at once
  EXPECT_EQ(WriteOutcome::kWriteFailed, job_.writer.Write(job_, job_, stream_, true));
  // Both map to -2 at the named interface.
  EXPECT_EQ(StatusOf(WriteOutcome::kNoRoom), StatusOf(WriteOutcome::kWriteFailed));
  // Counting at the size limit is expected for kNoRoom and kBeyondLimit but not for a failed
  // write.
  EXPECT_TRUE(DroppedAtSizeLimit(WriteOutcome::kNoRoom));
  EXPECT_TRUE(DroppedAtSizeLimit(WriteOutcome::kBeyondLimit));
  EXPECT_FALSE(DroppedAtSizeLimit(WriteOutcome::kWriteFailed));
}

}  // namespace
}  // namespace kmard
