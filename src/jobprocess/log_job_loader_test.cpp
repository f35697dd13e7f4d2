/*
 * Tests for LoadLogJob that write the job text kJobFile, or an edited copy of it, to a temporary
 * DLC file, load it into one LogJob with the test datapools' catalogue, and check the result. The
 * checks cover the definition fields, the resolved pool, list and variable indices, the zeroed
 * value and state buffers, and the value addresses inside the segments. They also check that every
 * failed load leaves the job without tables, that a load replaces the one before, and which
 * problems and positions a reporter is told. The replaced array allocator below lets one test see
 * how large a table the loader asked for.
 */
#include "jobprocess/log_job_loader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/data_types.h"
#include "common/operator_codes.h"
#include "jobprocess/test_datapools.h"
#include "testutil/temp_dir.h"
#include "testutil/text_edit.h"

// The loader allocates its tables with new (std::nothrow) T[n]. This binary
// routes that form through malloc and refuses requests above a bound while a
// test sets one, so that a table sized by a count alone is seen at once instead
// of costing gigabytes. Every array form of new and delete is replaced together:
// an array from the library's new[] must never reach the free() below.
namespace {
// Sizes above this make the nothrow array new return nullptr; SIZE_MAX means no bound, and the
// count test restores it when it ends.
size_t g_arrayBound = SIZE_MAX;
// Largest size asked of the nothrow array new since a test last reset it, refused requests
// included.
size_t g_largestArray = 0;
}  // namespace

// The size is recorded before the bound is checked, so a refused huge table still shows up; a
// zero-size request takes one byte so that it still gets a non-null pointer.
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  if (size > g_largestArray) g_largestArray = size;
  if (size > g_arrayBound) return nullptr;
  return malloc(size == 0 ? 1 : size);
}
// The throwing form has no bound: only a malloc failure throws bad_alloc.
void* operator new[](size_t size) {
  void* p = malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
// All array deletes free, since every array new above takes its memory from malloc.
void operator delete[](void* p) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }

namespace kmard {
namespace {

// The base text every test edits: "speed" is sampled twice with different hysteresis values,
// TIMESTAMP 257 shows that only the low byte is kept, and the master save section comes before the
// save section.
const std::string kJobFile =
    "[JOBOPTIONS]\n"
    "ACTIVE=0\n"
    "LFJNAME=trip\n"
    "LFFORMAT=2\n"
    "MEMSIZE=900\n"
    "BASIC_SAMPLE_TIME=100\n"
    "TIMESTAMP=257\n"
    "[FILEHEADER]\n"
    "COMMENT=test run\n"
    "[SAMPLECONDITIONS]\n"
    "NUMCONDITIONS=4\n"
    "[SAMPLECONDITION1]\nNAME=speed\nDATAPOOL=vehicle\nLIST=dyn\nSAVEHYSTERESIS=0\n"
    "[SAMPLECONDITION2]\nNAME=text\nDATAPOOL=vehicle\nLIST=dyn\nSAVEHYSTERESIS=1\n"
    "[SAMPLECONDITION3]\nNAME=temp\nDATAPOOL=cabin\nLIST=air\nSAVEHYSTERESIS=-2\n"
    "[SAMPLECONDITION4]\nNAME=speed\nDATAPOOL=vehicle\nLIST=dyn\nSAVEHYSTERESIS=3\n"
    "[MASTERSAVECONDITIONS]\n"
    "NUMMASTERSAVECONDITIONS=1\n"
    "[MASTERSAVECONDITION1]\nVARIABLENAME=u16\nDATAPOOL=vehicle\nLIST=dyn\nLOGIC===\nHYSTERESIS=3\n"
    "THRESHOLD=-4\nCONCATENATION=XOR\n"
    "[SAVECONDITIONS]\n"
    "LOG_MECHANISM=2\n"
    "TRIGGERTIME=1000\n"
    "NUMSAVECONDITIONS=2\n"
    "[SAVECONDITION1]\nVARIABLENAME=speed\nDATAPOOL=vehicle\nLIST=dyn\nLOGIC=>=\nHYSTERESIS=2\nTHRESHOLD=50\n"
    "CONCATENATION=AND\n"
    "[SAVECONDITION2]\nVARIABLENAME=s32\nDATAPOOL=vehicle\nLIST=dyn\nLOGIC=!=\nHYSTERESIS=0\nTHRESHOLD=7\n"
    "CONCATENATION=OR\n";

// text with from replaced by to; from must be there.
std::string Edited(const std::string& text, const std::string& from, const std::string& to) {
  // EXPECT rather than ASSERT: a missing from marks the test failed but lets the remaining cases
  // run.
  EXPECT_NE(std::string::npos, text.find(from)) << from;
  return test::Replaced(text, from, to);
}

// True only when all three definition tables have both a null pointer and size 0; the value and
// state tables are not looked at.
bool Empty(const LogJob& job) {
  return job.variables.data() == nullptr && job.saveConditions.data() == nullptr &&
         job.masterSaveConditions.data() == nullptr && job.variables.empty() && job.saveConditions.empty() &&
         job.masterSaveConditions.empty();
}

// A size of 0 gives true.
bool AllZero(const uint8_t* bytes, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

class Loader : public ::testing::Test {
 protected:
  // Loads text as the job start does: from the DLC file opened for appending and reading.
  int32_t Load(const std::string& text) {
    test::TempDir temp;
    const std::string path = temp / "job.dlc";
    test::WriteText(path, text);
    // The job start's open mode; the trailing 'e' is the glibc flag for close-on-exec.
    FILE* file = fopen(path.c_str(), "a+e");
    // The reference overload, which stops at the first problem and returns its status.
    const int32_t status = LoadLogJob(file, pools_.catalog, &job_);
    fclose(file);
    return status;
  }

  test::TestDatapools pools_;
  // One job for the whole test, so a second Load in the same test replaces what the first left.
  LogJob job_;  // each start loads into a job of its own
};

TEST_F(Loader, ReadsEveryKeyAndResolvesEveryName) {
  ASSERT_EQ(0, Load(kJobFile));
  EXPECT_EQ("trip", job_.name);
  EXPECT_EQ("test run", job_.comment);
  EXPECT_EQ(LogFormat::kAsciiQv7, job_.logFormat);
  EXPECT_EQ(900u, job_.maxSize);
  EXPECT_EQ(100u, job_.basicSampleTime);
  EXPECT_EQ(LogMechanism::kTimeAndCondition, job_.logMechanism);
  EXPECT_EQ(1000u, job_.triggerTime);
  EXPECT_EQ(1, job_.timestamp);  // the low byte of 257

  // The indices are looked up in the catalogue rather than written as numbers, so the expectations
  // follow the test datapools' layout.
  const int32_t vehicle = gs32_datapool_get_pool_index(pools_.catalog, "vehicle");
  const int32_t dyn = gs32_datapool_get_list_index(pools_.catalog, vehicle, "dyn");
  const int32_t cabin = gs32_datapool_get_pool_index(pools_.catalog, "cabin");
  ASSERT_EQ(4u, job_.variables.size());
  // var is the index within the list: "text" is variable 8 of vehicle/dyn and a 32-byte string;
  // cabin/air is list 0 of its datapool.
  struct Expected {
    const char* name;
    int32_t pool, list, var, hysteresis;
    uint32_t type, size;
  } expected[] = {
      {"speed", vehicle, dyn, 0, 0, kDataTypeUint8, 1},
      {"text", vehicle, dyn, 8, 1, kDataTypeString, 32},
      {"temp", cabin, 0, 0, -2, kDataTypeFloat32, 4},
      {"speed", vehicle, dyn, 0, 3, kDataTypeUint8, 1},
  };
  for (uint32_t i = 0; i < 4; ++i) {
    const SampleCondition& v = job_.variables[i];
    const Expected& e = expected[i];
    EXPECT_EQ(e.name, v.name);
    EXPECT_EQ(e.pool, v.datapoolIndex) << i;
    EXPECT_EQ(e.list, v.listIndex) << i;
    EXPECT_EQ(e.var, v.varIndex) << i;
    EXPECT_EQ(e.hysteresis, v.saveHysteresis) << i;
    EXPECT_EQ(e.type, v.typeId) << i;
    EXPECT_EQ(e.size, v.size) << i;
    // Each live value starts unchanged, with a buffer of exactly the variable's size that is all
    // zero.
    EXPECT_EQ(0, job_.values[i].changed);
    EXPECT_TRUE(AllZero(job_.values[i].value.get(), v.size)) << i;
  }
  // The same name twice gives two independent entries.
  EXPECT_NE(job_.values[0].value.get(), job_.values[3].value.get());
  // 32 is the size of "text", the largest variable in this job.
  EXPECT_GE(job_.sampleScratch.size(), 32u);

  ASSERT_EQ(1u, job_.masterSaveConditions.size());
  const SaveCondition& master = job_.masterSaveConditions[0];
  EXPECT_EQ("u16", master.name);
  // 2 and 5 (below) are the places of u16 and s32 in vehicle/dyn.
  EXPECT_EQ(2, master.varIndex);
  EXPECT_EQ(static_cast<uint32_t>(kLogicEqual), master.logicOperator);
  EXPECT_EQ(static_cast<uint32_t>(kConcatXor), master.concatOperator);
  EXPECT_EQ(3, master.hysteresis);
  EXPECT_EQ(-4, master.threshold);
  EXPECT_EQ(static_cast<uint32_t>(kDataTypeUint16), master.typeId);
  EXPECT_EQ(2u, master.size);

  ASSERT_EQ(2u, job_.saveConditions.size());
  const SaveCondition& first = job_.saveConditions[0];
  const SaveCondition& second = job_.saveConditions[1];
  EXPECT_EQ(static_cast<uint32_t>(kLogicGreaterEqual), first.logicOperator);
  EXPECT_EQ(static_cast<uint32_t>(kConcatAnd), first.concatOperator);
  EXPECT_EQ(50, first.threshold);
  EXPECT_EQ("s32", second.name);
  EXPECT_EQ(5, second.varIndex);
  EXPECT_EQ(static_cast<uint32_t>(kLogicNotEqual), second.logicOperator);
  EXPECT_EQ(static_cast<uint32_t>(kConcatOr), second.concatOperator);
  // Condition states, master first, also start at 0 with zeroed value buffers of their condition's
  // size.
  const ConditionState* states[] = {&job_.masterSaveStates[0], &job_.saveStates[0], &job_.saveStates[1]};
  const SaveCondition* conditions[] = {&master, &first, &second};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(0, states[i]->previousResult);
    EXPECT_TRUE(AllZero(states[i]->value.get(), conditions[i]->size));
  }
}

// Sampling and the conditions read through these addresses only: each shows
// what the segment holds at the variable's place.
TEST_F(Loader, ValueAddressesAreTheVariablesPlacesInTheirSegments) {
  ASSERT_EQ(0, Load(kJobFile));
  // Written after the load: the reads below only see these values if the addresses point into the
  // live segment.
  pools_.Set<uint8_t>("speed", 42);
  pools_.SetText("text", "hi");
  pools_.Set<uint16_t>("u16", 0x1234);
  pools_.Set<int32_t>("s32", -7);
  // zero gives both the type and the result when the source is null; memcpy reads without needing
  // the address to be aligned.
  auto read = [](const uint8_t* source, auto zero) {
    EXPECT_NE(nullptr, source);
    if (source != nullptr) memcpy(&zero, source, sizeof zero);
    return zero;
  };
  EXPECT_EQ(42, read(job_.variables[0].source, uint8_t{0}));
  EXPECT_EQ(42, read(job_.variables[3].source, uint8_t{0}));
  EXPECT_STREQ("hi", reinterpret_cast<const char*>(job_.variables[1].source));
  EXPECT_EQ(0x1234, read(job_.masterSaveConditions[0].source, uint16_t{0}));
  EXPECT_EQ(-7, read(job_.saveConditions[1].source, int32_t{0}));
  EXPECT_EQ(42, read(job_.saveConditions[0].source, uint8_t{0}));
  EXPECT_EQ(0.0f, read(job_.variables[2].source, 1.0f));  // cabin/air, never written
}

TEST_F(Loader, DefaultsAndEffectiveTriggerTime) {
  // mechanism is the number NumberOf gives; trigger is the effective trigger time, raised to
  // BASIC_SAMPLE_TIME (100) when it is lower or missing, as 10 becomes 100.
  struct Case {
    const char* what;
    std::string text;
    uint32_t mechanism, trigger;
  } cases[] = {
      {"no log mechanism", Edited(kJobFile, "LOG_MECHANISM=2\n", ""), 1, 1000},
      {"trigger below the sample time", Edited(kJobFile, "TRIGGERTIME=1000", "TRIGGERTIME=10"), 2, 100},
      {"mechanism 4 ignores the trigger",
       Edited(Edited(kJobFile, "TRIGGERTIME=1000\n", ""), "LOG_MECHANISM=2", "LOG_MECHANISM=4"), 4, 100},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(0, Load(c.text)) << c.what;
    EXPECT_EQ(c.mechanism, NumberOf(job_.logMechanism)) << c.what;
    EXPECT_EQ(c.trigger, job_.triggerTime) << c.what;
  }
  // Four edits in one file: no save count, a master count of 0, no comment, and a name of exactly
  // 256 characters, which is the longest allowed.
  const std::string bare = Edited(Edited(Edited(Edited(kJobFile, "NUMSAVECONDITIONS=2\n", ""),
                                                "NUMMASTERSAVECONDITIONS=1\n", "NUMMASTERSAVECONDITIONS=0\n"),
                                         "COMMENT=test run\n", ""),
                                  "LFJNAME=trip", "LFJNAME=" + std::string(256, 'n'));
  ASSERT_EQ(0, Load(bare));
  EXPECT_EQ(0u, job_.saveConditions.size());
  EXPECT_EQ(0u, job_.masterSaveConditions.size());
  EXPECT_EQ(nullptr, job_.saveConditions.data());
  EXPECT_EQ("", job_.comment);
  EXPECT_EQ(256u, job_.name.size());

  // A 300-character comment is cut to its first 256, not refused.
  ASSERT_EQ(0, Load(Edited(kJobFile, "COMMENT=test run", "COMMENT=" + std::string(300, 'c'))));
  EXPECT_EQ(std::string(256, 'c'), job_.comment);
}

TEST_F(Loader, RefusesWhatItCannotUseAndKeepsNoTable) {
  // from must occur in kJobFile; the status is the one the load must return.
  struct Case {
    const char* from;
    std::string to;
    int32_t status;
  } cases[] = {
      {"NUMCONDITIONS=4\n", "", -7},
      {"NUMCONDITIONS=4", "NUMCONDITIONS=0", -10},
      {"NUMCONDITIONS=4", "NUMCONDITIONS=4x", -7},
      {"NUMCONDITIONS=4", "NUMCONDITIONS=5", -7},
      {"NUMSAVECONDITIONS=2", "NUMSAVECONDITIONS=-1", -7},
      {"LFJNAME=trip", "LFJNAME=" + std::string(257, 'n'), -7},
      {"LFJNAME=trip\n", "", -7},
      {"LFFORMAT=2", "LFFORMAT=0", -7},
      {"LFFORMAT=2", "LFFORMAT=6", -7},
      {"MEMSIZE=900\n", "", -7},
      {"MEMSIZE=900", "MEMSIZE=9k", -7},
      {"BASIC_SAMPLE_TIME=100", "BASIC_SAMPLE_TIME=0", -7},
      {"TIMESTAMP=257\n", "", -7},
      {"LOG_MECHANISM=2", "LOG_MECHANISM=5", -7},
      {"TRIGGERTIME=1000", "TRIGGERTIME=0", -7},
      {"TRIGGERTIME=1000\n", "", -7},
      {"[SAMPLECONDITIONS]", "[SAMPLES]", -7},
      {"NAME=speed", "NAME=nothing", -7},
      {"DATAPOOL=cabin", "DATAPOOL=vehicle", -7},  // list "air" belongs to another datapool
      {"DATAPOOL=cabin", "DATAPOOL=nopool", -7},
      {"SAVEHYSTERESIS=3\n", "", -7},
      {"NAME=speed\nDATAPOOL=vehicle", "DATAPOOL=vehicle\nNAME=speed", -7},  // keys out of order
      {"LOGIC=>=", "LOGIC=>", -7},
      {"LOGIC=!=", "LOGIC=<>", -7},
      {"CONCATENATION=AND", "CONCATENATION=and", -7},
      {"CONCATENATION=XOR", "CONCATENATION=NOR", -7},
      {"VARIABLENAME=u16", "VARIABLENAME=u17", -7},
      {"THRESHOLD=50", "THRESHOLD=fifty", -7},
  };
  for (const Case& c : cases) {
    // A good load first, so each failure must also drop the tables that load left.
    ASSERT_EQ(0, Load(kJobFile));
    EXPECT_EQ(c.status, Load(Edited(kJobFile, c.from, c.to))) << c.from << " -> " << c.to;
    EXPECT_TRUE(Empty(job_)) << c.from << " -> " << c.to;
  }
}

TEST_F(Loader, CountsAboveTheBlocksOfTheFileCostNoTable) {
  // 1 MiB: a table of 30000000 entries of any element type would go past it, so a count trusted
  // before its blocks are counted would show up in g_largestArray.
  g_arrayBound = 1 << 20;
  g_largestArray = 0;
  const std::pair<const char*, std::string> counts[] = {
      {"NUMCONDITIONS=4", "NUMCONDITIONS=30000000"},
      {"NUMCONDITIONS=4", "NUMCONDITIONS=2147483647"},
      {"NUMSAVECONDITIONS=2", "NUMSAVECONDITIONS=30000000"},
      {"NUMMASTERSAVECONDITIONS=1", "NUMMASTERSAVECONDITIONS=30000000"},
      {"NUMCONDITIONS=4", "NUMCONDITIONS=5"},
  };
  for (const auto& [from, to] : counts) {
    EXPECT_EQ(-7, Load(Edited(kJobFile, from, to))) << to;
    EXPECT_TRUE(Empty(job_)) << to;
  }
  // No request reached the bound, refused ones included.
  EXPECT_LT(g_largestArray, size_t{1} << 20);
  // Every block the file holds is still read.
  EXPECT_EQ(0, Load(kJobFile));
  // Later tests allocate without a bound again.
  g_arrayBound = SIZE_MAX;
}

// A reporter that reads on: the problems in the order the loader meets them.
class Collected : public LoadReporter {
 public:
  // Always reading on, so the load walks the whole file.
  bool Report(const LoadProblem& problem) override {
    problems.push_back(problem);
    return true;
  }
  std::vector<LoadProblem> problems;
};

// The job start and kmardctl check run the same walk: a reporter that reads on
// is told every problem, each at the place it lies; the first one gives the
// result, which is the job start's.
TEST_F(Loader, AReporterThatReadsOnIsToldEveryProblem) {
  // An empty "before" text means the problem lies on no line (position -1), as for a missing key.
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> problems;  // text, the file's text just before its place
    int32_t status;
  } cases[] = {
      {Edited(Edited(kJobFile, "LFFORMAT=2", "LFFORMAT=9"), "LOGIC=!=", "LOGIC=<>"),
       {{"LFFORMAT=9: not a log file format (1 to 5)", "LFFORMAT=9\n"},
        {"LOGIC=<>: not a comparison (!=, ==, <=, >=)", "LOGIC=<>\n"}},
       -7},
      {Edited(Edited(kJobFile, "NUMCONDITIONS=4", "NUMCONDITIONS=0"), "MEMSIZE=900\n", ""),
       {{"NUMCONDITIONS=0: the job logs no variable", "NUMCONDITIONS=0\n"}, {"MEMSIZE is missing", ""}},
       -10},
      {Edited(kJobFile, "[SAMPLECONDITION4]\nNAME=speed\n", "[SAMPLECONDITION4]\n"),
       {{"no NAME line follows", "[SAMPLECONDITION4]\n"}},
       -7},
      {Edited(kJobFile, "NUMMASTERSAVECONDITIONS=1", "NUMMASTERSAVECONDITIONS=3"),
       {{"NUMMASTERSAVECONDITIONS=3: only 1 [MASTERSAVECONDITION] blocks follow [MASTERSAVECONDITIONS]",
         "NUMMASTERSAVECONDITIONS=3\n"}},
       -7},
      {Edited(kJobFile, "MEMSIZE=900", "MEMSIZE=0"),
       {{"MEMSIZE=0: the job logs nothing: no dataset fits a log file limit of 0 bytes", "MEMSIZE=0\n"}},
       0},
  };
  for (const Case& c : cases) {
    test::TempDir temp;
    const std::string path = temp / "job.dlc";
    test::WriteText(path, c.text);
    // Opened read-only here: the overload with a reporter takes the catalogue by pointer.
    FILE* file = fopen(path.c_str(), "re");
    Collected collected;
    // The second case returns -10 although a -7 problem (MEMSIZE missing) follows it: the first
    // problem met decides, and the counts are read before the job options.
    EXPECT_EQ(c.status, LoadLogJob(file, &pools_.catalog, &job_, collected)) << c.problems[0].first;
    fclose(file);
    ASSERT_EQ(c.problems.size(), collected.problems.size()) << c.problems[0].first;
    for (size_t i = 0; i < c.problems.size(); ++i) {
      const LoadProblem& problem = collected.problems[i];
      EXPECT_EQ(c.problems[i].first, problem.text);
      const std::string& before = c.problems[i].second;
      if (before.empty()) {
        EXPECT_EQ(-1, problem.position) << problem.text;
      } else {
        // The expected position is the offset just past the quoted text; for "LFFORMAT=9\n" that
        // is the start of the next line.
        EXPECT_EQ(static_cast<long>(c.text.find(before) + before.size()), problem.position) << problem.text;
      }
    }
    // The stop-at-first load must agree with the collecting one, including the warning-only case,
    // which loads with 0.
    EXPECT_EQ(c.status, Load(c.text)) << "the job start's load";
  }
}

// A load replaces what the job held: no table grows by the job loaded before.
TEST_F(Loader, LoadingAgainReplacesTheJobBefore) {
  ASSERT_EQ(0, Load(kJobFile));
  // Changed by hand, so only a new read of the file can bring back "test run".
  job_.comment = "from before";
  ASSERT_EQ(0, Load(kJobFile));
  EXPECT_EQ("test run", job_.comment);
  EXPECT_EQ(4u, job_.variables.size());
  EXPECT_EQ(2u, job_.saveConditions.size());
  EXPECT_EQ(1u, job_.masterSaveConditions.size());
}

TEST_F(Loader, SecondLoadReplacesTheFirst) {
  ASSERT_EQ(0, Load(kJobFile));
  // A mark in the first value buffer; the reload must give a freshly zeroed buffer, not the old
  // one.
  job_.values[0].value[0] = 9;
  const std::string other =
      Edited(Edited(Edited(kJobFile, "NUMCONDITIONS=4", "NUMCONDITIONS=1"), "LFJNAME=trip", "LFJNAME=other"),
             "[SAMPLECONDITION1]\nNAME=speed", "[SAMPLECONDITION1]\nNAME=s16");
  ASSERT_EQ(0, Load(other));
  EXPECT_EQ("other", job_.name);
  ASSERT_EQ(1u, job_.variables.size());
  EXPECT_EQ("s16", job_.variables[0].name);
  EXPECT_EQ(0, job_.values[0].value[0]);
  EXPECT_EQ(2u, job_.variables[0].size);
  // A job with only the 2-byte s16 needs no sample scratch at all.
  EXPECT_EQ(0u, job_.sampleScratch.size());
}

}  // namespace
}  // namespace kmard
