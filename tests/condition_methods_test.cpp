// AddLogVar, SetSaveCondition, SetEventCondition and SetMasterSaveCondition over
// a private bus, with the variables checked against the stand-in data service's
// datapools: the blocks they add, and every refusal leaving the files as they were.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "support/bus_client.h"
#include "support/kmard_process.h"
#include "support/standins.h"
#include "testutil/text_edit.h"

namespace kmard::test {
namespace {

namespace fs = std::filesystem;

// One daemon call and what it must answer; ExpectAnswers looks at logged only when the answer
// starts with "ERROR", and a false value means the error line must not be added to the log.
struct Call {
  const char* member;
  std::vector<BusArg> args;
  std::string answer;
  bool logged = true;  // an error answer also goes to the diagnostic log, once
};

// vehicle is a complete datapool; bare lost its ".dpi" marker after the stand-in made it.
const char kPools[] =
    "pool vehicle\n"
    "list dyn\n"
    "var speed UINT32 4 0 - const:50 vehicle speed\n"
    "var rpm   UINT16 2 4 - const:800\n"
    "var gear  UINT8  1 6 - const:3 selected gear\n"
    "pool bare\n"
    "list dyn\n"
    "var speed UINT32 4 0 - const:1\n";

// The prefix each method family puts before its error text; SetEventCondition answers with
// kSaveError's prefix, as the refusal test expects.
const std::string kVarError = "ERROR: gs32_logger_add_var_to_job: ";
const std::string kSaveError = "ERROR: gs32_logger_add_save_condition: ";
const std::string kMasterError = "ERROR: gs32_logger_add_master_save_condition: ";

// The file of a job created with trip's options (format 2, 900 bytes, time stamps, "test", 100 ms).
std::string Layout(const std::string& name) {
  // The exact text CreateLogJob writes for the arguments Create passes; tests build expected files
  // by replacing its count lines, and because [SAVECONDITIONS] is the last section, save condition
  // blocks are simply appended to the end of this text.
  return "[JOBOPTIONS]\nACTIVE=0\nLFJNAME=" + name +
         "\nLFFORMAT=2\nMEMSIZE=900\nBASIC_SAMPLE_TIME=100\nTIMESTAMP=1\n[FILEHEADER]\nCOMMENT=test\n"
         "[SAMPLECONDITIONS]\nNUMCONDITIONS=0\n[MASTERSAVECONDITIONS]\nNUMMASTERSAVECONDITIONS=0\n"
         "[SAVECONDITIONS]\nLOG_MECHANISM=1\nTRIGGERTIME=0\nNUMSAVECONDITIONS=0\n";
}

// hysteresis is given as text because the file shows the value signed: AddLogVar with 4294967295
// writes SAVEHYSTERESIS=-1. DATAPOOL is fixed to vehicle, the only complete datapool.
std::string SampleBlock(int number, const std::string& variable, const std::string& list,
                        const std::string& hysteresis) {
  return "[SAMPLECONDITION" + std::to_string(number) + "]\nNAME=" + variable + "\nDATAPOOL=vehicle\nLIST=" + list +
         "\nSAVEHYSTERESIS=" + hysteresis + "\n";
}

// header is the block name without its number, such as "SAVECONDITION" or "MASTERSAVECONDITION";
// number 2 gives "[SAVECONDITION2]". DATAPOOL and LIST are fixed to vehicle and dyn, as Condition
// sends them.
std::string ConditionBlock(const std::string& header, int number, const std::string& variable, const std::string& logic,
                           const std::string& hysteresis, const std::string& threshold,
                           const std::string& concatenation) {
  return "[" + header + std::to_string(number) + "]\nVARIABLENAME=" + variable +
         "\nDATAPOOL=vehicle\nLIST=dyn\nLOGIC=" + logic + "\nHYSTERESIS=" + hysteresis + "\nTHRESHOLD=" + threshold +
         "\nCONCATENATION=" + concatenation + "\n";
}

// The eight arguments of the condition methods in bus order; hysteresis and threshold go as
// unsigned 32-bit values, so 4294967295 shows up in the file as -1.
std::vector<BusArg> Condition(const std::string& job, const std::string& variable, const std::string& logic,
                              uint32_t hysteresis, uint32_t threshold, const std::string& concatenation) {
  return {job, "vehicle", "dyn", variable, logic, hysteresis, threshold, concatenation};
}

// One daemon and one data service for the whole suite; every test uses job names of its own.
class ConditionMethods : public testing::Test {
 protected:
  // The service is started with "--interval 0", and bare.dpi is removed only once it is ready,
  // because && skips the removal otherwise. serviceReady_ records both steps, so a failure here is
  // reported by each test's SetUp rather than aborting the suite.
  static void SetUpTestSuite() {
    bus_ = new PrivateBus();
    dir_ = new TempDir();
    WriteText(*dir_ / "pools.txt", kPools);
    service_ = new DataServiceStandIn(*bus_, *dir_ / "pools.txt", *dir_ / "base", {"--interval", "0"});
    serviceReady_ = service_->WaitReady() && fs::remove(*dir_ / "base/bare/bare.dpi");
    kmard_ = new KmardProcess(*bus_, *dir_);
    client_ = new BusClient(bus_->address());
  }
  // The client goes first and the daemon is stopped with SIGTERM and waited for before its object
  // is deleted; the bus, which every other object uses, is deleted last.
  static void TearDownTestSuite() {
    delete client_;
    kmard_->process().Signal(SIGTERM);
    kmard_->process().Wait();
    delete kmard_;
    delete service_;
    delete dir_;
    delete bus_;
  }
  // Checked for each test, so a daemon that never started serving fails every test with its log
  // attached.
  void SetUp() override {
    ASSERT_TRUE(serviceReady_) << service_->process().Stderr();
    ASSERT_TRUE(kmard_->WaitUntilServing()) << kmard_->LogText();
  }

  // The daemon was given dir_, and the tests expect its job files under dir_/dlc.
  static std::string JobFile(const std::string& name) { return *dir_ / ("dlc/" + name + ".dlc"); }

  // Maps each entry of the dlc folder to its content, so comparing two snapshots also catches an
  // extra file, such as a backup left behind, and not only changed text.
  static std::map<std::string, std::string> FolderContent() {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(*dir_ / "dlc")) files[entry.path()] = ReadText(entry.path());
    return files;
  }

  // The log is counted before each call so that an error line already written by an earlier
  // identical call does not count; for example a logged error must raise the count of "
  // <answer>\n" from n to n+1.
  static void ExpectAnswers(const std::vector<Call>& calls) {
    for (const Call& call : calls) {
      const std::string logLine = " " + call.answer + "\n";
      const size_t before = Occurrences(kmard_->LogText(), logLine);
      EXPECT_EQ(client_->CallDaemon(call.member, call.args), call.answer) << call.member << " " << call.answer;
      // rfind at position 0 is a prefix test: only answers beginning with "ERROR" have their log
      // line checked.
      if (call.answer.rfind("ERROR", 0) == 0) {
        EXPECT_EQ(Occurrences(kmard_->LogText(), logLine), before + (call.logged ? 1 : 0)) << call.answer;
      }
    }
  }

  // Format 2, 900 bytes, time stamps on, comment "test" and 100 ms: the same values Layout writes.
  static std::string Create(const std::string& name) {
    return client_->CallDaemon("CreateLogJob", {name, 2u, 900u, 1u, "test", 100u});
  }

  // Created in SetUpTestSuite and deleted in TearDownTestSuite, so all tests of the suite share
  // one bus, folder, data service, daemon and client.
  static PrivateBus* bus_;
  static TempDir* dir_;
  static DataServiceStandIn* service_;
  static bool serviceReady_;
  static KmardProcess* kmard_;
  static BusClient* client_;
};

// Null until SetUpTestSuite runs.
PrivateBus* ConditionMethods::bus_ = nullptr;
TempDir* ConditionMethods::dir_ = nullptr;
DataServiceStandIn* ConditionMethods::service_ = nullptr;
bool ConditionMethods::serviceReady_ = false;
KmardProcess* ConditionMethods::kmard_ = nullptr;
BusClient* ConditionMethods::client_ = nullptr;

// The full file after one variable, a time trigger of 1000 and one save condition: the sample
// block follows NUMCONDITIONS, TRIGGERTIME changes in place, and the save block is appended at the
// end.
TEST_F(ConditionMethods, ExampleJobIsBuiltByteForByte) {
  ASSERT_EQ(Create("trip"), "OK");
  ExpectAnswers({
      {"AddLogVar", {"trip", "vehicle", "dyn", "speed", 0u}, "OK"},
      {"SetTimeTrigger", {"trip", 1000u}, "OK"},
      {"SetSaveCondition", Condition("trip", "speed", ">=", 2, 50, "AND"), "OK"},
  });
  EXPECT_EQ(ReadText(JobFile("trip")),
            "[JOBOPTIONS]\nACTIVE=0\nLFJNAME=trip\nLFFORMAT=2\nMEMSIZE=900\nBASIC_SAMPLE_TIME=100\nTIMESTAMP=1\n"
            "[FILEHEADER]\nCOMMENT=test\n[SAMPLECONDITIONS]\nNUMCONDITIONS=1\n[SAMPLECONDITION1]\nNAME=speed\n"
            "DATAPOOL=vehicle\nLIST=dyn\nSAVEHYSTERESIS=0\n[MASTERSAVECONDITIONS]\nNUMMASTERSAVECONDITIONS=0\n"
            "[SAVECONDITIONS]\nLOG_MECHANISM=1\nTRIGGERTIME=1000\nNUMSAVECONDITIONS=1\n[SAVECONDITION1]\n"
            "VARIABLENAME=speed\nDATAPOOL=vehicle\nLIST=dyn\nLOGIC=>=\nHYSTERESIS=2\nTHRESHOLD=50\n"
            "CONCATENATION=AND\n");
  // Counts every entry of the shared dlc folder, so a second entry next to trip.dlc would be a
  // file the daemon left behind.
  EXPECT_EQ(FolderContent().size(), 1u) << "no backup file stays behind";
}

// The ".dlc" and ".dpl" suffixes are accepted in place of bare names; all three sample blocks land
// right after NUMCONDITIONS, ahead of [MASTERSAVECONDITIONS], and are numbered in call order.
TEST_F(ConditionMethods, SampledVariablesGoBeforeTheMasterSection) {
  ASSERT_EQ(Create("three"), "OK");
  ExpectAnswers({
      {"AddLogVar", {"three", "vehicle", "dyn", "speed", 0u}, "OK"},
      {"AddLogVar", {"three.dlc", "vehicle", "dyn.dpl", "rpm", 5u}, "OK"},
      {"AddLogVar", {"three", "vehicle", "dyn", "gear", 4294967295u}, "OK"},
  });
  EXPECT_EQ(ReadText(JobFile("three")),
            Replaced(Layout("three"), "\nNUMCONDITIONS=0\n",
                     "\nNUMCONDITIONS=3\n" + SampleBlock(1, "speed", "dyn", "0") + SampleBlock(2, "rpm", "dyn", "5") +
                         SampleBlock(3, "gear", "dyn", "-1")));
}

// Whichever of the two methods is called first, both jobs must end with the same file: the master
// block after its count line and the save block at the end.
TEST_F(ConditionMethods, SaveAndMasterSaveConditionsLandInTheirSectionsInEitherOrder) {
  const std::vector<BusArg> save = Condition("J", "speed", "<=", 1, 4294967295u, "OR");
  const std::vector<BusArg> master = Condition("J", "gear", "!=", 0, 3, "XOR");
  // args is taken by value, so save and master stay unchanged for the second job.
  auto forJob = [](std::vector<BusArg> args, const std::string& job) {
    args[0] = job;
    return args;
  };
  ASSERT_EQ(Create("savefirst"), "OK");
  ASSERT_EQ(Create("masterfirst"), "OK");
  ExpectAnswers({
      {"SetSaveCondition", forJob(save, "savefirst"), "OK"},
      {"SetMasterSaveCondition", forJob(master, "savefirst"), "OK"},
      {"SetMasterSaveCondition", forJob(master, "masterfirst"), "OK"},
      {"SetSaveCondition", forJob(save, "masterfirst"), "OK"},
  });
  // THRESHOLD 4294967295 appears as "-1" in the expected save block.
  for (const std::string job : {"savefirst", "masterfirst"}) {
    std::string expected = Replaced(
        Layout(job), "NUMMASTERSAVECONDITIONS=0\n",
        "NUMMASTERSAVECONDITIONS=1\n" + ConditionBlock("MASTERSAVECONDITION", 1, "gear", "!=", "0", "3", "XOR"));
    expected = Replaced(expected, "NUMSAVECONDITIONS=0\n", "NUMSAVECONDITIONS=1\n") +
               ConditionBlock("SAVECONDITION", 1, "speed", "<=", "1", "-1", "OR");
    EXPECT_EQ(ReadText(JobFile(job)), expected) << job;
  }
}

// Event conditions are written as SAVECONDITION blocks too, so the three calls share one count (3)
// and one numbering 1 to 3.
TEST_F(ConditionMethods, EventAndSaveConditionsShareOneNumbering) {
  ASSERT_EQ(Create("events"), "OK");
  ExpectAnswers({
      {"SetEventCondition", Condition("events", "speed", "==", 0, 10, "AND"), "OK"},
      {"SetSaveCondition", Condition("events", "speed", "==", 0, 10, "AND"), "OK"},
      {"SetEventCondition", {"events.dlc", "vehicle", "dyn.dpl", "rpm", ">=", 7u, 900u, "XOR"}, "OK"},
  });
  EXPECT_EQ(ReadText(JobFile("events")), Replaced(Layout("events"), "NUMSAVECONDITIONS=0\n", "NUMSAVECONDITIONS=3\n") +
                                             ConditionBlock("SAVECONDITION", 1, "speed", "==", "0", "10", "AND") +
                                             ConditionBlock("SAVECONDITION", 2, "speed", "==", "0", "10", "AND") +
                                             ConditionBlock("SAVECONDITION", 3, "rpm", ">=", "7", "900", "XOR"));
}

// Three hand-made job files: one already active, one without any of the three count lines, and one
// without the master and save section headers; the snapshot is taken after writing them, so the
// final comparison covers them as well.
TEST_F(ConditionMethods, RefusalsLeaveEveryFileAsItWas) {
  ASSERT_EQ(Create("job"), "OK");
  const std::string layout = Layout("job");
  WriteText(JobFile("active"), Replaced(layout, "ACTIVE=0", "ACTIVE=1"));
  WriteText(JobFile("nocount"),
            Replaced(Replaced(Replaced(layout, "NUMCONDITIONS=0\n", ""), "NUMMASTERSAVECONDITIONS=0\n", ""),
                     "NUMSAVECONDITIONS=0\n", ""));
  WriteText(JobFile("noanchor"), Replaced(Replaced(layout, "[MASTERSAVECONDITIONS]\n", ""), "[SAVECONDITIONS]\n", ""));
  const auto files = FolderContent();

  // The expected answers mark where this error takes over from the operator check: a 4-character
  // logic operator (">=>=") or a 5-character concatenation ("ANDOR") gets it, while 3 characters
  // ("=>=") and 4 characters ("NAND") reach the operator check.
  const std::string tooLarge = "ERROR: ms32_GetDBusStringValue: String Value to large";
  // Where two faults meet, the answer shows which check comes first: "torque" with "<" is refused
  // for its operator, so operators are checked before the variable is looked up in the datapools;
  // only the two calls on noanchor leave the log as it was.
  ExpectAnswers({
      // AddLogVar, in the order of its checks.
      {"AddLogVar", {"a b", "vehicle", "dyn", "speed", 0u}, kVarError + "Error logger job name invalid"},
      {"AddLogVar", {"a/b", "vehicle", "dyn", "speed", 0u}, kVarError + "Error logger job name invalid"},
      {"AddLogVar", {"job", "veh icle", "dyn", "speed", 0u}, kVarError + "Datapool name invalid"},
      {"AddLogVar", {"job", "../vehicle", "dyn", "speed", 0u}, kVarError + "Datapool name invalid"},
      {"AddLogVar", {"job", "..", "vehicle/dyn", "speed", 0u}, kVarError + "Datapool name invalid"},
      {"AddLogVar", {"job", "vehicle", "d yn", "speed", 0u}, kVarError + "List name invalid"},
      {"AddLogVar", {"job", "vehicle", "../bare/dyn.dpl", "speed", 0u}, kVarError + "List name invalid"},
      {"AddLogVar", {"job", "vehicle", "dyn\n", "speed", 0u}, kVarError + "List name invalid"},
      {"AddLogVar", {"job", "vehicle", "dyn", "spe ed", 0u}, kVarError + "Variable name invalid"},
      {"AddLogVar", {"job", "vehicle", "dyn", "NAME=speed/x", 0u}, kVarError + "Variable name invalid"},
      {"AddLogVar", {"job", "vehicle", "dyn", "speed\r", 0u}, kVarError + "Variable name invalid"},
      {"AddLogVar", {"job", "vehicle", "dyn", "", 0u}, kVarError + "Variable name invalid"},
      {"AddLogVar", {".dlc", "vehicle", "dyn", "speed", 0u}, kVarError + "Error logger job name invalid"},
      {"AddLogVar", {"job", "vehicle", "dyn", "speed", int32_t{0}}, "ERROR: ms32_GetDBusU32Value: Wrong argument type"},
      {"AddLogVar", {"job", "vehicle", "dyn", "torque", 0u}, kVarError + "Received values are corrupted"},
      {"AddLogVar", {"job", "bare", "dyn", "speed", 0u}, kVarError + "Received values are corrupted"},
      {"AddLogVar", {"job", "vehicle", "slow", "speed", 0u}, kVarError + "Received values are corrupted"},
      {"AddLogVar", {"job", "cabin", "dyn", "speed", 0u}, kVarError + "Received values are corrupted"},
      {"AddLogVar",
       {"nojob", "vehicle", "dyn", "speed", 0u},
       kVarError + "Error data logger configuration doesn't exist"},
      {"AddLogVar", {"active", "vehicle", "dyn", "speed", 0u}, kVarError + "Logger already initialized:1 "},
      {"AddLogVar", {"nocount", "vehicle", "dyn", "speed", 0u}, kVarError + "Corrupted DLC file found"},
      {"AddLogVar", {"noanchor", "vehicle", "dyn", "speed", 0u}, kVarError + "can't set variable to log", false},

      // The save condition methods, in the order of their checks.
      {"SetSaveCondition",
       {"a b", "vehicle", "dyn", "speed", ">=", 0u, 0u, "AND"},
       kSaveError + "Error logger job name invalid"},
      {"SetSaveCondition", {"job", "a/b", "dyn", "speed", ">=", 0u, 0u, "AND"}, kSaveError + "Datapool name invalid"},
      {"SetSaveCondition", {"job", "vehicle", "d/yn", "speed", ">=", 0u, 0u, "AND"}, kSaveError + "List name invalid"},
      {"SetEventCondition",
       {"job", "vehicle", "dyn", "sp eed", ">=", 0u, 0u, "AND"},
       kSaveError + "Variable name invalid"},
      {"SetSaveCondition", {"job", "vehicle", "dyn", "", ">=", 0u, 0u, "AND"}, kSaveError + "Variable name invalid"},
      {"SetEventCondition", {"job", "vehicle", "dyn", "", ">=", 0u, 0u, "AND"}, kSaveError + "Variable name invalid"},
      {"SetSaveCondition", Condition("job", "torque", "<", 0, 0, "AND"), kSaveError + "Logic operator invalid"},
      {"SetSaveCondition", Condition("job", "speed", ">", 0, 0, "AND"), kSaveError + "Logic operator invalid"},
      {"SetEventCondition", Condition("job", "speed", "=>=", 0, 0, "AND"), kSaveError + "Logic operator invalid"},
      {"SetSaveCondition", Condition("job", "speed", ">=>=", 0, 0, "AND"), tooLarge},
      {"SetSaveCondition", Condition("job", "torque", "==", 0, 0, "and"),
       kSaveError + "Concatenation operator invalid"},
      {"SetSaveCondition", Condition("job", "speed", "==", 0, 0, "NAND"),
       kSaveError + "Concatenation operator invalid"},
      {"SetSaveCondition", Condition("job", "speed", "==", 0, 0, "ANDOR"), tooLarge},
      {"SetSaveCondition",
       {"job", "vehicle", "dyn", "speed", "==", 0u},
       "ERROR: ms32_GetDBusU32Value: No more arguments available"},
      {"SetSaveCondition", Condition("job", "torque", "==", 0, 0, "OR"), kSaveError + "Received values are corrupted"},
      {"SetEventCondition",
       {"job", "bare", "dyn", "speed", "==", 0u, 0u, "OR"},
       kSaveError + "Received values are corrupted"},
      {"SetSaveCondition",
       {"job", "vehicle", "slow.dpl", "speed", "==", 0u, 0u, "OR"},
       kSaveError + "Received values are corrupted"},
      {"SetSaveCondition", Condition("nojob", "speed", "==", 0, 0, "OR"),
       kSaveError + "Error data logger configuration doesn't exist"},
      {"SetSaveCondition", Condition("active", "speed", "==", 0, 0, "OR"),
       kSaveError + "Logger already initialized:1 "},
      {"SetEventCondition", Condition("nocount", "speed", "==", 0, 0, "OR"), kSaveError + "Corrupted DLC file found"},

      // The master save condition.
      {"SetMasterSaveCondition",
       {"job", "vehicle", "dyn", "sp/eed", ">=", 0u, 0u, "AND"},
       kMasterError + "Variable name invalid"},
      {"SetMasterSaveCondition",
       {"job", "vehicle", "dyn", "", ">=", 0u, 0u, "AND"},
       kMasterError + "Variable name invalid"},
      {"SetMasterSaveCondition", Condition("job", "speed", "<", 0, 0, "AND"), kMasterError + "Logic operator invalid"},
      {"SetMasterSaveCondition", Condition("job", "speed", "!==", 0, 0, "AND"),
       kMasterError + "Logic operator invalid"},
      {"SetMasterSaveCondition", Condition("job", "speed", "!=!=", 0, 0, "AND"), tooLarge},
      {"SetMasterSaveCondition", Condition("job", "speed", "!=", 0, 0, "xor"),
       kMasterError + "Concatenation operator invalid"},
      {"SetMasterSaveCondition", Condition("job", "torque", "!=", 0, 0, "XOR"),
       kMasterError + "Received values are corrupted"},
      {"SetMasterSaveCondition",
       {"job", "bare", "dyn", "speed", "!=", 0u, 0u, "XOR"},
       kMasterError + "Received values are corrupted"},
      {"SetMasterSaveCondition", Condition("nojob", "speed", "!=", 0, 0, "XOR"),
       kMasterError + "Error data logger configuration doesn't exist"},
      {"SetMasterSaveCondition", Condition("active", "speed", "!=", 0, 0, "XOR"),
       kMasterError + "Logger already initialized:1 "},
      {"SetMasterSaveCondition", Condition("nocount", "speed", "!=", 0, 0, "XOR"),
       kMasterError + "Corrupted DLC file found"},
      {"SetMasterSaveCondition", Condition("noanchor", "speed", "!=", 0, 0, "XOR"),
       kMasterError + "can't set master save condition", false},
  });
  // Compares the whole folder, the hand-made files included, with the snapshot taken before the
  // calls.
  EXPECT_EQ(FolderContent(), files) << "a refused call changes no file and leaves no backup file";
}

// The data service refuses the base path, or is not on the bus at all.
TEST(ConditionMethodsWithoutDatapools, RefusedBasePathRefusesEveryVariable) {
  // Not part of the fixture, because its data service answers the base path request with an error
  // text and is stopped partway through.
  PrivateBus bus;
  TempDir dir;
  WriteText(dir / "pools.txt", kPools);
  auto service = std::make_unique<DataServiceStandIn>(bus, dir / "pools.txt", dir / "base",
                                                      std::vector<std::string>{"--answer", "ERROR: not ready"});
  ASSERT_TRUE(service->WaitReady());
  KmardProcess kmard(bus, dir);
  ASSERT_TRUE(kmard.WaitUntilServing()) << kmard.LogText();
  BusClient client(bus.address());
  ASSERT_EQ("OK", client.CallDaemon("CreateLogJob", {"job", 2u, 900u, 1u, "test", 100u}));
  // Snapshot of the new job's file; neither phase may change it.
  const std::string before = ReadText(dir / "dlc/job.dlc");

  const std::vector<Call> calls = {
      {"AddLogVar", {"job", "vehicle", "dyn", "speed", 0u}, kVarError + "Received values are corrupted"},
      {"SetSaveCondition", Condition("job", "speed", ">=", 0, 0, "AND"), kSaveError + "Received values are corrupted"},
      {"SetMasterSaveCondition", Condition("job", "speed", ">=", 0, 0, "AND"),
       kMasterError + "Received values are corrupted"},
  };
  // While the service answers with an error, each method refuses with "Received values are
  // corrupted".
  for (const Call& call : calls) EXPECT_EQ(call.answer, client.CallDaemon(call.member, call.args));
  // The refusal caused by the service's answer leaves no line naming either function in the
  // daemon's log.
  EXPECT_EQ(std::string::npos, kmard.LogText().find("ms32_CheckDatapoolValues")) << kmard.LogText();
  EXPECT_EQ(std::string::npos, kmard.LogText().find("ms32_ReqDLPoolBasePath")) << kmard.LogText();

  // Without a data service the bus's error text is taken for the base path.
  EXPECT_EQ(0, service->Stop());
  // Once the service is stopped, the same three calls give the same answers.
  for (const Call& call : calls) EXPECT_EQ(call.answer, client.CallDaemon(call.member, call.args));
  // One "Illegal BasePath" line per call: three calls, three lines, each prefixed with the
  // daemon's pid.
  EXPECT_EQ(3u, Occurrences(kmard.LogText(),
                            std::to_string(kmard.process().pid()) + ": ms32_CheckDatapoolValues: Illegal BasePath\n"))
      << kmard.LogText();
  EXPECT_EQ(before, ReadText(dir / "dlc/job.dlc"));
  // The folder still holds one entry, job.dlc, so no refused call left a backup file behind.
  EXPECT_EQ(1u, static_cast<size_t>(std::distance(fs::directory_iterator(dir / "dlc"), fs::directory_iterator())));

  // The daemon is stopped here, and must exit with status 0.
  kmard.process().Signal(SIGTERM);
  EXPECT_EQ(0, kmard.process().Wait());
}

}  // namespace
}  // namespace kmard::test
