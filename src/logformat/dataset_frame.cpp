/*
 * Turns one sampled value into dataset bytes according to its type id. PutValueText writes numbers
 * as decimal text, floats with six decimals, and strings and byte arrays as text that stops at the
 * first zero byte. PutValueBytes writes numbers little-endian and byte arrays whole. Both check
 * that a number's declared size matches its type before reading it. For an unknown type id or a
 * wrong width they return false before appending anything, so the buffer is left as it was.
 */
#include "logformat/dataset_frame.h"

#include <cstring>

#include "common/data_types.h"

namespace kmard {
namespace {

// memcpy reads the value bytes whatever their alignment; callers check the width with HasWidth
// first, so exactly sizeof(T) bytes exist.
template <typename T>
T ValueAs(const SampledValue& live) {
  T v;
  memcpy(&v, live.value.get(), sizeof v);
  return v;
}

// Numbers need their exact width; anything else would read past the value.
bool HasWidth(const SampleCondition& variable, const SampledValue& live, uint32_t width) {
  // Also false when the variable has no value storage at all.
  return variable.size == width && live.value;
}

// Stops at the first zero byte or at the declared size, whichever comes first: "hi" in an 8-byte
// slot gives 2. A zero size or missing storage gives 0, so nothing is appended.
size_t TextLength(const SampleCondition& variable, const SampledValue& live) {
  if (variable.size == 0 || !live.value) return 0;
  return strnlen(reinterpret_cast<const char*>(live.value.get()), variable.size);
}

}  // namespace

bool PutValueText(DatasetBuffer& buffer, const SampleCondition& variable, const SampledValue& live) {
  switch (variable.typeId) {
    case kDataTypeUint8:
      if (!HasWidth(variable, live, 1)) return false;
      buffer.PutUnsigned(ValueAs<uint8_t>(live));
      return true;
    case kDataTypeSint8:
      if (!HasWidth(variable, live, 1)) return false;
      // The int8 widens to int32 before formatting, so the byte 0xFF prints as "-1", not "255".
      buffer.PutSigned(ValueAs<int8_t>(live));
      return true;
    case kDataTypeUint16:
      if (!HasWidth(variable, live, 2)) return false;
      buffer.PutUnsigned(ValueAs<uint16_t>(live));
      return true;
    case kDataTypeSint16:
      if (!HasWidth(variable, live, 2)) return false;
      buffer.PutSigned(ValueAs<int16_t>(live));
      return true;
    case kDataTypeUint32:
      if (!HasWidth(variable, live, 4)) return false;
      buffer.PutUnsigned(ValueAs<uint32_t>(live));
      return true;
    case kDataTypeSint32:
      if (!HasWidth(variable, live, 4)) return false;
      buffer.PutSigned(ValueAs<int32_t>(live));
      return true;
    case kDataTypeFloat32:
      if (!HasWidth(variable, live, 4)) return false;
      buffer.PutFixed6(ValueAs<float>(live));
      return true;
    case kDataTypeAoByte:
    case kDataTypeString:
      // In text form a byte array also ends at its first zero byte, exactly like a string.
      buffer.Put(live.value.get(), TextLength(variable, live));
      return true;
    default:
      return false;
  }
}

bool PutValueBytes(DatasetBuffer& buffer, const SampleCondition& variable, const SampledValue& live) {
  switch (variable.typeId) {
    case kDataTypeUint8:
    case kDataTypeSint8:
      if (!HasWidth(variable, live, 1)) return false;
      buffer.PutByte(live.value[0]);
      return true;
    case kDataTypeUint16:
    case kDataTypeSint16:
      if (!HasWidth(variable, live, 2)) return false;
      buffer.PutLe16(ValueAs<uint16_t>(live));
      return true;
    case kDataTypeUint32:
    case kDataTypeSint32:
    case kDataTypeFloat32:
      if (!HasWidth(variable, live, 4)) return false;
      // The float's bits are copied as a uint32, so 1.0f is written as 00 00 80 3F.
      buffer.PutLe32(ValueAs<uint32_t>(live));
      return true;
    case kDataTypeAoByte:
      // Unlike strings, byte arrays keep every declared byte, zeros included.
      if (variable.size > 0) buffer.Put(live.value.get(), variable.size);
      return true;
    case kDataTypeString:
      buffer.Put(live.value.get(), TextLength(variable, live));
      return true;
    default:
      return false;
  }
}

}  // namespace kmard
