// What the job does at each sample: read every logged variable with change
// detection, and evaluate the master save and save conditions.
#pragma once
#include <cstdint>

#include "logformat/log_job.h"

namespace kmard {

// Reads every logged variable of job. A variable whose value moved by at least
// its save hysteresis since it last counted as a change gets the new value
// stored and its changed flag set. A variable with nothing to read (no value
// address) ends the pass early. Values are read from the addresses the loader
// resolved, unlocked, as stored.
// Returns 0, or -10 without a job.
int32_t SamplingPass(LogJob* job);
// The same on the parts it works with: the definition names what to read,
// live takes the values and marks.
void SamplingPass(const JobDefinition& job, LiveValues& live);

// 1 when value (start of a buffer in the variable's native representation)
// satisfies the comparison against threshold with hysteresis in the numeric
// domain of typeId, else 0.
uint8_t ConditionTest(uint32_t typeId, const uint8_t* value, uint32_t logicOperator, int32_t threshold,
                      int32_t hysteresis);

// The hysteresis that applies given the condition's previous result: a
// condition becomes true under its strict form and stays true under its loose one.
int32_t EffectiveHysteresis(uint32_t logicOperator, uint8_t previousResult, int32_t hysteresis);

// Evaluate every condition of the table (no short-cut; each previous result is
// brought up to date) and combine them from left to right without precedence.
// An empty table, and the save conditions while full is 1, give 1 without reading.
// Return 0 with *result set; -10 job or result missing, or a concatenation code
// outside 1 to 3 (*result is then not written).
int32_t EvaluateSaveConditions(LogJob* job, uint8_t full, uint8_t* result);
int32_t EvaluateMasterSaveConditions(LogJob* job, uint8_t* result);
// The same on the parts they work with: live takes each condition's reading.
int32_t EvaluateSaveConditions(const JobDefinition& job, LiveValues& live, uint8_t full, uint8_t* result);
int32_t EvaluateMasterSaveConditions(const JobDefinition& job, LiveValues& live, uint8_t* result);

}  // namespace kmard
