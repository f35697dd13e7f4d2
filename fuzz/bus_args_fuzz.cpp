// Method arguments from the bus: a message built from the fuzzer's bytes (as the
// bus would deliver it) read with the daemon's argument getters in every order a
// method reads them.
#include <dbus/dbus.h>

#include "bus/answer.h"
#include "bus/dbus_ptr.h"
#include "common/diag_log.h"

using namespace kmard;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ms32_OpenLogFile("/dev/null");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16 || size > (1u << 20)) return 0;
  // Which getter reads each position: the first bytes choose, the rest is the message.
  const uint8_t plan = data[0];
  data += 1;
  size -= 1;
  BusError error;
  MessagePtr message(dbus_message_demarshal(reinterpret_cast<const char*>(data), static_cast<int>(size), error.get()));
  if (!message) return 0;
  DBusMessageIter cursor;
  for (int32_t position = 0; position < 9; ++position) {
    Answer answer;
    int32_t status = 0;
    switch ((plan >> (position % 4 * 2)) & 3) {
      case 0: {
        char text[256];
        status = ms32_GetDBusStringValue(message.get(), &cursor, position, text, sizeof text, &answer);
        break;
      }
      case 1: {
        uint32_t number = 0;
        status = ms32_GetDBusU32Value(message.get(), &cursor, position, &number, &answer);
        break;
      }
      case 2: {
        uint8_t byte = 0;
        status = ms32_GetDBusU8Value(message.get(), &cursor, position, &byte, &answer);
        break;
      }
      default: {
        char small[2];
        status = ms32_GetDBusStringValue(message.get(), &cursor, position, small, sizeof small, &answer);
        break;
      }
    }
    if (status != 0) break;
  }
  return 0;
}
