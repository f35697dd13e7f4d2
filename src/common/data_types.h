// The data types of datapool variables: names, fixed sizes and the ids used
// throughout the logger (loader, sampling, conditions, dataset writers).
#pragma once
#include <cstdint>

namespace kmard {

constexpr int32_t kDataTypeUnknown = 0;  // no table entry matched
constexpr int32_t kDataTypeUint8 = 1;
constexpr int32_t kDataTypeSint8 = 2;
constexpr int32_t kDataTypeUint16 = 3;
constexpr int32_t kDataTypeSint16 = 4;
constexpr int32_t kDataTypeUint32 = 5;
constexpr int32_t kDataTypeSint32 = 6;
constexpr int32_t kDataTypeFloat32 = 7;
constexpr int32_t kDataTypeAoByte = 8;    // array of bytes, any size
constexpr int32_t kDataTypeString = 9;    // text, any size
constexpr int32_t kDataTypeInvalid = 10;  // id of the end marker: type text or size unusable

struct DataType {
  const char* name;   // nullptr for the end marker
  uint8_t fixedSize;  // 0: any size
  int32_t id;
};

// The ten types in id order, then the end marker (id 10).
extern const DataType DataTypeTable[11];

// The fixed size in bytes of the numeric types (1 to 7); 0 for every other id.
inline uint32_t FixedSizeOf(int32_t typeId) {
  return typeId >= kDataTypeUnknown && typeId < kDataTypeInvalid ? DataTypeTable[typeId].fixedSize : 0;
}

// Resolves a type text and a size given as decimal text.
// Returns the type id (0 when no entry matches), or 10 when either text is
// missing or empty or the size is not a decimal number.
int32_t ms32_GetDataTypeId(const char* typeText, const char* sizeText);

}  // namespace kmard
