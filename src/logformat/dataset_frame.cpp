#include "logformat/dataset_frame.h"

#include <cstring>

#include "common/data_types.h"

namespace kmard {
namespace {

template <typename T>
T ValueAs(const SampleCondition& variable) {
  T v;
  memcpy(&v, variable.value.get(), sizeof v);
  return v;
}

// Numbers need their exact width; anything else would read past the value.
bool HasWidth(const SampleCondition& variable, uint32_t width) { return variable.size == width && variable.value; }

size_t TextLength(const SampleCondition& variable) {
  if (variable.size == 0 || !variable.value) return 0;
  return strnlen(reinterpret_cast<const char*>(variable.value.get()), variable.size);
}

}  // namespace

bool PutValueText(DatasetBuffer& buffer, const SampleCondition& variable) {
  switch (variable.typeId) {
    case kDataTypeUint8:
      if (!HasWidth(variable, 1)) return false;
      buffer.PutUnsigned(ValueAs<uint8_t>(variable));
      return true;
    case kDataTypeSint8:
      if (!HasWidth(variable, 1)) return false;
      buffer.PutSigned(ValueAs<int8_t>(variable));
      return true;
    case kDataTypeUint16:
      if (!HasWidth(variable, 2)) return false;
      buffer.PutUnsigned(ValueAs<uint16_t>(variable));
      return true;
    case kDataTypeSint16:
      if (!HasWidth(variable, 2)) return false;
      buffer.PutSigned(ValueAs<int16_t>(variable));
      return true;
    case kDataTypeUint32:
      if (!HasWidth(variable, 4)) return false;
      buffer.PutUnsigned(ValueAs<uint32_t>(variable));
      return true;
    case kDataTypeSint32:
      if (!HasWidth(variable, 4)) return false;
      buffer.PutSigned(ValueAs<int32_t>(variable));
      return true;
    case kDataTypeFloat32:
      if (!HasWidth(variable, 4)) return false;
      buffer.PutFixed6(ValueAs<float>(variable));
      return true;
    case kDataTypeAoByte:
    case kDataTypeString:
      buffer.Put(variable.value.get(), TextLength(variable));
      return true;
    default:
      return false;
  }
}

bool PutValueBytes(DatasetBuffer& buffer, const SampleCondition& variable) {
  switch (variable.typeId) {
    case kDataTypeUint8:
    case kDataTypeSint8:
      if (!HasWidth(variable, 1)) return false;
      buffer.PutByte(variable.value[0]);
      return true;
    case kDataTypeUint16:
    case kDataTypeSint16:
      if (!HasWidth(variable, 2)) return false;
      buffer.PutLe16(ValueAs<uint16_t>(variable));
      return true;
    case kDataTypeUint32:
    case kDataTypeSint32:
    case kDataTypeFloat32:
      if (!HasWidth(variable, 4)) return false;
      buffer.PutLe32(ValueAs<uint32_t>(variable));
      return true;
    case kDataTypeAoByte:
      if (variable.size > 0) buffer.Put(variable.value.get(), variable.size);
      return true;
    case kDataTypeString:
      buffer.Put(variable.value.get(), TextLength(variable));
      return true;
    default:
      return false;
  }
}

}  // namespace kmard
