// CreateLogJob, SetTimeTrigger and SetLogMechanism over a private bus: the job
// file they leave, and every refusal in the order of the checks.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <set>

#include "support/bus_client.h"
#include "support/kmard_process.h"
#include "testutil/text_edit.h"

namespace kmard::test {
namespace {

namespace fs = std::filesystem;

// One method call to the daemon: the member, its arguments and the exact reply text expected.
struct Call {
  const char* member;
  std::vector<BusArg> args;
  std::string answer;
};

// Builds the seventeen-line job file CreateLogJob writes, from the six values given as text.
// ACTIVE=0, LOG_MECHANISM=1, TRIGGERTIME=0 and the zero counts are fixed at creation.
std::string Layout(const std::string& name, const std::string& format, const std::string& memSize,
                   const std::string& sampleTime, const std::string& timestamp, const std::string& comment) {
  return "[JOBOPTIONS]\nACTIVE=0\nLFJNAME=" + name + "\nLFFORMAT=" + format + "\nMEMSIZE=" + memSize +
         "\nBASIC_SAMPLE_TIME=" + sampleTime + "\nTIMESTAMP=" + timestamp + "\n[FILEHEADER]\nCOMMENT=" + comment +
         "\n[SAMPLECONDITIONS]\nNUMCONDITIONS=0\n[MASTERSAVECONDITIONS]\nNUMMASTERSAVECONDITIONS=0\n"
         "[SAVECONDITIONS]\nLOG_MECHANISM=1\nTRIGGERTIME=0\nNUMSAVECONDITIONS=0\n";
}

// One daemon for the whole suite; every test uses job names of its own.
class DlcMethods : public testing::Test {
 protected:
  // The objects are held through static raw pointers because the suite hooks are static. One
  // daemon serves every test in the suite.
  static void SetUpTestSuite() {
    bus_ = new PrivateBus();
    dir_ = new TempDir();
    kmard_ = new KmardProcess(*bus_, *dir_);
    client_ = new BusClient(bus_->address());
  }
  // The client goes first. The daemon is then stopped and waited for before its folder and bus are
  // deleted.
  static void TearDownTestSuite() {
    delete client_;
    kmard_->process().Signal(SIGTERM);
    kmard_->process().Wait();
    delete kmard_;
    delete dir_;
    delete bus_;
  }
  // Every test first waits until the daemon serves, and logs its text if it never does.
  void SetUp() override { ASSERT_TRUE(kmard_->WaitUntilServing()) << kmard_->LogText(); }

  static std::string Folder() { return *dir_ / "dlc"; }
  // A job named "trip" is expected as trip.dlc in the suite's dlc folder.
  static std::string JobFile(const std::string& name) { return Folder() + "/" + name + ".dlc"; }

  // Maps each file path to its content, or is empty when the folder does not exist. Comparing two
  // snapshots proves that a refusal wrote nothing.
  static std::map<std::string, std::string> FolderContent() {
    std::map<std::string, std::string> files;
    if (fs::is_directory(Folder())) {
      for (const auto& entry : fs::directory_iterator(Folder())) files[entry.path()] = ReadText(entry.path());
    }
    return files;
  }

  // Each call gets its answer; an error answer is also logged, once.
  static void ExpectAnswers(const std::vector<Call>& calls) {
    for (const Call& call : calls) {
      const std::string logLine = " " + call.answer + "\n";
      const size_t before = Occurrences(kmard_->LogText(), logLine);
      EXPECT_EQ(client_->CallDaemon(call.member, call.args), call.answer) << call.member << " " << call.answer;
      if (call.answer.rfind("ERROR", 0) == 0) {
        EXPECT_EQ(Occurrences(kmard_->LogText(), logLine), before + 1) << call.answer;
      }
    }
  }

  // The argument order is name, format, memory size, timestamp, comment and sample time, matching
  // the job file lines in the test below.
  static std::string Create(const std::string& name, const std::string& comment = "test") {
    return client_->CallDaemon("CreateLogJob", {name, 2u, 900u, 1u, comment, 100u});
  }

  static PrivateBus* bus_;
  static TempDir* dir_;
  static KmardProcess* kmard_;
  static BusClient* client_;
};

PrivateBus* DlcMethods::bus_ = nullptr;
TempDir* DlcMethods::dir_ = nullptr;
KmardProcess* DlcMethods::kmard_ = nullptr;
BusClient* DlcMethods::client_ = nullptr;

// Each refusal's reply starts with the name of the function that refused it.
const std::string kCreateError = "ERROR: gs32_logger_create_job: ";
const std::string kTriggerError = "ERROR: gs32_logger_add_trigger_time: ";
const std::string kMechanismError = "ERROR: gs32_logger_set_log_mechanism: ";

TEST_F(DlcMethods, CreateLogJobWritesTheSeventeenLines) {
  ASSERT_EQ(Create("trip"), "OK");
  EXPECT_EQ(ReadText(JobFile("trip")),
            "[JOBOPTIONS]\nACTIVE=0\nLFJNAME=trip\nLFFORMAT=2\nMEMSIZE=900\nBASIC_SAMPLE_TIME=100\nTIMESTAMP=1\n"
            "[FILEHEADER]\nCOMMENT=test\n[SAMPLECONDITIONS]\nNUMCONDITIONS=0\n[MASTERSAVECONDITIONS]\n"
            "NUMMASTERSAVECONDITIONS=0\n[SAVECONDITIONS]\nLOG_MECHANISM=1\nTRIGGERTIME=0\nNUMSAVECONDITIONS=0\n");

  // The name with ".dlc" is the same job: refused while its file exists, which stays as it was.
  const std::string before = ReadText(JobFile("trip"));
  ExpectAnswers({{"CreateLogJob",
                  {"trip.dlc", 1u, 1u, 0u, "other", 1u},
                  kCreateError + "Error data logger configuration already exist"}});
  EXPECT_EQ(ReadText(JobFile("trip")), before);

  // The trailing ".dlc" is dropped from the name. The unsigned values are written as signed
  // 32-bit: 4294967295 becomes MEMSIZE=-1 and 2147483648 becomes TIMESTAMP=-2147483648. The
  // comment keeps its blank.
  ASSERT_EQ(client_->CallDaemon("CreateLogJob", {"ext.dlc", 5u, 4294967295u, 2147483648u, "a b", 1u}), "OK");
  EXPECT_EQ(ReadText(JobFile("ext")), Layout("ext", "5", "-1", "1", "-2147483648", "a b"));
  // The name is cut at ".dlc" wherever it occurs: "a.dlcb" becomes "a.", stored as "a..dlc". An
  // empty comment and a sample time of 1 are both accepted.
  ASSERT_EQ(client_->CallDaemon("CreateLogJob", {"a.dlcb", 1u, 0u, 0u, "", 1u}), "OK");
  EXPECT_EQ(ReadText(JobFile("a.")), Layout("a.", "1", "0", "1", "0", ""));
}

// Each refusal shows how far the checks got. For instance, {"j1", 0u, 900u} reports the format
// even though later arguments are missing, so the format is judged right after it is read.
// {"two\nlines", 0u} reports the sample time, so the sample time is checked before the comment's
// content. Names reject blanks, "..", slashes and newlines, while format 6 is refused where 5 was
// accepted above.
TEST_F(DlcMethods, CreateLogJobRefusesInTheOrderOfItsChecks) {
  const auto files = FolderContent();
  const std::string full = std::string(256, 'c');
  ExpectAnswers({
      {"CreateLogJob", {}, "ERROR: ms32_GetDBusStringValue: DBUS message has no arguments"},
      {"CreateLogJob", {7u}, "ERROR: ms32_GetDBusStringValue: Wrong argument type"},
      {"CreateLogJob", {std::string(256, 'n'), 2u}, "ERROR: ms32_GetDBusStringValue: String Value to large"},
      {"CreateLogJob", {"a b", 0u}, kCreateError + "Error logger job name invalid"},
      {"CreateLogJob", {"../x", 2u, 900u, 1u, "c", 100u}, kCreateError + "Error logger job name invalid"},
      {"CreateLogJob", {"x/.dlc", 2u, 900u, 1u, "c", 100u}, kCreateError + "Error logger job name invalid"},
      {"CreateLogJob", {"a\nb", 2u, 900u, 1u, "c", 100u}, kCreateError + "Error logger job name invalid"},
      // Nothing left after the name rule: it would be the hidden file ".dlc".
      {"CreateLogJob", {".dlc", 2u, 900u, 1u, "c", 100u}, kCreateError + "Error logger job name invalid"},
      {"CreateLogJob", {"j1"}, "ERROR: ms32_GetDBusU32Value: No more arguments available"},
      {"CreateLogJob", {"j1", int32_t{2}}, "ERROR: ms32_GetDBusU32Value: Wrong argument type"},
      {"CreateLogJob", {"j1", 0u, 900u}, kCreateError + "LogFileFormat invalid"},
      {"CreateLogJob", {"j1", 6u, 900u, 1u, "c", 0u}, kCreateError + "LogFileFormat invalid"},
      {"CreateLogJob", {"j1", 2u, 900u, 1u, "c"}, "ERROR: ms32_GetDBusU32Value: No more arguments available"},
      {"CreateLogJob", {"j1", 2u, 900u, 1u, 5u, 100u}, "ERROR: ms32_GetDBusStringValue: Wrong argument type"},
      {"CreateLogJob", {"j1", 2u, 900u, 1u, full, 0u}, "ERROR: ms32_GetDBusStringValue: String Value to large"},
      {"CreateLogJob", {"j1", 2u, 900u, 1u, "c", 0u}, kCreateError + "Basic sample interval to short"},
      {"CreateLogJob", {"j1", 2u, 900u, 1u, "two\nlines", 0u}, kCreateError + "Basic sample interval to short"},
      {"CreateLogJob", {"j1", 2u, 900u, 1u, "two\nlines", 100u}, kCreateError + "Comment invalid"},
      {"CreateLogJob", {"j1", 2u, 900u, 1u, "cr\r", 100u}, kCreateError + "Comment invalid"},
  });
  // A refused job leaves the folder exactly as the snapshot had it.
  EXPECT_EQ(FolderContent(), files) << "a refused job leaves no file";
  // "../x" would have put x.dlc beside the job folder, not in it.
  EXPECT_FALSE(fs::exists(*dir_ / "x.dlc"));
}

// Each setter replaces only its own line and accepts the name with or without ".dlc". A trigger of
// 4294967295 is written as -1. The mechanism is set back to 1, so the final file differs from the
// layout only in its trigger line.
TEST_F(DlcMethods, SettersReplaceTheirLine) {
  ASSERT_EQ(Create("timing"), "OK");
  ExpectAnswers({
      {"SetTimeTrigger", {"timing", 1u}, "OK"},
      {"SetLogMechanism", {"timing.dlc", uint8_t{4}}, "OK"},
  });
  const std::string layout = Layout("timing", "2", "900", "100", "1", "test");
  EXPECT_EQ(ReadText(JobFile("timing")),
            Replaced(Replaced(layout, "TRIGGERTIME=0", "TRIGGERTIME=1"), "LOG_MECHANISM=1", "LOG_MECHANISM=4"));
  ExpectAnswers({
      {"SetTimeTrigger", {"timing.dlc", 4294967295u}, "OK"},
      {"SetLogMechanism", {"timing", uint8_t{1}}, "OK"},
  });
  EXPECT_EQ(ReadText(JobFile("timing")), Replaced(layout, "TRIGGERTIME=0", "TRIGGERTIME=-1"));
}

TEST_F(DlcMethods, SettersRefuseInTheOrderOfTheirChecks) {
  ASSERT_EQ(Create("edit"), "OK");
  ASSERT_EQ(Create("broken"), "OK");
  // Removing the ACTIVE line is enough for the file to be reported as corrupted.
  WriteText(JobFile("broken"), Replaced(ReadText(JobFile("broken")), "ACTIVE=0\n", ""));
  const auto files = FolderContent();
  // The order of checks is: name, then argument type, then value range, then whether the job
  // exists, then the file's content. A trigger of 0 and mechanisms 0 and 5 are refused even for a
  // missing job, so the range is judged first. Mechanism wants a byte argument, so a u32 is the
  // wrong type.
  ExpectAnswers({
      {"SetTimeTrigger", {}, "ERROR: ms32_GetDBusStringValue: DBUS message has no arguments"},
      {"SetTimeTrigger", {"a b", 0u}, kTriggerError + "Error logger job name invalid"},
      {"SetTimeTrigger", {"../edit", 5u}, kTriggerError + "Error logger job name invalid"},
      {"SetTimeTrigger", {"edit"}, "ERROR: ms32_GetDBusU32Value: No more arguments available"},
      {"SetTimeTrigger", {"edit", uint8_t{5}}, "ERROR: ms32_GetDBusU32Value: Wrong argument type"},
      {"SetTimeTrigger", {"nojob", 0u}, kTriggerError + "Trigger time interval to short"},
      {"SetTimeTrigger", {"nojob", 5u}, kTriggerError + "Error data logger configuration doesn't exist"},
      {"SetTimeTrigger", {"broken", 5u}, kTriggerError + "Corrupted DLC file found"},

      {"SetLogMechanism", {}, "ERROR: ms32_GetDBusStringValue: DBUS message has no arguments"},
      {"SetLogMechanism", {"a b", uint8_t{9}}, kMechanismError + "Error logger job name invalid"},
      {"SetLogMechanism", {"a\rb", uint8_t{2}}, kMechanismError + "Error logger job name invalid"},
      {"SetLogMechanism", {"edit"}, "ERROR: ms32_GetDBusU8Value: No more arguments available"},
      {"SetLogMechanism", {"edit", 2u}, "ERROR: ms32_GetDBusU8Value: Wrong argument type"},
      {"SetLogMechanism", {"edit", uint8_t{0}}, kMechanismError + "Unknown log mechanism value"},
      {"SetLogMechanism", {"nojob", uint8_t{5}}, kMechanismError + "Unknown log mechanism value"},
      {"SetLogMechanism", {"nojob", uint8_t{2}}, kMechanismError + "Error data logger configuration doesn't exist"},
      {"SetLogMechanism", {"broken", uint8_t{2}}, kMechanismError + "Corrupted DLC file found"},
  });
  EXPECT_EQ(FolderContent(), files) << "a refused call changes no file";
}

TEST_F(DlcMethods, ActiveJobIsLeftByteIdentical) {
  ASSERT_EQ(Create("running"), "OK");
  // With ACTIVE=1 both setters must refuse, with the trailing blank in the reply, and leave every
  // byte of the file as it was.
  WriteText(JobFile("running"), Replaced(ReadText(JobFile("running")), "ACTIVE=0", "ACTIVE=1"));
  const std::string before = ReadText(JobFile("running"));
  ExpectAnswers({
      {"SetTimeTrigger", {"running", 1000u}, kTriggerError + "Logger already initialized:1 "},
      {"SetLogMechanism", {"running.dlc", uint8_t{4}}, kMechanismError + "Logger already initialized:1 "},
  });
  EXPECT_EQ(ReadText(JobFile("running")), before);
}

TEST_F(DlcMethods, NamesAndCommentsAreStoredVerbatim) {
  // If the name or comment were ever run as a shell command line, files x or y would appear;
  // neither may exist in the working folder or the job folder.
  const std::string comment = "a;touch x `id` $(id) \"q\" 'a' \\ | & <y";
  // A tab is accepted in a name, though a blank is not.
  for (const std::string name : {"$(id)", "a;touch\tx"}) {
    ASSERT_EQ(Create(name, comment), "OK") << name;
    EXPECT_EQ(ReadText(JobFile(name)), Layout(name, "2", "900", "100", "1", comment)) << name;
    EXPECT_EQ(client_->CallDaemon("SetTimeTrigger", {name, 250u}), "OK") << name;
  }
  EXPECT_FALSE(fs::exists("x"));
  EXPECT_FALSE(fs::exists("y"));
  EXPECT_FALSE(fs::exists(Folder() + "/x"));
}

}  // namespace
}  // namespace kmard::test
