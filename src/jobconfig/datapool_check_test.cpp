/*
 * Tests ms32_CheckDatapoolValues against real folders and files under a temporary base path, then
 * the list name and name validity helpers. SetUp builds the datapools, list files, a socket and
 * the log file before each test. A lambda returns the base path, or a refusal status, the way the
 * data service would, and counts every request. Parameterised cases compare the returned status
 * with the single line the check must log; the remaining tests cover failed base path requests, a
 * null reference and name rules.
 */
#include "jobconfig/datapool_check.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/file_tests.h"
#include "common/logger.h"
#include "testutil/temp_dir.h"

namespace kmard {
namespace {

using test::ReadText;
using test::WriteText;

VarReference Reference(const char* pool, const char* list, const char* variable) {
  // Zeroed first, as the header asks, so every name buffer stays terminated after the copied text.
  VarReference reference{};
  strcpy(reference.datapoolName, pool);
  strcpy(reference.listName, list);
  strcpy(reference.variableName, variable);
  return reference;
}

// A datapool base path with:
//   vehicle/ (initialised) with dyn.dpl, a list named by a socket, and a folder named like a list
//   bare/ (list file, no marker)   empty/ (marker only)
// and the diagnostic log in a file of its own.
class DatapoolCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = root_ + "/base";
    // The empty suffix creates the base itself first; mkdir makes no parents, so this order is
    // needed.
    for (const char* folder : {"", "/vehicle", "/bare", "/empty", "/vehicle/folder.dpl"}) {
      ASSERT_EQ(0, mkdir((base_ + folder).c_str(), 0755));
    }
    // An empty marker is enough: only whether it exists is tested.
    WriteText(base_ + "/vehicle/vehicle.dpi", "");
    // The check matches raw substrings of lines, so "ratio" in the COMMENT line counts as a
    // variable.
    WriteText(base_ + "/vehicle/dyn.dpl",
              "NUMOFVARS=2\n[VARIABLE0]\nNAME=speed\nUNIT=km/h\n[VARIABLE1]\nNAME=gear\nCOMMENT=selected ratio\n");
    WriteText(base_ + "/bare/dyn.dpl", "NAME=speed\n");
    WriteText(base_ + "/empty/empty.dpi", "");
    // A socket exists but does not open as a file.
    const std::string socketPath = base_ + "/vehicle/socket.dpl";
    // Binding a Unix socket leaves a socket file at the path after close; it exists but fopen
    // refuses it, which drives the -5 case.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is short, so a long temporary path fails here rather than in bind.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    close(fd);
    ASSERT_TRUE(log_.OpenFile(root_ + "/kmard.log"));
  }
  void TearDown() override { log_.Close(); }

  // The base path as the data service would answer it.
  BasePathRequest Service(const std::string& path, int32_t status = 0) {
    // Each call counts a request and checks the capacity the check asks with; a non-zero status is
    // returned without filling the buffer.
    return [path, status, this](char* buffer, uint32_t capacity) {
      ++requests_;
      EXPECT_EQ(512u, capacity);
      if (status != 0) return status;
      snprintf(buffer, capacity, "%s", path.c_str());
      return 0;
    };
  }

  std::string Log() const { return ReadText(root_ + "/kmard.log"); }

  test::TempDir temp_;
  // Declared after temp_, so temp_ is already constructed when its path is taken.
  std::string root_ = temp_.path();
  std::string base_;
  int requests_ = 0;
  Logger log_;
};

struct CheckCase {
  const char* name;
  const char* pool;
  const char* list;
  const char* variable;
  int32_t status;
  const char* logLine;  // "" for none
};

// Lets gtest print a case by its name.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class DatapoolCheckCases : public DatapoolCheck, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(DatapoolCheckCases, GivesItsStatusAndLogLine) {
  const CheckCase& c = GetParam();
  const VarReference reference = Reference(c.pool, c.list, c.variable);
  EXPECT_EQ(c.status, ms32_CheckDatapoolValues(&reference, Service(base_), log_));
  // Every case, whatever it returns, asks for the base path exactly once.
  EXPECT_EQ(1, requests_);
  const std::string log = Log();
  if (*c.logLine == '\0') {
    EXPECT_EQ("", log);
  } else {
    const std::string line = std::to_string(getpid()) + ": ms32_CheckDatapoolValues: " + c.logLine + "\n";
    // The log must end with the expected line and hold a single line feed, so exactly one line was
    // written.
    EXPECT_TRUE(log.size() > line.size() && log.compare(log.size() - line.size(), line.size(), line) == 0 &&
                log.find('\n') == log.size() - 1)
        << log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, DatapoolCheckCases,
    ::testing::Values(
        CheckCase{"found", "vehicle", "dyn", "speed", 0, ""},
        CheckCase{"partOfLongerName", "vehicle", "dyn", "spe", 0, ""},
        CheckCase{"insideAnotherField", "vehicle", "dyn", "ratio", 0, ""},
        CheckCase{"notInList", "vehicle", "dyn", "rpm", -1, "Variable doesn't exist"},
        CheckCase{"caseSensitive", "vehicle", "dyn", "Speed", -1, "Variable doesn't exist"},
        CheckCase{"noPoolFolder", "cabin", "dyn", "speed", -10, "Datapool doesn't exists"},
        CheckCase{"poolIsAFile", "vehicle/vehicle.dpi", "dyn", "speed", -10, "Datapool doesn't exists"},
        CheckCase{"notInitialisedThoughListExists", "bare", "dyn", "speed", -10, "Datapool isn't initialized"},
        CheckCase{"noListFile", "vehicle", "info", "speed", -10, "specified List doesn't exist"},
        CheckCase{"extensionNotDoubled", "vehicle", "dyn.dpl", "speed", -10, "specified List doesn't exist"},
        CheckCase{"initialisedWithoutLists", "empty", "dyn", "speed", -10, "specified List doesn't exist"},
        CheckCase{"listDoesNotOpen", "vehicle", "socket", "speed", -5, "Can not open the variable list file"},
        CheckCase{"listIsAFolder", "vehicle", "folder", "speed", -1, "Variable doesn't exist"}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

TEST_F(DatapoolCheck, BasePathFailuresComeFirst) {
  const VarReference reference = Reference("vehicle", "dyn", "speed");
  // A refused request passes its status through and adds no line of its own.
  EXPECT_EQ(-8, ms32_CheckDatapoolValues(&reference, Service(base_, -8), log_));
  EXPECT_EQ(-9, ms32_CheckDatapoolValues(&reference, Service(base_, -9), log_));
  EXPECT_EQ("", Log());

  const std::string illegal = std::to_string(getpid()) + ": ms32_CheckDatapoolValues: Illegal BasePath\n";
  // A base path naming a file is not a folder, so the check refuses it.
  EXPECT_EQ(-10, ms32_CheckDatapoolValues(&reference, Service(base_ + "/vehicle/dyn.dpl"), log_));
  // The bus's error text taken as a path, when the data service is not there.
  EXPECT_EQ(-10, ms32_CheckDatapoolValues(&reference, Service("The name kyr.vel.rumbad was not provided"), log_));
  const std::string log = Log();
  const size_t first = log.find(illegal);
  ASSERT_NE(std::string::npos, first) << log;
  EXPECT_NE(std::string::npos, log.find(illegal, first + 1)) << log;

  // A null reference is refused before any request is made.
  EXPECT_EQ(-10, ms32_CheckDatapoolValues(nullptr, Service(base_), log_));
  EXPECT_NE(std::string::npos, Log().find(std::to_string(getpid()) + ": ms32_CheckDatapoolValues: Null pointer\n"));
  // Two refused and two illegal base paths make four requests.
  EXPECT_EQ(4, requests_) << "no request without a reference";
}

TEST(VarNames, ListExtensionAndRefusedNames) {
  const struct {
    const char* given;
    const char* stored;
  } lists[] = {{"dyn", "dyn"}, {"dyn.dpl", "dyn"}, {"a.dplb", "a."}, {".dpl", ""}, {"dpl", "dpl"}};
  for (const auto& l : lists) {
    char name[256];
    strcpy(name, l.given);
    RemoveListExtension(name);
    EXPECT_STREQ(l.stored, name) << l.given;
  }
  for (const char* bad : {"a b", "a/b", "/", "a\rb", "a\n", " "}) {
    EXPECT_FALSE(IsValidDatapoolName(bad)) << bad;
    EXPECT_FALSE(IsValidListName(bad)) << bad;
    EXPECT_FALSE(IsValidVariableName(bad)) << bad;
  }
  EXPECT_FALSE(IsValidDatapoolName(".."));
  EXPECT_FALSE(IsValidVariableName(""));  // it would be found on every line of a list
  EXPECT_TRUE(IsValidListName(".."));     // stays inside its datapool folder as "...dpl"
  // Only ".." is refused among the dot names; "." and "..." pass.
  for (const char* good : {"vehicle", ".", "...", "a.b", "x-1_y"}) EXPECT_TRUE(IsValidDatapoolName(good)) << good;
}

}  // namespace
}  // namespace kmard
