// Operators of save and master save conditions: the comparison (LOGIC) and the
// concatenation (CONCATENATION) that links a condition to the next one. The DLC
// file stores the texts; the codes exist only in memory.
#pragma once
#include <cstdint>
#include <cstring>

namespace kmard {

constexpr int32_t kLogicNotEqual = 1;      // "!="
constexpr int32_t kLogicEqual = 2;         // "=="
constexpr int32_t kLogicLessEqual = 3;     // "<="
constexpr int32_t kLogicGreaterEqual = 4;  // ">="

constexpr int32_t kConcatAnd = 1;  // "AND"
constexpr int32_t kConcatOr = 2;   // "OR"
constexpr int32_t kConcatXor = 3;  // "XOR"

// Code of a comparison text, compared in full and case-sensitive; 0 for any other text.
inline int32_t ms32_LogicOperatorCode(const char* text) {
  if (text == nullptr) return 0;
  if (strcmp(text, "!=") == 0) return kLogicNotEqual;
  if (strcmp(text, "==") == 0) return kLogicEqual;
  if (strcmp(text, "<=") == 0) return kLogicLessEqual;
  if (strcmp(text, ">=") == 0) return kLogicGreaterEqual;
  return 0;
}

// Code of a concatenation text, compared in full and case-sensitive; 0 for any other text.
inline int32_t ms32_ConcatOperatorCode(const char* text) {
  if (text == nullptr) return 0;
  if (strcmp(text, "AND") == 0) return kConcatAnd;
  if (strcmp(text, "OR") == 0) return kConcatOr;
  if (strcmp(text, "XOR") == 0) return kConcatXor;
  return 0;
}

}  // namespace kmard
