// Loading a job's DLC file into a LogJob: every name resolved once
// through the datapool catalogue, every value buffer allocated once.
#pragma once
#include <cstdint>
#include <cstdio>

#include "datapool/records.h"
#include "logformat/log_job.h"

namespace kmard {

// Fills job from the open DLC file, its names resolved in catalog, replacing
// what it held. Reads the job
// options, then the sample condition, save condition and master save condition
// blocks of their sections in file order.
// Names longer than 256 characters are refused, a longer comment is cut.
// Returns 0; -7 a key is missing or a value is invalid (also a name the
// catalogue does not know, an operator text outside its table); -10 no file or
// job, NUMCONDITIONS is 0, or a table cannot be allocated.
// After a failure the job holds no tables. The value addresses taken from the
// catalogue stay valid while it keeps its segments attached.
int32_t LoadLogJob(FILE* dlcFile, DatapoolCatalog& catalog, LogJob* job);

// The number rule of job files: true with out set when text is one whole signed
// decimal number that fits 32 bits.
bool ParseJobNumber(const char* text, int32_t& out);

// Frees the three tables with their value buffers and sets their counts to 0.
void ReleaseLogJob(LogJob* job);

}  // namespace kmard
