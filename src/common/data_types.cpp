/*
 * Maps a type text and a size text to a type id by walking DataTypeTable for the first entry whose
 * name starts with the type text and whose fixed size fits.
 */
#include "common/data_types.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kmard {

const DataType DataTypeTable[11] = {
    {"UNKOWN", 0, kDataTypeUnknown}, {"UINT8", 1, kDataTypeUint8},     {"SINT8", 1, kDataTypeSint8},
    {"UINT16", 2, kDataTypeUint16},  {"SINT16", 2, kDataTypeSint16},   {"UINT32", 4, kDataTypeUint32},
    {"SINT32", 4, kDataTypeSint32},  {"FLOAT32", 4, kDataTypeFloat32}, {"AOBYTE", 0, kDataTypeAoByte},
    {"STRING", 0, kDataTypeString},  {nullptr, 0, kDataTypeInvalid},
};

namespace {

// Whole text is one signed decimal number (leading blanks allowed).
bool ReadDecimal(const char* text, long* value) {
  // errno is cleared first so an older error is not taken for an overflow. end staying at text
  // means no digits were read. Leading blanks pass, but trailing characters such as 4x fail.
  char* end = nullptr;
  errno = 0;
  *value = strtol(text, &end, 10);
  return end != text && *end == '\0' && errno == 0;
}

}  // namespace

int32_t ms32_GetDataTypeId(const char* typeText, const char* sizeText) {
  long size = 0;
  if (typeText == nullptr || sizeText == nullptr || *typeText == '\0' || *sizeText == '\0' ||
      !ReadDecimal(sizeText, &size)) {
    return kDataTypeInvalid;
  }
  // Only the type text's length is compared, so the text may be a prefix. For example, UINT with
  // size 4 skips UINT8 and UINT16 on their sizes and stops at UINT32, id 5.
  const size_t length = strlen(typeText);
  int32_t result = kDataTypeUnknown;
  // A match on "UNKOWN" gives 0, which does not end the walk.
  for (const DataType* type = DataTypeTable; type->name != nullptr && result == kDataTypeUnknown; ++type) {
    if (strncmp(type->name, typeText, length) == 0 && (type->fixedSize == 0 || type->fixedSize == size)) {
      result = type->id;
    }
  }
  return result;
}

}  // namespace kmard
