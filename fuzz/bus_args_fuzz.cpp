// Method arguments from the bus: a message built from the fuzzer's bytes (as the
// bus would deliver it) read with the bus edge's argument reader in every order
// of types a method can declare. The bytes are a marshalled message; those that do not make
// one describe the arguments instead (type, then value), so that the reader meets
// every sequence of types and texts and not only what survives the message check.
#include <dbus/dbus.h>

#include <cstring>
#include <string>
#include <vector>

#include "bus/dbus_ptr.h"
#include "bus/method_table.h"

using namespace kmard;

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

namespace {

// A method call whose arguments the bytes describe: per argument a type byte
// (string, uint32, byte, int32, boolean, double) and its value; a string has a
// length byte and is replaced by "?" when it is no valid UTF-8 (libdbus refuses
// to send such a text at all). A signature holds at most 255 types: libdbus does
// not check that when appending and overruns its own header beyond it, so the
// arguments stop there, as no message from the bus can have more.
MessagePtr Described(const uint8_t* data, size_t size) {
  MessagePtr message(dbus_message_new_method_call("kyr.vel.kmard", "/kyr/vel/kmard/Object", "kyr.vel.kmard", "M"));
  DBusMessageIter iter;
  dbus_message_iter_init_append(message.get(), &iter);
  size_t at = 0;
  for (int count = 0; at < size && count < DBUS_MAXIMUM_SIGNATURE_LENGTH; ++count) {
    const uint8_t type = data[at++] % 6;
    if (type == 0) {
      size_t length = 0;
      if (at < size) {
        length = data[at++];
        length = std::min(length, size - at);
      }
      std::string text(reinterpret_cast<const char*>(data + at), length);
      at += length;
      if (text.find('\0') != std::string::npos || !dbus_validate_utf8(text.c_str(), nullptr)) text = "?";
      const char* value = text.c_str();
      dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &value);
      continue;
    }
    uint8_t raw[8] = {};
    const size_t width = type == 2 ? 1 : type == 5 ? 8 : 4;
    const size_t taken = std::min(width, size - at);
    memcpy(raw, data + at, taken);
    at += taken;
    if (type == 1 || type == 3) {
      uint32_t value;
      memcpy(&value, raw, 4);
      dbus_message_iter_append_basic(&iter, type == 1 ? DBUS_TYPE_UINT32 : DBUS_TYPE_INT32, &value);
    } else if (type == 2) {
      dbus_message_iter_append_basic(&iter, DBUS_TYPE_BYTE, raw);
    } else if (type == 4) {
      const dbus_bool_t value = raw[0] & 1;
      dbus_message_iter_append_basic(&iter, DBUS_TYPE_BOOLEAN, &value);
    } else {
      double value;
      memcpy(&value, raw, 8);
      dbus_message_iter_append_basic(&iter, DBUS_TYPE_DOUBLE, &value);
    }
  }
  return message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  // Which getter reads each position: the first bytes choose, the rest is the message.
  const uint8_t plan = data[0];
  data += 1;
  size -= 1;
  BusError error;
  MessagePtr message(dbus_message_demarshal(reinterpret_cast<const char*>(data), static_cast<int>(size), error.get()));
  if (!message) message = Described(data, size);
  if (!message) return 0;
  // The plan chooses the type read at each of up to nine positions, and a tiny
  // string capacity for every fourth choice.
  std::string signature;
  std::vector<ArgRule> rules;
  for (int32_t position = 0; position < 9; ++position) {
    const int choice = (plan >> (position % 4 * 2)) & 3;
    signature += "suys"[choice];
    rules.push_back(ArgRule{choice == 3 ? 2u : 256u});
  }
  for (ReadFailure failure : {ReadFailure::kAnswer, ReadFailure::kToHandler}) {
    Args args("M");
    ReadArgs(message.get(), signature.c_str(), rules, failure, &args);
  }
  return 0;
}
