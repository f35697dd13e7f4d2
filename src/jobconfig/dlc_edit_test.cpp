/*
 * Drives the guarded edits on real files in a temporary folder and checks the bytes left behind.
 * Each case starts from a job created with the same options, then adds blocks, replaces keys or
 * sets ACTIVE and compares the file with the expected text. The guard cases rewrite the job file
 * before every call, so each call sees exactly the text under test, and several cases check that
 * no backup outlives an insertion. The failure text cases need no file: they map hand-built
 * results to the reasons DescribeFailure gives.
 */
#include "jobconfig/dlc_edit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/file_tests.h"
#include "jobconfig/dlc_path.h"
#include "testutil/temp_dir.h"
#include "testutil/text_edit.h"

namespace kmard {
namespace {

using test::ReadText;
using test::Replaced;
using test::Without;
using test::WriteText;

// Sample block key lines shared by several cases; SAVEHYSTERESIS goes through the unsigned
// overload.
const std::vector<std::string> kSampleLines = {KeyLine("NAME", "speed"), KeyLine("DATAPOOL", "vehicle"),
                                               KeyLine("LIST", "dyn"), KeyLine("SAVEHYSTERESIS", 0u)};

// Key lines of a master save or save condition; hysteresis and threshold pass through the unsigned
// overload, so values of 2^31 and above would be written negative.
std::vector<std::string> ConditionLines(const char* variable, const char* logic, uint32_t hysteresis,
                                        uint32_t threshold, const char* concatenation) {
  return {KeyLine("VARIABLENAME", variable),
          KeyLine("DATAPOOL", "vehicle"),
          KeyLine("LIST", "dyn"),
          KeyLine("LOGIC", logic),
          KeyLine("HYSTERESIS", hysteresis),
          KeyLine("THRESHOLD", threshold),
          KeyLine("CONCATENATION", concatenation)};
}

class DlcEdit : public ::testing::Test {
 protected:
  // Each case gets a job "trip" in its own temporary folder; fresh_ keeps its 17 lines as created,
  // the base every case edits and compares against.
  void SetUp() override {
    ASSERT_TRUE(CreateJobFile(folder_, JobOptions{"trip", 2, 900, 1, "test", 100}).ok());
    path_ = DlcPathOf(folder_, "trip");
    fresh_ = ReadText(path_);
  }

  // True when anything, file or folder, stands at the backup path.
  bool BackupLeft() const { return ms32_PathExists(DlcBackupPathOf(path_).c_str()) == 1; }

  test::TempDir temp_;
  std::string folder_ = temp_.path();
  std::string path_;
  std::string fresh_;
  Logger log_;
};

TEST_F(DlcEdit, BlocksLandInTheirSectionsWithConsecutiveNumbers) {
  ASSERT_TRUE(AddConditionBlock(log_, folder_, "trip", kSampleConditionBlock, kSampleLines).ok());
  auto second = AddConditionBlock(
      log_, folder_, "trip", kSampleConditionBlock,
      {KeyLine("NAME", "rpm"), KeyLine("DATAPOOL", "engine"), KeyLine("LIST", "main"), KeyLine("SAVEHYSTERESIS", 5u)});
  ASSERT_TRUE(second.ok());
  // The second sample block gets the stored count 1 plus one.
  EXPECT_EQ(second.number, 2);
  ASSERT_TRUE(
      AddConditionBlock(log_, folder_, "trip", kSaveConditionBlock, ConditionLines("speed", ">=", 2, 50, "AND")).ok());
  // A master save condition added after a save condition still goes before [SAVECONDITIONS].
  ASSERT_TRUE(
      AddConditionBlock(log_, folder_, "trip", kMasterSaveConditionBlock, ConditionLines("rpm", "!=", 0, 0, "OR"))
          .ok());
  auto save = AddConditionBlock(log_, folder_, "trip", kSaveConditionBlock, ConditionLines("rpm", "<=", 1, 7, "XOR"));
  ASSERT_TRUE(save.ok());
  // Save blocks count on their own key: this is the second save block, while the master block in
  // between was numbered 1.
  EXPECT_EQ(save.number, 2);
  // TRIGGERTIME lies in the save section ahead of the blocks; only its line changes.
  ASSERT_TRUE(SetJobOption(log_, folder_, "trip", "TRIGGERTIME", 1000).ok());

  // Sample blocks sit before [MASTERSAVECONDITIONS], the master block before [SAVECONDITIONS],
  // save blocks at the end, and every count matches its blocks.
  EXPECT_EQ(ReadText(path_),
            "[JOBOPTIONS]\nACTIVE=0\nLFJNAME=trip\nLFFORMAT=2\nMEMSIZE=900\nBASIC_SAMPLE_TIME=100\nTIMESTAMP=1\n"
            "[FILEHEADER]\nCOMMENT=test\n"
            "[SAMPLECONDITIONS]\nNUMCONDITIONS=2\n"
            "[SAMPLECONDITION1]\nNAME=speed\nDATAPOOL=vehicle\nLIST=dyn\nSAVEHYSTERESIS=0\n"
            "[SAMPLECONDITION2]\nNAME=rpm\nDATAPOOL=engine\nLIST=main\nSAVEHYSTERESIS=5\n"
            "[MASTERSAVECONDITIONS]\nNUMMASTERSAVECONDITIONS=1\n"
            "[MASTERSAVECONDITION1]\nVARIABLENAME=rpm\nDATAPOOL=vehicle\nLIST=dyn\nLOGIC=!=\nHYSTERESIS=0\n"
            "THRESHOLD=0\nCONCATENATION=OR\n"
            "[SAVECONDITIONS]\nLOG_MECHANISM=1\nTRIGGERTIME=1000\nNUMSAVECONDITIONS=2\n"
            "[SAVECONDITION1]\nVARIABLENAME=speed\nDATAPOOL=vehicle\nLIST=dyn\nLOGIC=>=\nHYSTERESIS=2\n"
            "THRESHOLD=50\nCONCATENATION=AND\n"
            "[SAVECONDITION2]\nVARIABLENAME=rpm\nDATAPOOL=vehicle\nLIST=dyn\nLOGIC=<=\nHYSTERESIS=1\n"
            "THRESHOLD=7\nCONCATENATION=XOR\n");
  // Each insertion renamed its backup over the job file, so none is left.
  EXPECT_FALSE(BackupLeft());
}

TEST_F(DlcEdit, InsertionWithoutItsAnchorChangesNothing) {
  const struct {
    const BlockKind* kind;
    const char* anchor;
    std::vector<std::string> lines;
  } cases[] = {
      {&kSampleConditionBlock, "[MASTERSAVECONDITIONS]", kSampleLines},
      {&kMasterSaveConditionBlock, "[SAVECONDITIONS]", ConditionLines("speed", "==", 0, 1, "AND")},
  };
  for (const auto& c : cases) {
    const std::string text = Without(fresh_, c.anchor);
    WriteText(path_, text);
    // The anchor is looked for only after the backup has been opened, so this also shows the
    // backup is removed on the kNoAnchor way out.
    DlcResult result = AddConditionBlock(log_, folder_, "trip", *c.kind, c.lines);
    EXPECT_EQ(result.status, DlcStatus::kNoAnchor) << c.anchor;
    // A refused placement writes nothing: the file keeps the text written just before.
    EXPECT_EQ(ReadText(path_), text) << c.anchor;
    EXPECT_FALSE(BackupLeft()) << c.anchor;
    DlcFailure failure = DescribeFailure(result, c.kind);
    EXPECT_EQ(failure.reason, c.kind->placementFailure);
    // The kind's own placement reason is answered but kept out of the diagnostic log.
    EXPECT_FALSE(failure.logged);
  }
}

// The edit guard of every write way: the job file as the guard finds it, and
// the outcome. A refused edit leaves the file byte-identical and no backup.
TEST_F(DlcEdit, GuardRefusesInItsOrder) {
  using Edit = std::function<DlcResult(const std::string& job)>;
  const struct {
    const char* name;
    const char* countKey;  // nullptr: the edit reads no count
    Edit edit;
  } ways[] = {
      {"key replacement", nullptr,
       [&](const std::string& job) { return SetJobOption(log_, folder_, job, "TRIGGERTIME", 5); }},
      {"sample insertion", "NUMCONDITIONS",
       [&](const std::string& job) {
         return AddConditionBlock(log_, folder_, job, kSampleConditionBlock, kSampleLines);
       }},
      {"master insertion", "NUMMASTERSAVECONDITIONS",
       [&](const std::string& job) {
         return AddConditionBlock(log_, folder_, job, kMasterSaveConditionBlock,
                                  ConditionLines("v", "==", 0, 0, "AND"));
       }},
      {"save appending", "NUMSAVECONDITIONS",
       [&](const std::string& job) {
         return AddConditionBlock(log_, folder_, job, kSaveConditionBlock, ConditionLines("v", "==", 0, 0, "AND"));
       }},
  };
  for (const auto& way : ways) {
    // noCount stands for a file whose count key is missing; key replacement reads no count, so for
    // it the fresh text serves and the edit passes.
    const std::string noCount = way.countKey != nullptr ? Without(fresh_, std::string(way.countKey) + "=0") : fresh_;
    // The guard reads ACTIVE before the count, so a file with both faults gives kActive; a
    // negative ACTIVE is refused too, and "yes" reads as 0 and passes.
    const struct {
      const char* what;
      std::string text;
      DlcStatus status;
      int32_t active;
    } files[] = {
        {"ACTIVE missing", Without(fresh_, "ACTIVE=0"), DlcStatus::kCorrupted, 0},
        {"ACTIVE 1", Replaced(fresh_, "ACTIVE=0", "ACTIVE=1"), DlcStatus::kActive, 1},
        {"ACTIVE -3", Replaced(fresh_, "ACTIVE=0", "ACTIVE=-3"), DlcStatus::kActive, -3},
        {"ACTIVE 1 before a missing count", Replaced(noCount, "ACTIVE=0", "ACTIVE=1"), DlcStatus::kActive, 1},
        {"count missing", noCount, way.countKey != nullptr ? DlcStatus::kCorrupted : DlcStatus::kOk, 0},
        {"ACTIVE not a number", Replaced(fresh_, "ACTIVE=0", "ACTIVE=yes"), DlcStatus::kOk, 0},
    };
    for (const auto& file : files) {
      // Each case writes its own text first, since an accepted edit rewrites the file the next
      // case would otherwise see.
      WriteText(path_, file.text);
      DlcResult result = way.edit("trip");
      EXPECT_EQ(result.status, file.status) << way.name << ", " << file.what;
      if (file.status == DlcStatus::kActive) {
        EXPECT_EQ(result.active, file.active) << way.name << ", " << file.what;
      }
      // Only refused edits must leave the file byte-identical; an accepted one has changed it.
      if (file.status != DlcStatus::kOk) {
        EXPECT_EQ(ReadText(path_), file.text) << way.name << ", " << file.what;
      }
      EXPECT_FALSE(BackupLeft()) << way.name << ", " << file.what;
    }
    // A job that does not exist is kNoFile for every edit, and none creates it.
    EXPECT_EQ(way.edit("nojob").status, DlcStatus::kNoFile) << way.name;
    EXPECT_EQ(ms32_PathExists(DlcPathOf(folder_, "nojob").c_str()), 0) << way.name;
  }
}

TEST_F(DlcEdit, InsertionRemovesAStaleBackupAndStopsWhenItCannotOpenOne) {
  const std::string backup = DlcBackupPathOf(path_);
  // A stale backup is taken over and then removed when the guard refuses with kActive.
  WriteText(backup, "left over\n");
  WriteText(path_, Replaced(fresh_, "ACTIVE=0", "ACTIVE=1"));
  EXPECT_EQ(AddConditionBlock(log_, folder_, "trip", kSampleConditionBlock, kSampleLines).status, DlcStatus::kActive);
  EXPECT_FALSE(BackupLeft());

  // The backup is opened before the guard reads the file.
  ASSERT_EQ(mkdir(backup.c_str(), 0755), 0);
  // A folder at the backup path cannot be opened for writing, so the call stops with
  // kCannotOpenBackup even though ACTIVE=1 would give kActive.
  DlcResult result = AddConditionBlock(log_, folder_, "trip", kSampleConditionBlock, kSampleLines);
  EXPECT_EQ(result.status, DlcStatus::kCannotOpenBackup);
  EXPECT_EQ(DescribeFailure(result, &kSampleConditionBlock).reason, "Can't open dlc backup file");
  // Nothing was written and the folder stays: only a backup that opened is removed.
  EXPECT_EQ(ReadText(path_), Replaced(fresh_, "ACTIVE=0", "ACTIVE=1"));
  EXPECT_EQ(ms32_IsDir(backup.c_str()), 1);
}

TEST_F(DlcEdit, AppendingKeepsTheBlockHeaderOnItsOwnLine) {
  // The fresh text minus its final line feed.
  WriteText(path_, fresh_.substr(0, fresh_.size() - 1));  // no line feed after the last line
  ASSERT_TRUE(
      AddConditionBlock(log_, folder_, "trip", kSaveConditionBlock, ConditionLines("v", ">=", 0, 3, "AND")).ok());
  // A line feed is put back before the header, and NUMSAVECONDITIONS rises from 0 to 1.
  EXPECT_EQ(ReadText(path_), Replaced(fresh_, "NUMSAVECONDITIONS=0", "NUMSAVECONDITIONS=1") +
                                 "[SAVECONDITION1]\nVARIABLENAME=v\nDATAPOOL=vehicle\nLIST=dyn\nLOGIC=>=\n"
                                 "HYSTERESIS=0\nTHRESHOLD=3\nCONCATENATION=AND\n");
}

TEST_F(DlcEdit, CreationNeverOverwritesAndMakesItsFolder) {
  // An existing job is refused with kExists and keeps its old bytes.
  EXPECT_EQ(CreateJobFile(folder_, JobOptions{"trip", 1, 1, 1, "other", 1}).status, DlcStatus::kExists);
  EXPECT_EQ(ReadText(path_), fresh_);

  ASSERT_EQ(mkdir(DlcPathOf(folder_, "dir").c_str(), 0755), 0);
  // A folder with the job file's name also counts as existing.
  EXPECT_EQ(CreateJobFile(folder_, JobOptions{"dir", 1, 1, 1, "", 1}).status, DlcStatus::kExists);

  const std::string nested = folder_ + "/a/b";
  // Both missing folders a and b are made, and the file gets the same 17 lines.
  ASSERT_TRUE(CreateJobFile(nested, JobOptions{"trip", 2, 900, 1, "test", 100}).ok());
  EXPECT_EQ(ReadText(DlcPathOf(nested, "trip")), fresh_);

  // A folder that cannot be made: its parent is a regular file.
  DlcResult result = CreateJobFile(path_ + "/sub", JobOptions{"x", 1, 1, 1, "", 1});
  // The folder cannot be made, so the retried creation fails too, and nothing stands at the path
  // to turn it into kExists.
  EXPECT_EQ(result.status, DlcStatus::kWriteFailed);
  EXPECT_EQ(DescribeFailure(result).reason, "Can't write dlc file");
}

// A file name holds at most 255 bytes: "<name>.dlc" fits up to 251 characters,
// its ".bak" up to 247; every way of writing works up to there.
TEST_F(DlcEdit, LongestJobNamesCanBeWritten) {
  // 251 characters plus ".dlc" make 255 bytes; key replacement, appending and the ACTIVE update
  // all work at that length.
  const std::string longest(251, 'n');
  ASSERT_TRUE(CreateJobFile(folder_, JobOptions{longest, 2, 900, 1, "test", 100}).ok());
  EXPECT_TRUE(SetJobOption(log_, folder_, longest, "TRIGGERTIME", 5).ok());
  EXPECT_TRUE(
      AddConditionBlock(log_, folder_, longest, kSaveConditionBlock, ConditionLines("v", "==", 0, 0, "AND")).ok());
  EXPECT_EQ(SetActiveFlag(log_, folder_, longest, 1), 0);

  // Insertion also writes the backup, so it is tried only with the shorter name.
  const std::string inserted(247, 'i');
  ASSERT_TRUE(CreateJobFile(folder_, JobOptions{inserted, 2, 900, 1, "test", 100}).ok());
  EXPECT_TRUE(AddConditionBlock(log_, folder_, inserted, kSampleConditionBlock, kSampleLines).ok());
}

TEST_F(DlcEdit, ActiveFlagIsSetWithoutGuard) {
  ASSERT_EQ(SetActiveFlag(log_, folder_, "trip", 1), 0);
  EXPECT_EQ(ReadText(path_), Replaced(fresh_, "ACTIVE=0", "ACTIVE=1"));
  // This call finds ACTIVE=1, which the guard would refuse, yet it succeeds; setting 0 gives back
  // the fresh bytes.
  ASSERT_EQ(SetActiveFlag(log_, folder_, "trip", 0), 0);
  EXPECT_EQ(ReadText(path_), fresh_);
  // A missing job returns -7.
  EXPECT_EQ(SetActiveFlag(log_, folder_, "nojob", 1), -7);
}

TEST(DlcFailureText, EachOutcomeHasItsReason) {
  // Builds a result with only status and active set; number stays 0.
  auto with = [](DlcStatus status, int32_t active = 0) {
    DlcResult r;
    r.status = status;
    r.active = active;
    return r;
  };
  // kNoFile ignores the kind; kCannotOpen uses the kind's open reason, which for sample blocks is
  // the missing-file text; save blocks have no placement reason, so kWriteFailed falls back to the
  // logged "Can't write dlc file". kActive appends the value and a space.
  const struct {
    DlcResult result;
    const BlockKind* kind;
    const char* reason;
    bool logged;
  } cases[] = {
      {with(DlcStatus::kExists), nullptr, "Error data logger configuration already exist", true},
      {with(DlcStatus::kNoFile), &kMasterSaveConditionBlock, "Error data logger configuration doesn't exist", true},
      {with(DlcStatus::kCannotOpen), nullptr, "Error data logger configuration doesn't exist", true},
      {with(DlcStatus::kCannotOpen), &kSampleConditionBlock, "Error data logger configuration doesn't exist", true},
      {with(DlcStatus::kCannotOpen), &kMasterSaveConditionBlock, "Can't open dlc file", true},
      {with(DlcStatus::kCorrupted), &kSaveConditionBlock, "Corrupted DLC file found", true},
      {with(DlcStatus::kActive, 1), nullptr, "Logger already initialized:1 ", true},
      {with(DlcStatus::kWriteFailed), &kSampleConditionBlock, "can't set variable to log", false},
      {with(DlcStatus::kWriteFailed), &kMasterSaveConditionBlock, "can't set master save condition", false},
      {with(DlcStatus::kWriteFailed), &kSaveConditionBlock, "Can't write dlc file", true},
  };
  for (const auto& c : cases) {
    DlcFailure failure = DescribeFailure(c.result, c.kind);
    EXPECT_EQ(failure.reason, c.reason);
    EXPECT_EQ(failure.logged, c.logged) << c.reason;
  }
}

}  // namespace
}  // namespace kmard
