/*
 * Samples the logged variables with change detection and evaluates tables of threshold conditions
 * on live values. SamplingPass compares each fresh value with the stored one using a type-specific
 * hysteresis rule, and stores the value and sets changed when it moved. Condition evaluation
 * copies each value into the condition's state buffer and picks the hysteresis from the previous
 * result. It then tests the value with ConditionTest and folds the results from left to right. 8-
 * and 16-bit types compare in wrapping signed 32-bit arithmetic, while 32-bit and float types take
 * threshold and hysteresis as unsigned.
 */
#include "jobprocess/conditions.h"

#include <cmath>
#include <cstring>

#include "common/data_types.h"
#include "common/operator_codes.h"
#include "common/status.h"

namespace kmard {
namespace {

template <typename T>
T Load(const uint8_t* bytes) {
  T v;
  // memcpy reads the value from any alignment without type-punning the source bytes.
  memcpy(&v, bytes, sizeof v);
  return v;
}

// 8- and 16-bit types: value, threshold and hysteresis as signed 32-bit,
// sums in 32-bit two's complement, wrapping.
int32_t WrapAdd(int32_t a, int32_t b) {
  // The addition is done unsigned so that overflow wraps instead of being undefined, for example
  // INT32_MAX + 1 gives INT32_MIN.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t WrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// 32-bit and float types take threshold and hysteresis as unsigned 32-bit.
int64_t Unsigned(int32_t v) { return static_cast<int64_t>(static_cast<uint32_t>(v)); }

template <typename D>
uint8_t Compare(D v, D lo, D hi, uint32_t logicOperator) {
  // Example with threshold 10 and hysteresis 2, so lo 8 and hi 12: 13 satisfies != and fails ==,
  // while 12 satisfies == and fails !=. An unknown operator gives 0.
  switch (logicOperator) {
    case kLogicNotEqual:
      return v > hi || v < lo;
    case kLogicEqual:
      return lo <= v && v <= hi;
    case kLogicLessEqual:
      return v <= hi;
    case kLogicGreaterEqual:
      return v >= lo;
    default:
      return 0;
  }
}

uint8_t CompareSmall(int32_t v, int32_t threshold, int32_t hysteresis, uint32_t logicOperator) {
  // Threshold INT32_MAX with hysteresis 1 wraps hi to INT32_MIN, so no value satisfies <=.
  return Compare<int32_t>(v, WrapSub(threshold, hysteresis), WrapAdd(threshold, hysteresis), logicOperator);
}

uint8_t CompareWide(int64_t v, int32_t threshold, int32_t hysteresis, uint32_t logicOperator) {
  // Threshold -5 becomes 4294967291, so a SINT32 of -6 is <= it and not >= it. The 64-bit sums
  // never wrap.
  const int64_t t = Unsigned(threshold), h = Unsigned(hysteresis);
  return Compare<int64_t>(v, t - h, t + h, logicOperator);
}

// A change: the new value n lies at least the hysteresis h away from the stored value s.
bool MovedSmall(int32_t n, int32_t s, int32_t h) { return n >= WrapAdd(s, h) || n <= WrapSub(s, h); }
bool MovedWide(int64_t n, int64_t s, int32_t h) { return n >= s + Unsigned(h) || n <= s - Unsigned(h); }
bool MovedFloat(double n, double s, int32_t h) {
  // A negative hysteresis becomes a large unsigned distance.
  const double d = static_cast<double>(static_cast<uint32_t>(h));
  return n >= s + d || n <= s - d;  // both false for a NaN
}

// Reads a number of the given width; on a change stores it. False when there is nothing to read.
template <typename T, typename Moved>
bool SampleNumber(const SampleCondition& variable, SampledValue& live, Moved moved) {
  // False stops SamplingPass before any later variable is read.
  if (variable.source == nullptr) return false;
  const T n = Load<T>(variable.source);
  const T s = Load<T>(live.value.get());
  // With hysteresis 0, one of the two tests holds for every value, so each sample counts as a
  // change even without movement. NaN is the exception for floats.
  if (moved(n, s, variable.saveHysteresis)) {
    memcpy(live.value.get(), &n, sizeof n);
    live.changed = 1;
  }
  return true;
}

// The block is copied once, so that the comparison and the stored value see the same bytes.
bool SampleBlock(const SampleCondition& variable, SampledValue& live, uint8_t* scratch, bool text) {
  if (variable.source == nullptr) return false;
  // The caller guarantees that scratch holds at least variable.size bytes.
  memcpy(scratch, variable.source, variable.size);
  char* stored = reinterpret_cast<char*>(live.value.get());
  const char* fresh = reinterpret_cast<const char*>(scratch);
  // For text, strncmp stops at the first NUL, so bytes after the terminator never count as a
  // change.
  const bool differs = text ? strncmp(fresh, stored, variable.size) != 0 : memcmp(fresh, stored, variable.size) != 0;
  // Hysteresis 0 forces a change on every sample. Any nonzero hysteresis only requires the content
  // to differ.
  if (differs || variable.saveHysteresis == 0) {
    if (text) {
      strncpy(stored, fresh, variable.size);
    } else {
      memcpy(stored, fresh, variable.size);
    }
    live.changed = 1;
  }
  return true;
}

// Evaluates one condition; a variable with nothing to read is false and keeps its previous result.
uint8_t EvaluateOne(const SaveCondition& c, ConditionState& state) {
  // The state is left untouched here, so previousResult carries over to the next evaluation.
  if (c.source == nullptr) return 0;
  memcpy(state.value.get(), c.source, c.size);
  // The hysteresis is chosen from the previous result before that result is overwritten.
  const int32_t h = EffectiveHysteresis(c.logicOperator, state.previousResult, c.hysteresis);
  state.previousResult = ConditionTest(c.typeId, state.value.get(), c.logicOperator, c.threshold, h);
  return state.previousResult;
}

int32_t EvaluateTable(const SizedTable<SaveCondition>& table, SizedTable<ConditionState>& states, uint8_t* result) {
  const uint32_t count = table.size();
  if (count == 0) {
    *result = 1;
    return kStatusOk;
  }
  // The accumulated result needs no array: condition i's concatenation joins
  // what came before with condition i + 1. Every condition is still evaluated,
  // also after an invalid concatenation, so that all previous results move on.
  uint8_t accumulated = EvaluateOne(table[0], states[0]);
  bool valid = true;
  for (uint32_t i = 1; i < count; ++i) {
    const uint8_t next = EvaluateOne(table[i], states[i]);
    // The operator is stored on the left-hand condition. For A=0, B=1, C=1 with AND then OR: 0,
    // then 0 AND 1 = 0, then 0 OR 1 = 1.
    switch (table[i - 1].concatOperator) {
      case kConcatAnd:
        accumulated = accumulated && next;
        break;
      case kConcatOr:
        accumulated = accumulated || next;
        break;
      case kConcatXor:
        // ConditionTest yields only 0 or 1, so != acts as XOR.
        accumulated = accumulated != next;
        break;
      default:
        // The loop keeps going so that the previous result of every later condition still moves
        // on.
        valid = false;
    }
  }
  // On an invalid concatenation, *result is left unwritten.
  if (!valid) return kStatusInvalid;
  *result = accumulated;
  return kStatusOk;
}

}  // namespace

void SamplingPass(const JobDefinition& job, LiveValues& live) {
  for (uint32_t i = 0; i < job.variables.size(); ++i) {
    const SampleCondition& v = job.variables[i];
    // live.values is indexed like job.variables and must be at least as long.
    SampledValue& value = live.values[i];
    bool read = true;
    switch (v.typeId) {
      case kDataTypeUint8:
        read = SampleNumber<uint8_t>(v, value, [](uint8_t n, uint8_t s, int32_t h) { return MovedSmall(n, s, h); });
        break;
      case kDataTypeSint8:
        read = SampleNumber<int8_t>(v, value, [](int8_t n, int8_t s, int32_t h) { return MovedSmall(n, s, h); });
        break;
      case kDataTypeUint16:
        read = SampleNumber<uint16_t>(v, value, [](uint16_t n, uint16_t s, int32_t h) { return MovedSmall(n, s, h); });
        break;
      case kDataTypeSint16:
        read = SampleNumber<int16_t>(v, value, [](int16_t n, int16_t s, int32_t h) { return MovedSmall(n, s, h); });
        break;
      case kDataTypeUint32:
        read = SampleNumber<uint32_t>(v, value, [](uint32_t n, uint32_t s, int32_t h) { return MovedWide(n, s, h); });
        break;
      case kDataTypeSint32:
        read = SampleNumber<int32_t>(v, value, [](int32_t n, int32_t s, int32_t h) { return MovedWide(n, s, h); });
        break;
      case kDataTypeFloat32:
        read = SampleNumber<float>(v, value, [](float n, float s, int32_t h) { return MovedFloat(n, s, h); });
        break;
      case kDataTypeAoByte:
      case kDataTypeString:
        // Leaving read true lets the pass continue with the next variable.
        if (live.sampleScratch.size() < v.size) break;  // nothing to read into: skip this sample
        read = SampleBlock(v, value, live.sampleScratch.data(), v.typeId == kDataTypeString);
        break;
      default:
        // An unknown type stores nothing and does not end the pass.
        break;
    }
    // Later variables keep their stored values and changed flags untouched.
    if (!read) break;
  }
}

int32_t SamplingPass(LogJob* job) {
  if (job == nullptr) return kStatusInvalid;
  // A LogJob serves as both the definition and the live values.
  SamplingPass(*job, *job);
  return kStatusOk;
}

uint8_t ConditionTest(uint32_t typeId, const uint8_t* value, uint32_t logicOperator, int32_t threshold,
                      int32_t hysteresis) {
  switch (typeId) {
    case kDataTypeUint8:
      return CompareSmall(Load<uint8_t>(value), threshold, hysteresis, logicOperator);
    case kDataTypeSint8:
      return CompareSmall(Load<int8_t>(value), threshold, hysteresis, logicOperator);
    case kDataTypeUint16:
      return CompareSmall(Load<uint16_t>(value), threshold, hysteresis, logicOperator);
    case kDataTypeSint16:
      return CompareSmall(Load<int16_t>(value), threshold, hysteresis, logicOperator);
    case kDataTypeUint32:
      return CompareWide(Load<uint32_t>(value), threshold, hysteresis, logicOperator);
    case kDataTypeSint32:
      return CompareWide(Load<int32_t>(value), threshold, hysteresis, logicOperator);
    case kDataTypeFloat32: {
      const double v = Load<float>(value);
      // A NaN gives 0 under every operator.
      if (std::isnan(v)) return 0;
      // A threshold of -1 becomes 4294967295, so -1.0 is not >= it.
      const double t = static_cast<double>(static_cast<uint32_t>(threshold));
      const double h = static_cast<double>(static_cast<uint32_t>(hysteresis));
      return Compare<double>(v, t - h, t + h, logicOperator);
    }
    case kDataTypeAoByte:
    case kDataTypeString:
      // Byte blocks and strings satisfy every condition.
      return 1;
    default:
      return 0;
  }
}

int32_t EffectiveHysteresis(uint32_t logicOperator, uint8_t previousResult, int32_t hysteresis) {
  // != starts strict with the full band and, once true, stays true until the value returns into
  // the plain band. The other operators start with no band and, once true, widen it. For example,
  // == at threshold 10 with hysteresis 2 goes 9→0, 10→1, 12→1, 13→0.
  if (logicOperator == kLogicNotEqual) return previousResult == 1 ? 0 : hysteresis;
  return previousResult == 0 ? 0 : hysteresis;
}

int32_t EvaluateSaveConditions(const JobDefinition& job, LiveValues& live, uint8_t full, uint8_t* result) {
  if (result == nullptr) return kStatusInvalid;
  // While full is 1, the states are not read or updated, so previousResult stays as it was.
  if (job.saveConditions.size() == 0 || full == 1) {
    *result = 1;
    return kStatusOk;
  }
  return EvaluateTable(job.saveConditions, live.saveStates, result);
}

int32_t EvaluateMasterSaveConditions(const JobDefinition& job, LiveValues& live, uint8_t* result) {
  if (result == nullptr) return kStatusInvalid;
  // The master table has no full short-cut, and an empty table gives 1 inside EvaluateTable.
  return EvaluateTable(job.masterSaveConditions, live.masterSaveStates, result);
}

int32_t EvaluateSaveConditions(LogJob* job, uint8_t full, uint8_t* result) {
  if (job == nullptr) return kStatusInvalid;
  return EvaluateSaveConditions(*job, *job, full, result);
}

int32_t EvaluateMasterSaveConditions(LogJob* job, uint8_t* result) {
  if (job == nullptr) return kStatusInvalid;
  return EvaluateMasterSaveConditions(*job, *job, result);
}

}  // namespace kmard
