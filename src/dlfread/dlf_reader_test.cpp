// DLF files written by the logger's own header and dataset writers from known
// values, read back.
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/data_types.h"
#include "common/logger.h"
#include "datapool/records.h"
#include "dlfread/dlf_content.h"
#include "dlfread/dlf_decoder.h"
#include "logformat/dataset_writer.h"
#include "logformat/log_header.h"
#include "logformat/test_files.h"
#include "logformat/test_job.h"

namespace kmard {
namespace {

using test::SetText;
using test::SetValue;

constexpr uint32_t kLarge = 1u << 24;

VarDescriptor Descriptor(const char* name, const char* type, int32_t size, const char* unit) {
  VarDescriptor d{};
  strcpy(d.name, name);
  strcpy(d.typeText, type);
  d.size = size;
  strcpy(d.unit, unit);
  return d;
}

// Datapool "engine" (lists "fast" and "slow") and datapool "cabin", whose one
// variable has the same list and variable index as engine/fast/rpm.
const std::vector<test::VariableDescription> kEngineJob = {
    {"rpm", kDataTypeUint16, 2, 0, 0, 0},    {"gear", kDataTypeSint8, 1, 0, 0, 1},
    {"label", kDataTypeString, 16, 0, 1, 1}, {"temp", kDataTypeFloat32, 4, 0, 1, 0},
    {"flags", kDataTypeUint8, 1, 0, 0, 2},   {"level", kDataTypeSint16, 2, 0, 0, 3},
    {"count", kDataTypeUint32, 4, 0, 1, 2},  {"offset", kDataTypeSint32, 4, 0, 1, 3},
    {"raw", kDataTypeAoByte, 4, 0, 1, 4},
};
const test::VariableDescription kFan = {"fan", kDataTypeUint16, 2, 1, 0, 0};

std::vector<std::string> Titles(const DlfSegment& segment) {
  std::vector<std::string> titles;
  for (const DlfVariable& v : segment.variables) titles.push_back(v.TitleWithUnit());
  return titles;
}

// "title=value" per value, in file order.
std::vector<std::string> Values(const DlfSegment& segment, const DlfDataset& dataset) {
  std::vector<std::string> values;
  for (const DlfValue& v : dataset.values) values.push_back(segment.variables[v.variable].Title() + "=" + v.Text());
  return values;
}

std::string Problems(const DlfContent& content) {
  std::string text;
  for (const DlfProblem& p : content.problems) text += std::to_string(p.offset) + ": " + p.text + "\n";
  return text;
}

int64_t Milliseconds(const timeval& t) { return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_usec / 1000; }

class DlfReader : public ::testing::TestWithParam<LogFormat> {
 protected:
  void SetUp() override {
    DatapoolCatalog& catalog = catalog_;
    catalog.pools.resize(2);
    catalog.poolCount = 2;
    DatapoolEntry& engine = catalog.pools[0];
    strcpy(engine.name, "engine");
    engine.lists.resize(2);
    engine.listCount = 2;
    strcpy(engine.lists[0].name, "fast");
    engine.lists[0].vars = {Descriptor("rpm", "UINT16", 2, "rpm"), Descriptor("gear", "SINT8", 1, ""),
                            Descriptor("flags", "UINT8", 1, ""), Descriptor("level", "SINT16", 2, "mm")};
    strcpy(engine.lists[1].name, "slow");
    engine.lists[1].vars = {Descriptor("temp", "FLOAT", 4, "C"), Descriptor("label", "STRING", 16, ""),
                            Descriptor("count", "UINT32", 4, ""), Descriptor("offset", "SINT32", 4, "mm"),
                            Descriptor("raw", "AOBYTE", 4, "")};
    DatapoolEntry& cabin = catalog.pools[1];
    strcpy(cabin.name, "cabin");
    cabin.lists.resize(1);
    cabin.listCount = 1;
    strcpy(cabin.lists[0].name, "air");
    cabin.lists[0].vars = {Descriptor("fan", "UINT16", 2, "rpm")};
    for (DatapoolEntry& pool : catalog.pools) {
      for (VarListEntry& list : pool.lists) list.varCount = static_cast<int32_t>(list.vars.size());
    }
    ASSERT_TRUE(log_.OpenFile(dir_ / "diag.log"));
    stream_.SetLog(&log_);
  }
  void TearDown() override {
    stream_.Close();
    log_.Close();
  }

  std::string Path() const { return dir_ / "job.dlf"; }

  // What a job (re)start does: header, then the stream for the datasets.
  void Start(LogFormat format, uint8_t timestamp, const std::vector<test::VariableDescription>& variables) {
    stream_.Close();
    test::MakeJob(job_, format, kLarge, timestamp, variables);
    ASSERT_EQ(HeaderOutcome::kWritten, WriteHeader(job_, catalog_, Path().c_str(), log_).outcome);
    ASSERT_TRUE(stream_.Open(Path().c_str()));
  }
  // Writes one dataset; returns the file size before it.
  int64_t Write(uint8_t full) {
    const int64_t before = stream_.Position();
    EXPECT_EQ(0, ms32_LogDatasetToFile(&job_, &stream_, full));
    EXPECT_TRUE(stream_.Flush());
    return before;
  }
  DlfContent Read() {
    DlfContent content;
    EXPECT_EQ(0, ReadDlfFile(Path().c_str(), content));
    return content;
  }

  // Three datasets of the engine job: full, then two with some variables changed.
  void WriteEngineDatasets() {
    SetValue<uint16_t>(job_, 0, 1200);
    SetValue<int8_t>(job_, 1, -3);
    SetText(job_, 2, "hi x");
    SetValue<float>(job_, 3, 21.5f);
    SetValue<uint8_t>(job_, 4, 255);
    SetValue<int16_t>(job_, 5, -32768);
    SetValue<uint32_t>(job_, 6, 4294967295u);
    SetValue<int32_t>(job_, 7, INT32_MIN);
    SetText(job_, 8, "\x01\xfe\x7f ");
    Write(1);
    SetValue<uint16_t>(job_, 0, 1300);
    SetValue<float>(job_, 3, -0.25f);
    Write(0);
    SetText(job_, 2, "ok");
    SetValue<int32_t>(job_, 7, 7);
    Write(0);
  }

  test::TempDir dir_;
  DatapoolCatalog catalog_;
  LogJob job_;
  Logger log_;
  DlfStream stream_;
};

const std::vector<std::vector<std::string>> kEngineValues = {
    {"engine/fast/rpm=1200", "engine/fast/gear=-3", "engine/slow/label=hi x", "engine/slow/temp=21.5",
     "engine/fast/flags=255", "engine/fast/level=-32768", "engine/slow/count=4294967295",
     "engine/slow/offset=-2147483648", "engine/slow/raw=01fe7f20"},
    {"engine/fast/rpm=1300", "engine/slow/temp=-0.25"},
    {"engine/slow/label=ok", "engine/slow/offset=7"},
};

TEST_P(DlfReader, DecodesTheValuesTheWritersWrote) {
  const LogFormat format = GetParam();
  for (uint8_t timestamp : {0, 1}) {
    SCOPED_TRACE("time stamps " + std::to_string(timestamp));
    test::WriteText(Path(), "");
    Start(format, timestamp, kEngineJob);
    timeval before;
    gettimeofday(&before, nullptr);
    WriteEngineDatasets();
    timeval after;
    gettimeofday(&after, nullptr);

    const DlfContent content = Read();
    EXPECT_EQ("", Problems(content));
    EXPECT_FALSE(content.torn);
    ASSERT_EQ(1u, content.segments.size());
    const DlfSegment& segment = content.segments[0];
    EXPECT_EQ(NumberOf(format), segment.format);
    EXPECT_EQ(timestamp == 1, segment.timestamp);
    EXPECT_EQ((std::vector<std::string>{"engine/fast/rpm [rpm]", "engine/fast/gear", "engine/slow/label",
                                        "engine/slow/temp [C]", "engine/fast/flags", "engine/fast/level [mm]",
                                        "engine/slow/count", "engine/slow/offset [mm]", "engine/slow/raw"}),
              Titles(segment));
    if (format != LogFormat::kAsciiCsv) {
      EXPECT_EQ("job", segment.jobName);
      EXPECT_EQ(kLarge, segment.maxSize);
      EXPECT_EQ(kDataTypeFloat32, segment.variables[3].typeId);  // "FLOAT" of size 4
      EXPECT_EQ(16, segment.variables[2].size);
    }
    ASSERT_EQ(3u, segment.datasets.size());
    // csv columns carry no type: the byte array is told by its control bytes, and is hex as in every format.
    const std::vector<std::vector<std::string>>& expected = kEngineValues;
    for (size_t i = 0; i < 3; ++i) {
      const DlfDataset& dataset = segment.datasets[i];
      EXPECT_EQ(expected[i], Values(segment, dataset)) << "dataset " << i;
      EXPECT_EQ(timestamp == 1, dataset.hasTime);
      if (!dataset.hasTime) continue;
      const bool wholeSeconds = format == LogFormat::kAsciiQv7 || format == LogFormat::kZ2eBinary;
      if (wholeSeconds) {
        EXPECT_EQ(-1, dataset.milliseconds);
        EXPECT_GE(dataset.seconds, before.tv_sec);
        EXPECT_LE(dataset.seconds, after.tv_sec);
      } else {
        const int64_t ms = dataset.seconds * 1000 + dataset.milliseconds;
        EXPECT_GE(ms, Milliseconds(before));
        EXPECT_LE(ms, Milliseconds(after));
      }
    }
  }
}

// Records of one length follow each other with other variables in them: each
// is read by its own ids, not by the layout of the one before.
TEST_P(DlfReader, DatasetsOfOneLengthAreReadByTheirOwnVariables) {
  Start(GetParam(), 0, {kEngineJob[0], kEngineJob[1], kEngineJob[4], kEngineJob[5]});
  SetValue<uint16_t>(job_, 0, 1);
  SetValue<int8_t>(job_, 1, -1);
  SetValue<uint8_t>(job_, 2, 2);
  SetValue<int16_t>(job_, 3, -3);
  Write(1);
  const std::vector<std::vector<std::string>> expected = {
      {"engine/fast/rpm=1", "engine/fast/gear=-1", "engine/fast/flags=2", "engine/fast/level=-3"},
      {"engine/fast/rpm=5"},
      {"engine/fast/level=-7"},
      {"engine/fast/rpm=6"},
      {"engine/fast/gear=4"},
      {"engine/fast/flags=9"}};
  SetValue<uint16_t>(job_, 0, 5);
  Write(0);
  SetValue<int16_t>(job_, 3, -7);
  Write(0);
  SetValue<uint16_t>(job_, 0, 6);
  Write(0);
  SetValue<int8_t>(job_, 1, 4);
  Write(0);
  SetValue<uint8_t>(job_, 2, 9);
  Write(0);

  const DlfContent content = Read();
  EXPECT_EQ("", Problems(content));
  ASSERT_EQ(1u, content.segments.size());
  const DlfSegment& segment = content.segments[0];
  ASSERT_EQ(expected.size(), segment.datasets.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], Values(segment, segment.datasets[i])) << i;
}

TEST_P(DlfReader, FileCutInsideARecordKeepsEveryWholeOneAndReportsTheTail) {
  Start(GetParam(), 1, kEngineJob);
  SetValue<uint16_t>(job_, 0, 1);
  Write(1);
  SetValue<uint16_t>(job_, 0, 2);
  Write(0);
  SetValue<uint16_t>(job_, 0, 3);
  SetText(job_, 2, "last one");
  const int64_t lastStart = Write(0);
  stream_.Close();
  ASSERT_EQ(0, truncate(Path().c_str(), static_cast<off_t>(lastStart + 7)));

  const DlfContent content = Read();
  ASSERT_EQ(1u, content.segments.size());
  const DlfSegment& segment = content.segments[0];
  ASSERT_EQ(2u, segment.datasets.size());
  EXPECT_EQ("engine/fast/rpm=1", Values(segment, segment.datasets[0]).at(0));
  EXPECT_EQ(std::vector<std::string>{"engine/fast/rpm=2"}, Values(segment, segment.datasets[1]));
  EXPECT_TRUE(content.torn);
  EXPECT_EQ(static_cast<uint64_t>(lastStart), content.tornOffset);
  ASSERT_EQ(1u, content.problems.size()) << Problems(content);
}

TEST_P(DlfReader, RestartedJobsHeaderStartsASecondSegment) {
  const LogFormat format = GetParam();
  Start(format, 1, kEngineJob);
  WriteEngineDatasets();
  // The restarted job logs fewer variables and no time stamps.
  Start(format, 0, {kEngineJob[3], kEngineJob[0]});
  SetValue<float>(job_, 0, 3.5f);
  SetValue<uint16_t>(job_, 1, 99);
  Write(1);
  SetValue<uint16_t>(job_, 1, 100);
  Write(0);

  const DlfContent content = Read();
  EXPECT_EQ("", Problems(content));
  ASSERT_EQ(2u, content.segments.size());
  const DlfSegment& first = content.segments[0];
  ASSERT_EQ(3u, first.datasets.size());
  for (size_t i = 1; i < 3; ++i) EXPECT_EQ(kEngineValues[i], Values(first, first.datasets[i]));
  const DlfSegment& second = content.segments[1];
  EXPECT_FALSE(second.timestamp);
  EXPECT_GT(second.offset, first.datasets[2].offset);
  EXPECT_EQ((std::vector<std::string>{"engine/slow/temp [C]", "engine/fast/rpm [rpm]"}), Titles(second));
  ASSERT_EQ(2u, second.datasets.size());
  EXPECT_EQ((std::vector<std::string>{"engine/slow/temp=3.5", "engine/fast/rpm=99"}),
            Values(second, second.datasets[0]));
  EXPECT_EQ(std::vector<std::string>{"engine/fast/rpm=100"}, Values(second, second.datasets[1]));
  EXPECT_FALSE(second.datasets[0].hasTime);
}

TEST_P(DlfReader, RestartBeforeAnyDatasetLeavesAnEmptySegment) {
  Start(GetParam(), 1, kEngineJob);
  Start(GetParam(), 1, kEngineJob);
  SetValue<uint16_t>(job_, 0, 5);
  Write(0);

  const DlfContent content = Read();
  EXPECT_EQ("", Problems(content));
  ASSERT_EQ(2u, content.segments.size());
  EXPECT_EQ(0u, content.segments[0].datasets.size());
  ASSERT_EQ(1u, content.segments[1].datasets.size());
  EXPECT_EQ(std::vector<std::string>{"engine/fast/rpm=5"},
            Values(content.segments[1], content.segments[1].datasets[0]));
}

// Earlier versions appended a restart's csv title line directly after the last
// dataset; such files still read as one segment per title.
TEST(DlfReaderCsv, TitleGluedByEarlierVersionsStartsASegment) {
  const DlfContent content = ReadDlf("a > b > x [u];\r\n7;a > b > y [v];a > b > z [w];\r\n8;9;");
  EXPECT_EQ("", Problems(content));
  ASSERT_EQ(2u, content.segments.size());
  ASSERT_EQ(1u, content.segments[0].datasets.size());
  EXPECT_EQ(std::vector<std::string>{"a/b/x=7"}, Values(content.segments[0], content.segments[0].datasets[0]));
  ASSERT_EQ(1u, content.segments[1].datasets.size());
  EXPECT_EQ((std::vector<std::string>{"a/b/y=8", "a/b/z=9"}),
            Values(content.segments[1], content.segments[1].datasets[0]));
}

TEST_P(DlfReader, DamagedRecordIsReportedAndTheFollowingOnesDecoded) {
  const LogFormat format = GetParam();
  Start(format, 0, kEngineJob);
  SetValue<uint16_t>(job_, 0, 1);
  Write(0);
  SetValue<uint16_t>(job_, 0, 2);
  const int64_t second = Write(0);
  SetValue<uint16_t>(job_, 0, 3);
  const int64_t third = Write(0);
  stream_.Close();
  // Binary: the record mark; ASCII: the ";" that ends the dataset.
  std::string bytes = test::ReadText(Path());
  bytes[static_cast<size_t>(!IsAsciiFormat(format) ? second : third - 1)] = 'X';
  test::WriteText(Path(), bytes);

  const DlfContent content = Read();
  EXPECT_FALSE(content.torn);
  ASSERT_EQ(1u, content.problems.size()) << Problems(content);
  EXPECT_EQ(static_cast<uint64_t>(second), content.problems[0].offset);
  ASSERT_EQ(1u, content.segments.size());
  const DlfSegment& segment = content.segments[0];
  ASSERT_EQ(2u, segment.datasets.size());
  EXPECT_EQ(std::vector<std::string>{"engine/fast/rpm=1"}, Values(segment, segment.datasets[0]));
  EXPECT_EQ(std::vector<std::string>{"engine/fast/rpm=3"}, Values(segment, segment.datasets[1]));
}

// What a decoder hands on, as text.
class Transcript : public DlfSink {
 public:
  void Header(const DlfSegment& header) override { text += "header " + std::to_string(header.offset) + "\n"; }
  void Columns(const DlfSegment& segment) override {
    segment_ = segment;
    text += "columns";
    for (const std::string& title : Titles(segment)) text += " " + title;
    text += "\n";
  }
  void Dataset(DlfDataset& dataset) override {
    text += "dataset " + std::to_string(dataset.offset) + " " + std::to_string(dataset.seconds);
    for (const std::string& value : Values(segment_, dataset)) text += " " + value;
    text += "\n";
  }
  void Problem(const DlfProblem& problem) override {
    text += "problem " + std::to_string(problem.offset) + (problem.torn ? " torn " : " ") + problem.text + "\n";
  }
  std::string text;

 private:
  DlfSegment segment_;
};

std::string Decoded(const std::string& bytes, size_t piece) {
  Transcript transcript;
  DlfDecoder decoder(transcript);
  for (size_t at = 0; at < bytes.size(); at += piece) decoder.Feed(std::string_view(bytes).substr(at, piece));
  decoder.Finish();
  return transcript.text;
}

// However the bytes arrive, the decoder finds the same: restarts, a damaged
// dataset and a torn tail included.
TEST_P(DlfReader, PiecesGiveWhatTheWholeFileGives) {
  const LogFormat format = GetParam();
  Start(format, 1, kEngineJob);
  WriteEngineDatasets();
  Start(format, 0, {kEngineJob[3], kEngineJob[0]});
  SetValue<float>(job_, 0, 3.5f);
  const int64_t damaged = Write(1);
  SetValue<uint16_t>(job_, 1, 100);
  const int64_t next = Write(0);
  const int64_t last = Write(1);
  stream_.Close();
  // Binary: the record mark; ASCII: the ";" that ends the dataset.
  std::string bytes = test::ReadText(Path());
  bytes[static_cast<size_t>(format >= LogFormat::kZ2eBinary ? damaged : next - 1)] = 'X';
  bytes.resize(static_cast<size_t>(last) + 5);

  const std::string whole = Decoded(bytes, bytes.size());
  EXPECT_NE(std::string::npos, whole.find("problem " + std::to_string(last) + " torn")) << whole;
  EXPECT_NE(std::string::npos, whole.find("problem " + std::to_string(damaged))) << whole;
  for (size_t piece : {1, 3, 17, 4096}) EXPECT_EQ(whole, Decoded(bytes, piece)) << "pieces of " << piece;
}

// While a file grows, its last ASCII dataset has no line end after it until
// the next one comes: decoded once whole, a torn one waited for.
TEST_P(DlfReader, WholeLastDatasetIsDecodedWithoutWaitingForTheNext) {
  const LogFormat format = GetParam();
  Start(format, 1, {kEngineJob[0], kEngineJob[2]});
  SetValue<uint16_t>(job_, 0, 1);
  Write(1);
  SetValue<uint16_t>(job_, 0, 2);
  const int64_t second = Write(1);
  const std::string bytes = test::ReadText(Path());

  Transcript transcript;
  DlfDecoder decoder(transcript);
  decoder.Feed(std::string_view(bytes).substr(0, bytes.size() - 3));
  decoder.DecodeWholeTail();
  EXPECT_EQ(std::string::npos, transcript.text.find("rpm=2")) << transcript.text;
  decoder.Feed(std::string_view(bytes).substr(bytes.size() - 3));
  decoder.DecodeWholeTail();
  EXPECT_NE(std::string::npos, transcript.text.find("dataset " + std::to_string(second))) << transcript.text;
  EXPECT_EQ(std::string::npos, transcript.text.find("problem")) << transcript.text;
  decoder.Finish();
  EXPECT_EQ(Decoded(bytes, bytes.size()), transcript.text);
}

std::string FormatName(const ::testing::TestParamInfo<LogFormat>& info) {
  static const char* const kNames[] = {"", "Std", "QV7", "Csv", "Z2E", "QV9"};
  return kNames[NumberOf(info.param)];
}

INSTANTIATE_TEST_SUITE_P(AllFormats, DlfReader,
                         ::testing::Values(LogFormat::kAsciiStd, LogFormat::kAsciiQv7, LogFormat::kAsciiCsv,
                                           LogFormat::kZ2eBinary, LogFormat::kQv9Binary),
                         FormatName);

using DlfRecordKinds = DlfReader;

// Every record kind of every format: the bytes the writer puts after the
// header for one UINT16 variable (datapool 0, list 0, variable 0, value 291),
// and what the reader makes of them. Time fields, which change from run to
// run, lie between head and tail.
TEST_F(DlfRecordKinds, WhatTheWriterEmitsIsWhatTheReaderDecodes) {
  struct Case {
    LogFormat format;
    uint8_t timestamp;
    std::string head;  // the dataset's first bytes
    std::string tail;  // its last bytes
    size_t length;     // its length, 0 where a time text varies in length
    int timeKind;      // 0 no time, 1 whole seconds, 2 milliseconds
  };
  const std::string untimedZ2e("\xB2\x07\x06\x00\x00\x00\x00\x00\x23\x01", 10);
  const std::string untimedQv9("\xB2\x07\x08\x00\x10\x00\x00\x00\x00\x00\x23\x01", 12);
  const Case kCases[] = {
      {LogFormat::kAsciiStd, 0, "\r\n[0x000000];rpm;291;", "", 21, 0},
      {LogFormat::kAsciiStd, 1, "\r\n", ";[0x000000];rpm;291;", 0, 2},
      {LogFormat::kAsciiQv7, 0, "\r\n$291;", "", 7, 0},
      {LogFormat::kAsciiQv7, 1, "\r\n$", ";291;", 0, 1},
      {LogFormat::kAsciiCsv, 0, "\r\n291;", "", 6, 0},
      {LogFormat::kAsciiCsv, 1, "\r\n", ";291;", 0, 2},
      // Mark 1970, length less 4, kind 0 (4 with seconds), id (variable, list), value.
      {LogFormat::kZ2eBinary, 0, untimedZ2e, "", 10, 0},
      {LogFormat::kZ2eBinary, 1, std::string("\xB2\x07\x0A\x00\x04\x00", 6), std::string("\x00\x00\x23\x01", 4), 14, 1},
      // Kind 16 (20 with seconds and milliseconds), id (variable, list, datapool, 0), value.
      {LogFormat::kQv9Binary, 0, untimedQv9, "", 12, 0},
      {LogFormat::kQv9Binary, 1, std::string("\xB2\x07\x0E\x00\x14\x00", 6), std::string("\x00\x00\x00\x00\x23\x01", 6),
       18, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(LogFormatWord(NumberOf(c.format))) + " time stamps " + std::to_string(c.timestamp));
    test::WriteText(Path(), "");
    Start(c.format, c.timestamp, {{"rpm", kDataTypeUint16, 2, 0, 0, 0}});
    SetValue<uint16_t>(job_, 0, 291);
    const int64_t start = Write(1);
    const std::string dataset = test::ReadText(Path()).substr(static_cast<size_t>(start));
    if (c.length != 0) {
      EXPECT_EQ(c.length, dataset.size());
    }
    EXPECT_EQ(c.head, dataset.substr(0, c.head.size()));
    EXPECT_EQ(c.tail, dataset.substr(dataset.size() - std::min(dataset.size(), c.tail.size())));

    const DlfContent content = Read();
    EXPECT_EQ("", Problems(content));
    ASSERT_EQ(1u, content.segments.size());
    const DlfSegment& segment = content.segments[0];
    ASSERT_EQ(1u, segment.datasets.size());
    const DlfDataset& decoded = segment.datasets[0];
    EXPECT_EQ(std::vector<std::string>{"engine/fast/rpm=291"}, Values(segment, decoded));
    EXPECT_EQ(static_cast<uint64_t>(start), decoded.offset);
    EXPECT_EQ(c.timeKind != 0, decoded.hasTime);
    // Whole seconds only (QV7, Z2E) or with milliseconds.
    EXPECT_EQ(c.timeKind == 2, decoded.milliseconds >= 0);
  }
}

using DlfAmbiguity = DlfReader;

// Layouts that a format cannot tell apart: decoded as far as they can be, the
// rest reported.
TEST_F(DlfAmbiguity, ReadsWhatItCanAndSaysWhatItCannot) {
  struct Case {
    const char* name;
    LogFormat format;
    std::vector<test::VariableDescription> variables;
    std::vector<std::string> values;
    const char* problem;  // nullptr: none
  } cases[] = {
      // Z2E ids hold no datapool index: engine/fast/rpm and cabin/air/fan share
      // 0x0000. The second entry with it follows engine/fast/gear, which rpm
      // precedes in the header: it can only be fan.
      {"shared id",
       LogFormat::kZ2eBinary,
       {kEngineJob[0], kEngineJob[1], kFan},
       {"engine/fast/gear=-3", "cabin/air/fan=7"},
       "belongs to engine/fast/rpm, cabin/air/fan"},
      {"shared id, QV9",
       LogFormat::kQv9Binary,
       {kEngineJob[0], kEngineJob[1], kFan},
       {"engine/fast/rpm=1200", "engine/fast/gear=-3", "cabin/air/fan=7"},
       nullptr},
      // The STRING value could end anywhere up to the record's end: its bytes
      // and the next entry contain no zero byte.
      {"string",
       LogFormat::kZ2eBinary,
       {kEngineJob[0], kEngineJob[2], kEngineJob[6]},
       {"engine/fast/rpm=1200"},
       "the STRING value of engine/slow/label carries no length"},
      {"string, QV9",
       LogFormat::kQv9Binary,
       {kEngineJob[0], kEngineJob[2], kEngineJob[6]},
       {"engine/fast/rpm=1200", "engine/slow/label=a;b", "engine/slow/count=16843009"},
       nullptr},
      // Text values holding the separator.
      {"string, Std",
       LogFormat::kAsciiStd,
       {kEngineJob[0], kEngineJob[2], kEngineJob[6]},
       {"engine/fast/rpm=1200", "engine/slow/label=a;b", "engine/slow/count=16843009"},
       nullptr},
      {"string, QV7",
       LogFormat::kAsciiQv7,
       {kEngineJob[0], kEngineJob[2], kEngineJob[6]},
       {"engine/fast/rpm=1200", "engine/slow/label=a;b", "engine/slow/count=16843009"},
       nullptr},
      // QV7 columns follow the job order, the header only the order within a
      // datapool: the values must settle the order.
      {"datapools, QV7",
       LogFormat::kAsciiQv7,
       {kEngineJob[0], kFan},
       {"column 1=1200", "column 2=7"},
       "columns are not attributed"},
      {"datapools, QV7, settled by the values",
       LogFormat::kAsciiQv7,
       {kFan, kEngineJob[3], kEngineJob[1]},
       {"cabin/air/fan=7", "engine/slow/temp=21.5", "engine/fast/gear=-3"},
       nullptr},
      {"datapools, csv",
       LogFormat::kAsciiCsv,
       {kFan, kEngineJob[0]},
       {"cabin/air/fan=7", "engine/fast/rpm=1200"},
       nullptr},
      // csv columns carry no type, but only one column can hold the text when
      // the others hold numbers.
      {"string, csv",
       LogFormat::kAsciiCsv,
       {kEngineJob[0], kEngineJob[2], kEngineJob[6]},
       {"engine/fast/rpm=1200", "engine/slow/label=a;b", "engine/slow/count=16843009"},
       nullptr},
      // Two text columns: the surplus ";" may belong to either.
      {"two strings, QV7",
       LogFormat::kAsciiQv7,
       {kEngineJob[2], kEngineJob[0], {"name", kDataTypeString, 16, 0, 1, 5}},
       {},
       "does not tell which text value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stream_.Close();
    test::WriteText(Path(), "");
    Start(c.format, 0, c.variables);
    for (uint32_t i = 0; i < job_.variables.size(); ++i) {
      SampleCondition& v = job_.variables[i];
      if (v.name == "rpm") SetValue<uint16_t>(job_, i, 1200);
      if (v.name == "gear") SetValue<int8_t>(job_, i, -3);
      if (v.name == "temp") SetValue<float>(job_, i, 21.5f);
      if (v.name == "fan") SetValue<uint16_t>(job_, i, 7);
      if (v.name == "label" || v.name == "name") SetText(job_, i, "a;b");
      if (v.name == "count") SetValue<uint32_t>(job_, i, 0x01010101);
    }
    Write(1);
    const DlfContent content = Read();
    ASSERT_EQ(1u, content.segments.size());
    const DlfSegment& segment = content.segments[0];
    ASSERT_EQ(c.values.empty() ? 0u : 1u, segment.datasets.size()) << Problems(content);
    if (!c.values.empty()) {
      EXPECT_EQ(c.values, Values(segment, segment.datasets[0]));
    }
    if (c.problem == nullptr) {
      EXPECT_EQ("", Problems(content));
    } else {
      ASSERT_FALSE(content.problems.empty());
      for (const DlfProblem& p : content.problems) EXPECT_NE(std::string::npos, p.text.find(c.problem)) << p.text;
    }
  }
}

// Crafted files whose decoding once took time growing with the cube of their
// length (or memory with the square of the header): each is decoded, with its
// problems reported.
TEST(DlfCraftedInput, LongAmbiguitiesAreDecodedInOnePass) {
  auto header = [](int format, const std::string& variables) {
    return "\r\nLOGFILE_HEADER\r\nLogFile;x\r\nLogFileFormat;" + std::to_string(format) +
           "\r\nComment;\r\nMaxSize;0\r\nDate+Time;\r\nFileInfo:\r\nTimestamp;0\r\n" + variables + "DATASTART\r\n";
  };
  // A record of 60,000 bytes of STRING entries of one id, no zero byte.
  std::string record = {'\x00', '\x00'};
  for (size_t i = 0; record.size() < 60000; ++i) record += i % 3 == 0 ? std::string("\x01\x00", 2) : "a";
  const std::string z2e = header(4, "DP :00;d\r\nLst:00;l\r\nVar:01;s;Type:STRING;Size:60000;Unit:\r\n") +
                          std::string("\xb2\x07", 2) + char(record.size() & 0xFF) + char(record.size() >> 8) + record;
  // An Std entry with an id of 20,000 hexadecimal digits.
  const std::string std = header(1, "DP :00;d\r\nLst:00;l\r\nVar:00;v;Type:UINT8;Size:1;Unit:\r\n") + "\r\n[0x" +
                          std::string(20000, '0') + "];v;1;";
  // A QV7 header with 60,000 variables over two datapools, and one dataset.
  std::string variables;
  for (int pool = 0; pool < 2; ++pool) {
    variables += "DP :0" + std::to_string(pool) + ";p\r\nLst:00;l\r\n";
    for (int v = 0; v < 30000; ++v) variables += "Var:" + std::to_string(v) + ";v;Type:UINT8;Size:1;Unit:\r\n";
  }
  std::string row = "\r\n$";
  for (int i = 0; i < 60000; ++i) row += "1;";
  const std::string qv7 = header(2, variables) + row;

  for (const std::string* file : {&z2e, &std, &qv7}) {
    const DlfContent content = ReadDlf(*file);
    ASSERT_EQ(1u, content.segments.size());
    EXPECT_FALSE(content.problems.empty());
  }
}

}  // namespace
}  // namespace kmard
