// The keys and blocks of a DLC job file, spelled once: the loader, the
// configuration methods that write the file, `kmardctl check` and `show` all
// name a key through here, so that a reader and a writer cannot spell it apart.
#pragma once

namespace kmard::dlc {

// Section lines that only structure the file (nothing reads them).
constexpr const char* kJobOptionsSection = "[JOBOPTIONS]";
constexpr const char* kFileHeaderSection = "[FILEHEADER]";

// Job options, each looked up from the start of the file.
constexpr const char* kActive = "ACTIVE";
constexpr const char* kJobName = "LFJNAME";
constexpr const char* kComment = "COMMENT";
constexpr const char* kLogFormat = "LFFORMAT";
constexpr const char* kMemSize = "MEMSIZE";
constexpr const char* kBasicSampleTime = "BASIC_SAMPLE_TIME";
constexpr const char* kTimestamp = "TIMESTAMP";
constexpr const char* kLogMechanism = "LOG_MECHANISM";
constexpr const char* kTriggerTime = "TRIGGERTIME";

// Keys inside a block, each looked up on from the block's header.
constexpr const char* kName = "NAME";                  // sample condition: the logged variable
constexpr const char* kVariableName = "VARIABLENAME";  // save conditions
constexpr const char* kDatapool = "DATAPOOL";
constexpr const char* kList = "LIST";
constexpr const char* kSaveHysteresis = "SAVEHYSTERESIS";
constexpr const char* kLogic = "LOGIC";
constexpr const char* kHysteresis = "HYSTERESIS";
constexpr const char* kThreshold = "THRESHOLD";
constexpr const char* kConcatenation = "CONCATENATION";

// One kind of block: its section line, the opening of each block's header
// ("<header><number>]") and the key that counts the blocks.
struct BlockKind {
  const char* section;
  const char* header;
  const char* countKey;
  bool countRequired;  // a missing count fails the load; otherwise it means 0
};

constexpr BlockKind kSampleConditions{"[SAMPLECONDITIONS]", "[SAMPLECONDITION", "NUMCONDITIONS", true};
constexpr BlockKind kSaveConditions{"[SAVECONDITIONS]", "[SAVECONDITION", "NUMSAVECONDITIONS", false};
constexpr BlockKind kMasterSaveConditions{"[MASTERSAVECONDITIONS]", "[MASTERSAVECONDITION", "NUMMASTERSAVECONDITIONS",
                                          false};

}  // namespace kmard::dlc
