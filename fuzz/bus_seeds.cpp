// Writes the seed corpus of bus_args_fuzz: the daemon's method calls as the bus
// delivers them, each behind the byte that chooses the getters (0: strings, 0x55:
// numbers, mixed plans for the methods that mix).
#include <dbus/dbus.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// One argument of a seed call: type picks what is appended, text for a string and number for a
// uint32, and any other type appends the low byte of number.
struct Arg {
  int type;
  std::string text;
  uint32_t number;
};

// Builds the call, marshals it and writes the plan byte followed by the message bytes to
// folder/name; bus_args_fuzz takes the first byte as its plan and demarshals the rest.
void Write(const std::string& folder, const std::string& name, uint8_t plan, const char* member,
           const std::vector<Arg>& args) {
  DBusMessage* call = dbus_message_new_method_call("kyr.vel.kmard", "/kyr/vel/kmard/Object", "kyr.vel.kmard", member);
  DBusMessageIter iter;
  dbus_message_iter_init_append(call, &iter);
  for (const Arg& arg : args) {
    if (arg.type == DBUS_TYPE_STRING) {
      const char* text = arg.text.c_str();
      dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &text);
    } else if (arg.type == DBUS_TYPE_UINT32) {
      dbus_message_iter_append_basic(&iter, DBUS_TYPE_UINT32, &arg.number);
    } else {
      const uint8_t byte = static_cast<uint8_t>(arg.number);
      dbus_message_iter_append_basic(&iter, DBUS_TYPE_BYTE, &byte);
    }
  }
  // The wire format wants a nonzero serial, and a message without one would not demarshal in the
  // fuzzer.
  dbus_message_set_serial(call, 1);
  char* bytes = nullptr;
  int length = 0;
  dbus_message_marshal(call, &bytes, &length);
  FILE* f = fopen((folder + "/" + name).c_str(), "we");
  fwrite(&plan, 1, 1, f);
  fwrite(bytes, 1, static_cast<size_t>(length), f);
  fclose(f);
  dbus_free(bytes);
  dbus_message_unref(call);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: bus_seeds FOLDER\n");
    return 64;
  }
  const std::string folder = argv[1];
  const Arg s{DBUS_TYPE_STRING, "trip", 0}, u{DBUS_TYPE_UINT32, "", 100}, y{DBUS_TYPE_BYTE, "", 3};
  // Plans: two bits per position, 0 string, 1 uint32, 2 byte (positions 0-3, repeating).
  Write(folder, "create", 0x54, "CreateLogJob", {s, u, u, u, {DBUS_TYPE_STRING, "a comment", 0}, u});
  Write(folder, "add_var", 0x00, "AddLogVar",
        {s, {DBUS_TYPE_STRING, "vehicle", 0}, {DBUS_TYPE_STRING, "dyn", 0}, {DBUS_TYPE_STRING, "speed", 0}, u});
  Write(folder, "condition", 0x00, "SetSaveCondition",
        {s,
         {DBUS_TYPE_STRING, "vehicle", 0},
         {DBUS_TYPE_STRING, "dyn", 0},
         {DBUS_TYPE_STRING, "speed", 0},
         {DBUS_TYPE_STRING, ">=", 0},
         u,
         u,
         {DBUS_TYPE_STRING, "AND", 0}});
  Write(folder, "activate", 0x04, "ActivateLogJob", {s, u});
  // 0x08 puts 2 (byte) at position 1, after the string at 0.
  Write(folder, "mechanism", 0x08, "SetLogMechanism", {s, y});
  // 300 characters, beyond the 256 capacity the fuzzer gives a string read.
  Write(folder, "long_name", 0x00, "ActivateLogJob", {{DBUS_TYPE_STRING, std::string(300, 'n'), 0}, u});
  // No arguments, so every position the plan reads finds none.
  Write(folder, "no_args", 0x00, "SetTimeTrigger", {});
  return 0;
}
