// Writing DLC job files: creation, key replacement, block insertion and block
// appending, each behind the edit guard. Every write is atomic: the new content
// goes to a file beside the job file and is renamed over it, so a crash leaves
// the old file or the new one. Nothing here talks to the bus; the method handlers
// turn a result into their answer with DescribeFailure.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/file_io.h"
#include "common/logger.h"
#include "jobconfig/dlc_content.h"

namespace kmard {

using DlcFilePtr = FilePtr;

enum class DlcStatus {
  kOk,
  kExists,      // creation: the job file is already there
  kNoFile,      // not a regular file
  kCannotOpen,  // a regular file that does not open
  kCannotOpenBackup,
  kCorrupted,    // ACTIVE or the block kind's count key missing
  kActive,       // ACTIVE is not 0
  kNoAnchor,     // no line for the block to go before
  kWriteFailed,  // the new content could not be written or put in place
};

struct DlcResult {
  DlcStatus status = DlcStatus::kOk;
  int32_t active = 0;  // the ACTIVE value, with kActive
  int32_t number = 0;  // the number given to the added block
  bool ok() const { return status == DlcStatus::kOk; }
};

// A kind of numbered block and where it goes.
struct BlockKind {
  const char* header;            // block header without number and "]"
  const char* countKey;          // key holding the number of blocks of this kind
  const char* anchor;            // the block goes before this line; nullptr: at the end of the file
  const char* openFailure;       // reason when the job file is regular but does not open
  const char* placementFailure;  // reason when the block cannot be put in place (insertion only)
};

extern const BlockKind kSampleConditionBlock;      // AddLogVar
extern const BlockKind kMasterSaveConditionBlock;  // SetMasterSaveCondition
extern const BlockKind kSaveConditionBlock;        // SetSaveCondition, SetEventCondition

// How the guard opens a job file: for reading and appending ("a+"), or for reading.
enum class DlcOpenMode { kReadAppend, kRead };

// Edit guard, first step: path must be a regular file (kNoFile) that opens in
// mode (kCannotOpen). On kOk file holds the open stream.
DlcResult OpenJobFile(const std::string& path, DlcOpenMode mode, DlcFilePtr& file, Logger& log);

// Edit guard, remaining steps: ACTIVE present (kCorrupted) and 0 (kActive);
// with countKey, that key present (kCorrupted), its value then in *count.
// Values that do not begin with a decimal number count as 0.
DlcResult CheckJobInactive(FILE* file, const char* countKey = nullptr, int32_t* count = nullptr);

// A job file that is a symbolic link is refused with kCannotOpen and a line in
// log (OpenJobFile and the edits below that read the file).

// Every edit takes the durability its folder needs: job files in the run-time
// working folder are removed at every shutdown, so syncing them to the disk buys
// nothing (kRunTime); every other folder keeps its files across a power loss.
// kOfFile judges it on the job file once it is open (no call for a file on a disk).

// Creates the job file with its 17 lines; makes the folder when it is missing.
// kExists when the path already names a regular file, or something appeared
// there meanwhile; kWriteFailed when the file could not be written.
DlcResult CreateJobFile(const std::string& folder, const JobOptions& options,
                        Durability durability = Durability::kPowerLoss);

// Guarded key replacement: sets key to value in an inactive job (TRIGGERTIME,
// LOG_MECHANISM). kNoFile, kCannotOpen, kCorrupted, kActive, kWriteFailed.
DlcResult SetJobOption(Logger& log, const std::string& folder, const std::string& jobName, const char* key,
                       int32_t value, Durability durability = Durability::kPowerLoss);

// Unguarded ACTIVE update of the job start and stop. Returns 0, or -7 when the
// file cannot be read or written.
int32_t SetActiveFlag(Logger& log, const std::string& folder, const std::string& jobName, int32_t value,
                      Durability durability = Durability::kPowerLoss);

// Adds a block of kind, numbered count + 1, with keyLines (KeyLine) under its
// header, and raises the count, in one write. A kind with an anchor is inserted
// before the anchor line through the backup file, which never outlives the call;
// one without is appended at the end. The key lines must hold no CR or LF.
// kNoFile, kCannotOpen, kCannotOpenBackup, kCorrupted, kActive, kNoAnchor, kWriteFailed.
DlcResult AddConditionBlock(Logger& log, const std::string& folder, const std::string& jobName, const BlockKind& kind,
                            const std::vector<std::string>& keyLines, Durability durability = Durability::kPowerLoss);

// What a method answers after "ERROR: <function>: " for a failed result, and
// whether the text also goes to the diagnostic log. kind is the block kind of
// the edit, nullptr for creation and key replacement.
struct DlcFailure {
  std::string reason;
  bool logged = true;
};
DlcFailure DescribeFailure(const DlcResult& result, const BlockKind* kind = nullptr);

}  // namespace kmard
