#include "jobprocess/conditions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/data_types.h"
#include "common/operator_codes.h"
#include "jobprocess/log_job_loader.h"

namespace kmard {
namespace {

// The live values the conditions read, as the loader finds them in a segment:
// one variable of every type at its place in a plain byte area.
class SegmentValues {
 public:
  struct Variable {
    const char* name;
    uint32_t typeId;
    uint32_t address;
    uint32_t size;
  };
  static constexpr Variable kVariables[] = {
      {"speed", kDataTypeUint8, 0, 1},  {"s8", kDataTypeSint8, 1, 1},     {"u16", kDataTypeUint16, 2, 2},
      {"s16", kDataTypeSint16, 4, 2},   {"u32", kDataTypeUint32, 8, 4},   {"s32", kDataTypeSint32, 12, 4},
      {"f32", kDataTypeFloat32, 16, 4}, {"blob", kDataTypeAoByte, 20, 4}, {"text", kDataTypeString, 24, 32},
  };

  static const Variable& Find(const char* name) {
    for (const Variable& v : kVariables) {
      if (strcmp(v.name, name) == 0) return v;
    }
    ADD_FAILURE() << "no variable " << name;
    return kVariables[0];
  }
  const uint8_t* Address(const char* name) const { return bytes_ + Find(name).address; }

  template <typename T>
  void Set(const char* name, T value) {
    memcpy(bytes_ + Find(name).address, &value, sizeof value);
  }
  void SetText(const char* name, const char* text) {
    const Variable& v = Find(name);
    memset(bytes_ + v.address, 0, v.size);
    memcpy(bytes_ + v.address, text, strlen(text));
  }

 private:
  alignas(8) uint8_t bytes_[56] = {};
};

// Gives a logged variable or a condition the type, size, value buffer and value
// address of the named live value.
template <typename Entry, typename Live>
void Resolve(Entry& entry, Live& live, const char* name, const SegmentValues& values) {
  const SegmentValues::Variable& v = SegmentValues::Find(name);
  entry.name = name;
  entry.typeId = v.typeId;
  entry.size = v.size;
  live.value.reset(new uint8_t[v.size]());
  entry.source = values.Address(name);
}

struct Bytes {
  uint8_t b[8] = {};
  template <typename T>
  static Bytes Of(T v) {
    Bytes out;
    memcpy(out.b, &v, sizeof v);
    return out;
  }
};

TEST(ConditionTest, ComparesInTheDomainOfTheType) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    uint32_t type;
    Bytes value;
    uint32_t op;
    int32_t threshold, hysteresis;
    uint8_t expected;
  } cases[] = {
      {"== exact", kDataTypeUint8, Bytes::Of<uint8_t>(10), kLogicEqual, 10, 0, 1},
      {"== below", kDataTypeUint8, Bytes::Of<uint8_t>(9), kLogicEqual, 10, 0, 0},
      {"== within band", kDataTypeUint8, Bytes::Of<uint8_t>(12), kLogicEqual, 10, 2, 1},
      {"!= within band", kDataTypeUint8, Bytes::Of<uint8_t>(12), kLogicNotEqual, 10, 2, 0},
      {"!= beyond band", kDataTypeUint8, Bytes::Of<uint8_t>(13), kLogicNotEqual, 10, 2, 1},
      {"!= below band", kDataTypeUint8, Bytes::Of<uint8_t>(7), kLogicNotEqual, 10, 2, 1},
      {"<= up to T+H", kDataTypeUint16, Bytes::Of<uint16_t>(13), kLogicLessEqual, 10, 3, 1},
      {">= down to T-H", kDataTypeUint16, Bytes::Of<uint16_t>(7), kLogicGreaterEqual, 10, 3, 1},
      {"UINT8 0xFF is 255", kDataTypeUint8, Bytes::Of<uint8_t>(0xFF), kLogicGreaterEqual, 255, 0, 1},
      {"SINT8 0xFF is -1", kDataTypeSint8, Bytes::Of<uint8_t>(0xFF), kLogicLessEqual, -1, 0, 1},
      {"SINT16 negative threshold", kDataTypeSint16, Bytes::Of<int16_t>(-6), kLogicLessEqual, -5, 0, 1},
      {"SINT16 above negative threshold", kDataTypeSint16, Bytes::Of<int16_t>(5), kLogicLessEqual, -5, 0, 0},
      // 16-bit sums wrap in 32 bits: T + H overflows to the most negative number.
      {"wrapping T+H", kDataTypeUint16, Bytes::Of<uint16_t>(0), kLogicLessEqual, INT32_MAX, 1, 0},
      {"wrapping T-H", kDataTypeSint16, Bytes::Of<int16_t>(0), kLogicGreaterEqual, INT32_MIN, 1, 0},
      // 32-bit types take threshold and hysteresis as unsigned, sums exact.
      {"SINT32 -5 is 4294967291", kDataTypeSint32, Bytes::Of<int32_t>(-6), kLogicLessEqual, -5, 0, 1},
      {"SINT32 5 below 4294967291", kDataTypeSint32, Bytes::Of<int32_t>(5), kLogicLessEqual, -5, 0, 1},
      {"SINT32 -6 not above it", kDataTypeSint32, Bytes::Of<int32_t>(-6), kLogicGreaterEqual, -5, 0, 0},
      {"UINT32 T-H below zero", kDataTypeUint32, Bytes::Of<uint32_t>(3), kLogicGreaterEqual, 0, 5, 1},
      {"UINT32 T+H above 32 bits", kDataTypeUint32, Bytes::Of<uint32_t>(0xFFFFFFFF), kLogicEqual, -1, 1, 1},
      {"UINT32 != no wrap", kDataTypeUint32, Bytes::Of<uint32_t>(0), kLogicNotEqual, 0, 5, 0},
      {"FLOAT32 2.5 == 2", kDataTypeFloat32, Bytes::Of<float>(2.5f), kLogicEqual, 2, 0, 0},
      {"FLOAT32 2.5 >= 2", kDataTypeFloat32, Bytes::Of<float>(2.5f), kLogicGreaterEqual, 2, 0, 1},
      {"FLOAT32 threshold unsigned", kDataTypeFloat32, Bytes::Of<float>(-1.0f), kLogicGreaterEqual, -1, 0, 0},
      {"FLOAT32 NaN ==", kDataTypeFloat32, Bytes::Of<float>(nan), kLogicEqual, 0, 0, 0},
      {"FLOAT32 NaN !=", kDataTypeFloat32, Bytes::Of<float>(nan), kLogicNotEqual, 0, 0, 0},
      {"FLOAT32 NaN <=", kDataTypeFloat32, Bytes::Of<float>(nan), kLogicLessEqual, 0, 0, 0},
      {"FLOAT32 NaN >=", kDataTypeFloat32, Bytes::Of<float>(nan), kLogicGreaterEqual, 0, 0, 0},
      {"AOBYTE always", kDataTypeAoByte, Bytes::Of<uint8_t>(0), kLogicEqual, 99, 0, 1},
      {"STRING always", kDataTypeString, Bytes::Of<uint8_t>(0), kLogicNotEqual, 0, 0, 1},
      {"unknown type", kDataTypeUnknown, Bytes::Of<uint8_t>(0), kLogicEqual, 0, 0, 0},
      {"type 10", kDataTypeInvalid, Bytes::Of<uint8_t>(0), kLogicEqual, 0, 0, 0},
      {"operator 0", kDataTypeUint8, Bytes::Of<uint8_t>(0), 0, 0, 5, 0},
      {"operator 5", kDataTypeUint8, Bytes::Of<uint8_t>(0), 5, 0, 5, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, ConditionTest(c.type, c.value.b, c.op, c.threshold, c.hysteresis)) << c.what;
  }
}

TEST(ConditionTest, EffectiveHysteresisIsStrictUntilTrue) {
  struct Case {
    uint32_t op;
    uint8_t previous;
    int32_t expected;
  } cases[] = {
      {kLogicNotEqual, 0, 4},  {kLogicNotEqual, 1, 0},  {kLogicEqual, 0, 0},        {kLogicEqual, 1, 4},
      {kLogicLessEqual, 0, 0}, {kLogicLessEqual, 1, 4}, {kLogicGreaterEqual, 0, 0}, {kLogicGreaterEqual, 1, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, EffectiveHysteresis(c.op, c.previous, 4)) << c.op << "/" << int(c.previous);
  }
}

class Conditions : public ::testing::Test {
 protected:
  void TearDown() override { ReleaseLogJob(&job_); }

  // Builds the job's master (or save) table from (variable, operator, threshold,
  // hysteresis, concatenation) rows, each on a live value.
  struct Row {
    const char* variable;
    uint32_t op;
    int32_t threshold, hysteresis;
    uint32_t concat;
  };
  void MakeTable(const std::vector<Row>& rows, bool master = true) {
    SizedTable<SaveCondition> table;
    SizedTable<ConditionState> states;
    table.Allocate(static_cast<uint32_t>(rows.size()));
    states.Allocate(static_cast<uint32_t>(rows.size()));
    for (uint32_t i = 0; i < rows.size(); ++i) {
      SaveCondition& c = table[i];
      Resolve(c, states[i], rows[i].variable, values_);
      c.logicOperator = rows[i].op;
      c.threshold = rows[i].threshold;
      c.hysteresis = rows[i].hysteresis;
      c.concatOperator = rows[i].concat;
    }
    if (master) {
      job_.masterSaveConditions = std::move(table);
      job_.masterSaveStates = std::move(states);
    } else {
      job_.saveConditions = std::move(table);
      job_.saveStates = std::move(states);
    }
  }

  uint8_t Master() {
    uint8_t result = 0xEE;
    EXPECT_EQ(0, EvaluateMasterSaveConditions(&job_, &result));
    return result;
  }

  SegmentValues values_;
  LogJob job_;
};

// Sequences of values through one condition: true under the strict form, kept under the loose one.
TEST_F(Conditions, HysteresisSequences) {
  struct Case {
    const char* variable;
    uint32_t op;
    int32_t threshold, hysteresis;
    std::vector<int> values;
    std::vector<uint8_t> results;
  } cases[] = {
      {"speed", kLogicEqual, 10, 2, {9, 10, 12, 13, 11}, {0, 1, 1, 0, 0}},
      {"speed", kLogicNotEqual, 10, 2, {12, 13, 11, 10}, {0, 1, 1, 0}},
      {"s16", kLogicGreaterEqual, 10, 3, {10, 8, 7, 6, 9}, {1, 1, 1, 0, 0}},
      {"u16", kLogicLessEqual, 10, 3, {10, 13, 14, 11}, {1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    MakeTable({{c.variable, c.op, c.threshold, c.hysteresis, kConcatAnd}});
    for (size_t i = 0; i < c.values.size(); ++i) {
      if (strcmp(c.variable, "speed") == 0) values_.Set<uint8_t>("speed", static_cast<uint8_t>(c.values[i]));
      if (strcmp(c.variable, "s16") == 0) values_.Set<int16_t>("s16", static_cast<int16_t>(c.values[i]));
      if (strcmp(c.variable, "u16") == 0) values_.Set<uint16_t>("u16", static_cast<uint16_t>(c.values[i]));
      EXPECT_EQ(c.results[i], Master()) << c.variable << " op " << c.op << " value " << c.values[i];
    }
  }
  // The value read lands in the condition's buffer.
  EXPECT_EQ(11, job_.masterSaveStates[0].value[0] | job_.masterSaveStates[0].value[1]);
}

// Left to right without precedence, every condition evaluated.
TEST_F(Conditions, CombinesLeftToRightWithoutShortCut) {
  values_.Set<uint8_t>("speed", 1);
  values_.Set<uint16_t>("u16", 1);
  values_.Set<int16_t>("s16", 1);
  struct Case {
    uint8_t a, b, c;
    uint32_t first, second;
    uint8_t expected;
  } cases[] = {
      {0, 1, 1, kConcatAnd, kConcatOr, 1},   // (A AND B) OR C
      {1, 0, 0, kConcatOr, kConcatAnd, 0},   // (A OR B) AND C
      {1, 1, 0, kConcatXor, kConcatOr, 0},   // (A XOR B) OR C
      {1, 1, 1, kConcatXor, kConcatXor, 1},  // (A XOR B) XOR C
      {0, 0, 1, kConcatAnd, kConcatAnd, 0},
  };
  for (const Case& k : cases) {
    // "==" against 1 is true, against 2 false.
    MakeTable({{"speed", kLogicEqual, k.a == 1 ? 1 : 2, 0, k.first},
               {"u16", kLogicEqual, k.b == 1 ? 1 : 2, 0, k.second},
               {"s16", kLogicEqual, k.c == 1 ? 1 : 2, 0, 77}});  // the last concatenation is never used
    EXPECT_EQ(k.expected, Master()) << int(k.a) << int(k.b) << int(k.c);
    EXPECT_EQ(k.a, job_.masterSaveStates[0].previousResult);
    EXPECT_EQ(k.b, job_.masterSaveStates[1].previousResult);
    EXPECT_EQ(k.c, job_.masterSaveStates[2].previousResult);
  }
}

TEST_F(Conditions, FailuresAndShortCases) {
  uint8_t result = 0xEE;
  // Empty tables hold.
  EXPECT_EQ(0, EvaluateMasterSaveConditions(&job_, &result));
  EXPECT_EQ(1, result);
  result = 0xEE;
  EXPECT_EQ(0, EvaluateSaveConditions(&job_, 0, &result));
  EXPECT_EQ(1, result);

  // A full dataset makes the save result 1 without reading anything.
  values_.Set<uint8_t>("speed", 5);
  MakeTable({{"speed", kLogicEqual, 9, 0, kConcatAnd}}, false);
  job_.saveStates[0].previousResult = 1;
  result = 0;
  EXPECT_EQ(0, EvaluateSaveConditions(&job_, 1, &result));
  EXPECT_EQ(1, result);
  EXPECT_EQ(1, job_.saveStates[0].previousResult);
  EXPECT_EQ(0, job_.saveStates[0].value[0]);
  EXPECT_EQ(0, EvaluateSaveConditions(&job_, 0, &result));
  EXPECT_EQ(0, result);
  EXPECT_EQ(5, job_.saveStates[0].value[0]);

  // An unreadable variable is false and keeps its previous result.
  MakeTable({{"speed", kLogicEqual, 5, 0, kConcatOr}, {"text", kLogicEqual, 0, 0, kConcatAnd}});
  job_.masterSaveConditions[1].source = nullptr;
  job_.masterSaveStates[1].previousResult = 1;
  EXPECT_EQ(1, Master());  // 1 OR 0
  EXPECT_EQ(1, job_.masterSaveStates[1].previousResult);

  // A concatenation outside the table fails, yet every condition was brought up to date.
  MakeTable({{"speed", kLogicEqual, 5, 0, 0}, {"u16", kLogicNotEqual, 0, 0, kConcatAnd}});
  values_.Set<uint16_t>("u16", 3);
  result = 0xEE;
  EXPECT_EQ(-10, EvaluateMasterSaveConditions(&job_, &result));
  EXPECT_EQ(0xEE, result);
  EXPECT_EQ(1, job_.masterSaveStates[1].previousResult);

  EXPECT_EQ(-10, EvaluateMasterSaveConditions(&job_, nullptr));
  EXPECT_EQ(-10, EvaluateSaveConditions(&job_, 0, nullptr));
  EXPECT_EQ(-10, EvaluateSaveConditions(nullptr, 0, &result));
}

class Sampling : public Conditions {
 protected:
  // Logged live values with their save hysteresis.
  void MakeVariables(const std::vector<std::pair<const char*, int32_t>>& variables) {
    job_.variables.Allocate(static_cast<uint32_t>(variables.size()));
    job_.values.Allocate(static_cast<uint32_t>(variables.size()));
    uint32_t scratch = 0;
    for (uint32_t i = 0; i < variables.size(); ++i) {
      SampleCondition& v = job_.variables[i];
      Resolve(v, job_.values[i], variables[i].first, values_);
      v.saveHysteresis = variables[i].second;
      scratch = std::max(scratch, v.size);
    }
    job_.sampleScratch.Allocate(scratch);
  }
  // Samples once; returns the changed flags and clears them, as the sampler does after a dataset.
  std::string Sample() {
    EXPECT_EQ(0, SamplingPass(&job_));
    std::string flags;
    for (uint32_t i = 0; i < job_.variables.size(); ++i) {
      flags += job_.values[i].changed ? '1' : '0';
      job_.values[i].changed = 0;
    }
    return flags;
  }
  template <typename T>
  T Stored(uint32_t i) {
    T v;
    memcpy(&v, job_.values[i].value.get(), sizeof v);
    return v;
  }
};

TEST_F(Sampling, ChangeIsMovementByTheSaveHysteresis) {
  MakeVariables({{"speed", 5}, {"s8", 0}, {"u32", 1}, {"s32", -1}, {"f32", 2}});
  std::string flags;
  for (int i = 1; i <= 10; ++i) {
    values_.Set<uint8_t>("speed", static_cast<uint8_t>(i));
    flags += Sample()[0];
  }
  EXPECT_EQ("0000100001", flags);  // a drift of 1 per sample counts every fifth sample
  EXPECT_EQ(10, Stored<uint8_t>(0));

  // Hysteresis 0: every sample is a change, also without movement.
  EXPECT_EQ('1', Sample()[1]);
  EXPECT_EQ('1', Sample()[1]);

  // UINT32 exact: 0xFFFFFFFF is far above 0 + 1.
  values_.Set<uint32_t>("u32", 0xFFFFFFFF);
  EXPECT_EQ('1', Sample()[2]);
  EXPECT_EQ(0xFFFFFFFFu, Stored<uint32_t>(2));
  // SINT32 with hysteresis -1, taken as 4294967295: no 32-bit value moves that far from 0.
  values_.Set<int32_t>("s32", INT32_MIN);
  EXPECT_EQ('0', Sample()[3]);
  values_.Set<int32_t>("s32", INT32_MAX);
  EXPECT_EQ('0', Sample()[3]);

  // FLOAT32: NaN never counts; 2.0 is a change from 0.
  values_.Set<float>("f32", std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ('0', Sample()[4]);
  values_.Set<float>("f32", 1.5f);
  EXPECT_EQ('0', Sample()[4]);
  values_.Set<float>("f32", -2.0f);
  EXPECT_EQ('1', Sample()[4]);
  EXPECT_EQ(-2.0f, Stored<float>(4));
}

TEST_F(Sampling, BlocksAndTextsCompareByContent) {
  MakeVariables({{"blob", 1}, {"text", 1}, {"text", 0}});
  EXPECT_EQ("001", Sample());  // all zero, as the stored values; hysteresis 0 counts anyway
  values_.Set<uint32_t>("blob", 0x01000000);
  values_.SetText("text", "abc");
  EXPECT_EQ("111", Sample());
  EXPECT_EQ("001", Sample());  // no movement; hysteresis 0 still counts
  EXPECT_EQ("abc", std::string(reinterpret_cast<const char*>(job_.values[1].value.get())));
  values_.SetText("text", "abd");
  EXPECT_EQ("011", Sample());
}

TEST_F(Sampling, UnreadableVariableEndsThePassAndFlagsStayUntilWritten) {
  MakeVariables({{"speed", 1}, {"u16", 1}, {"s16", 1}});
  job_.variables[1].source = nullptr;
  values_.Set<uint8_t>("speed", 3);
  values_.Set<int16_t>("s16", 3);
  EXPECT_EQ(0, SamplingPass(&job_));
  EXPECT_EQ(1, job_.values[0].changed);
  EXPECT_EQ(0, job_.values[2].changed);
  EXPECT_EQ(0, Stored<int16_t>(2));

  job_.variables[1].source = values_.Address("u16");
  values_.Set<uint8_t>("speed", 3);  // unchanged: the flag set before stays set
  EXPECT_EQ(0, SamplingPass(&job_));
  EXPECT_EQ(1, job_.values[0].changed);
  EXPECT_EQ(1, job_.values[2].changed);
  EXPECT_EQ(-10, SamplingPass(nullptr));
}

}  // namespace
}  // namespace kmard
