// The daemon configuration: the key lookup (both forms, every buffer size that
// matters), the reader with its report, and the line check of check-config.
#include "common/config_lines.h"
#include "common/config_lookup.h"
#include "common/daemon_config.h"
#include "fuzz_input.h"

using namespace kmard;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = fuzz::OpenBytes(data, size);
  if (file == nullptr) return 0;
  DaemonConfig config;
  ConfigReadReport report;
  ms32_ReadDaemonConfig(file, &config, &report);
  CheckConfigLines(file, kConfigValueBuffer);
  // Sizes around the edges of the lookup: no room, one piece of 1, the daemon's and the job files'.
  for (uint32_t size : {0u, 1u, 2u, 17u, 256u, 1024u, 40000u}) {
    std::string value(size + 1, '\0');
    ms32_GetConfigValue(file, "DlfFolder", value.data(), size);
    rewind(file);
    while (ms32_GetNextConfigValue(file, "[S", value.data(), size) == 0) {
    }
  }
  fclose(file);
  return 0;
}
