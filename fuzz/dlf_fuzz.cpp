// DLF log files as dlfdump and the tests read them back: every format, torn
// tails, restarts.
#include <string_view>

#include "dlfread/dlf_content.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kmard::ReadDlf(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
