// A private system bus for one test fixture: a child dbus-daemon on a socket in
// a temporary folder, ended by pid when the fixture goes.
#pragma once
#include <sys/types.h>

#include <map>
#include <string>

#include "testutil/temp_dir.h"

namespace kmard::test {

class PrivateBus {
 public:
  // extraConfig is XML placed inside <busconfig> (for example an <include>).
  explicit PrivateBus(const std::string& extraConfig = "");
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  // Environment that points a process under test at this bus.
  std::map<std::string, std::string> env() const { return {{"DBUS_SYSTEM_BUS_ADDRESS", address_}}; }
  // Points this test process's own system-bus lookups at the bus.
  void UseInThisProcess() const;

 private:
  TempDir dir_;
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace kmard::test
