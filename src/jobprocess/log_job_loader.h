// Loading a job's DLC file into a LogJob: its definition, every name resolved
// once through the datapool catalogue, and its live values, every value buffer
// allocated once.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "datapool/records.h"
#include "jobconfig/dlc_content.h"  // ParseJobNumber, the number rule of job files
#include "logformat/log_job.h"

namespace kmard {

// One problem the loader meets in a job file, in words.
struct LoadProblem {
  int32_t status = 0;    // the load's answer when this is its first problem; 0 for a warning
  long position = -1;    // file offset just behind the piece of the file it lies in; -1: on no line
  std::string text;      // e.g. "LOGIC=>: not a comparison (!=, ==, <=, >=)"
  bool warning = false;  // the job loads, but will not log as meant
  bool ofBlock = false;  // text is about the block whose header line ends at position
};

// Where the loader tells the problems it meets. The job start stops at the
// first one; kmardctl check collects them all.
class LoadReporter {
 public:
  virtual ~LoadReporter() = default;
  // Takes one problem; true to read on for further problems, false to end the load at it.
  virtual bool Report(const LoadProblem& problem) = 0;
};

// Fills job from the open DLC file, its names resolved in catalog, replacing
// what it held. Reads the counts and the job options, then the sample
// condition, save condition and master save condition blocks of their sections
// in file order, and tells every problem to reporter.
// Names longer than 256 characters are refused, a longer comment is cut.
// catalog nullptr: the names are read but not resolved (a check without datapools).
// Returns 0; else the status of the first problem: -7 a key is missing or a
// value is invalid (also a name the catalogue does not know, an operator text
// outside its table); -10 no file or job, NUMCONDITIONS is 0, or a table
// cannot be allocated.
// After a failure the job holds no tables. The value addresses taken from the
// catalogue stay valid while it keeps its segments attached.
int32_t LoadLogJob(FILE* dlcFile, DatapoolCatalog* catalog, LogJob* job, LoadReporter& reporter);

// The job start's load: ends at the first problem, which gives the result.
int32_t LoadLogJob(FILE* dlcFile, DatapoolCatalog& catalog, LogJob* job);

// Frees the tables of the definition and the live values with their buffers
// and sets their counts to 0.
void ReleaseLogJob(LogJob* job);

}  // namespace kmard
