// Links planted where the daemon or a job writes: at a job's log file, at its
// fetch file, above and at the working folder. None is followed; the planted
// name is refused with a log line (and an error answer where a caller asked),
// and the file or folder it points to stays as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/jobs_fixture.h"

namespace kmard::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLinkRefusal = "a symbolic link stands in its place (not followed)";

class PlantedLinks : public JobsOnBus {
 protected:
  void SetUp() override {
    JobsOnBus::SetUp();
    fs::create_directories(dir_ / "outside");
    WriteText(victim_, "victim\n");
  }
  // A link to the victim at path; a file there is moved aside first.
  void Plant(const std::string& path) {
    std::error_code ignored;
    fs::create_directories(fs::path(path).parent_path());
    fs::remove(path, ignored);
    fs::create_symlink(victim_, path);
  }
  const std::string victim_ = dir_ / "outside/victim";
};

TEST_F(PlantedLinks, AtTheLogFileAndTheFetchFileAreRefusedWithAnError) {
  Plant(Dlf("trip"));
  AddJob("trip", JobFile("trip", 3));
  ASSERT_EQ("OK", Activate("trip", 1)) << kmard_->LogText();
  // The job's first open refuses the link and says so once; it keeps sampling.
  ASSERT_TRUE(kmard_->WaitForLog("DLF file " + Dlf("trip") + ": open failed: " + kLinkRefusal));

  const std::string fetch = Dlf("trip") + "_tmp";
  struct {
    std::string at;
    const char* member;
    std::vector<BusArg> args;
    std::string logLine;
  } const cases[] = {
      {Dlf("trip"), "RequestDLF", {std::string("trip")}, "ms32_DBusDlfRequest: ERROR " + Dlf("trip") + ": "},
      {Dlf("trip"),
       "DeleteDLF",
       {std::string("trip"), uint32_t{1}},
       "ms32_DBusDlfDelete: ERROR " + Dlf("trip") + " not deleted: "},
      {fetch, "RequestDLF", {std::string("trip")}, "ms32_DBusDlfRequest: ERROR " + fetch + ": "},
      {fetch, "DeleteDLF", {std::string("trip"), uint32_t{0}}, "ms32_DBusDlfDelete: ERROR " + fetch + " not deleted: "},
      {fetch, "DeleteDLF", {std::string("trip"), uint32_t{1}}, "ms32_DBusDlfDelete: ERROR " + fetch + " not deleted: "},
  };
  for (const auto& c : cases) {
    const std::string label = c.at + " " + c.member;
    Plant(c.at);
    EXPECT_EQ("ERROR", CallJob("trip", c.member, c.args)) << label;
    EXPECT_TRUE(kmard_->WaitForLog(c.logLine + kLinkRefusal)) << label << "\n" << kmard_->LogText();
    EXPECT_TRUE(fs::is_symlink(c.at)) << label << ": the link is left for whoever planted it";
    EXPECT_EQ("victim\n", ReadText(victim_)) << label;
    fs::remove(c.at);
    // Without the link the job writes a file of its own again.
    EXPECT_TRUE(WaitForLines(Dlf("trip"), 2)) << label;
    EXPECT_FALSE(fs::is_symlink(Dlf("trip"))) << label;
  }
  ASSERT_EQ("OK", Activate("trip", 0));
  EXPECT_EQ("victim\n", ReadText(victim_));
}

// A job file that is there but does not open is no missing job: the start says
// so, and the daemon's log names the cause. (Root passes permission checks, so
// a link in the file's place stands for every file that does not open.)
TEST_F(PlantedLinks, AtAJobFileTheStartSaysTheFileDoesNotOpen) {
  WriteText(victim_, JobFile("trip", 3));
  Plant(dir_ / "dlc/trip.dlc");
  EXPECT_EQ("ERROR: ms32_StartDataLogger: Can't open data logger configuration", Activate("trip", 1));
  EXPECT_TRUE(kmard_->WaitForLog("job file " + dir_ / "dlc/trip.dlc" + ": " + kLinkRefusal)) << kmard_->LogText();
  EXPECT_EQ(JobFile("trip", 3), ReadText(victim_));
  // A job without a file is still told apart.
  EXPECT_EQ("ERROR: ms32_StartDataLogger: Error data logger configuration doesn't exist", Activate("none", 1));
}

// A link planted above the working folder, where others can write: neither the
// static start nor the shutdown empties the folder it leads to.
TEST(WorkingFolder, APlantedLinkAboveItLeadsNowhere) {
  PrivateBus bus;
  TempDir dir;
  fs::create_directories(dir / "outside/DLC");
  WriteText(dir / "outside/DLC/canary", "alive");
  fs::create_directories(dir / "shared");
  fs::permissions(dir / "shared", fs::perms::all | fs::perms::sticky_bit);
  fs::create_directory_symlink(dir / "outside", dir / "shared/x");
  fs::create_directories(dir / "static");
  KmardProcess kmard(bus, dir, {"DlcFolderTmp=" + (dir / "shared/x/DLC"), "StartUpConfiguration=TRUE"});
  ASSERT_TRUE(kmard.WaitForLog("Static dataloggers are corrupted")) << kmard.LogText();
  kmard.process().Signal(SIGTERM);
  EXPECT_EQ(0, kmard.process().Wait());
  const std::string refusal =
      "RemoveTree: refused to remove '" + (dir / "shared/x/DLC") +
      "': a symbolic link on the way that is not root's in a folder only root can write: " + (dir / "shared/x");
  const std::string log = kmard.LogText();
  size_t refusals = 0;
  for (size_t at = log.find(refusal); at != std::string::npos; at = log.find(refusal, at + 1)) ++refusals;
  EXPECT_EQ(2u, refusals) << "static start and shutdown\n" << log;
  EXPECT_EQ("alive", ReadText(dir / "outside/DLC/canary"));
}

// The log, the static jobs and the DLF files configured inside the working
// folder: reported at start as a configuration error, and kept by the
// shutdown's removal of the folder, which takes the rest.
TEST(WorkingFolder, ConfiguredFoldersInsideItAreReportedAndKept) {
  PrivateBus bus;
  TempDir dir;
  fs::create_directories(dir / "static");
  fs::create_directories(dir / "dlf");
  WriteText(dir / "static/canary", "alive");
  WriteText(dir / "dlf/canary", "alive");
  WriteText(dir / "old.dlc", "ACTIVE=0\n");
  KmardProcess kmard(bus, dir, {"DlcFolderTmp=" + dir.path()});
  ASSERT_TRUE(kmard.WaitUntilServing()) << kmard.LogText();
  for (const std::string& conflict :
       {"Log_File " + (dir / "kmard.log"), "DlcFolderStatic " + (dir / "static"), "DlfFolder " + (dir / "dlf")}) {
    EXPECT_NE(std::string::npos, kmard.LogText().find("kmard: configuration error: " + conflict +
                                                      " lies inside the working folder DlcFolderTmp " + dir.path() +
                                                      "; it is never removed with it"))
        << conflict;
  }
  kmard.process().Signal(SIGTERM);
  EXPECT_EQ(0, kmard.process().Wait());
  EXPECT_FALSE(fs::exists(dir / "old.dlc")) << "the working folder was emptied";
  EXPECT_EQ("alive", ReadText(dir / "static/canary"));
  EXPECT_EQ("alive", ReadText(dir / "dlf/canary"));
  EXPECT_NE(std::string::npos, kmard.LogText().find("kmard daemon started."));
}

}  // namespace
}  // namespace kmard::test
