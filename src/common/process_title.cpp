#include "common/process_title.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

extern char** environ;

namespace kmard {

ProcessTitle::ProcessTitle(int argc, char** argv) {
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) return;
  char* end = argv[0];
  for (int i = 0; i < argc && argv[i] != nullptr; ++i) {
    if (argv[i] != end) break;  // not laid out one after the other: use what is
    end = argv[i] + strlen(argv[i]) + 1;
  }
  for (size_t i = 0; environ != nullptr && environ[i] != nullptr; ++i) {
    if (environ[i] != end) break;
    end = environ[i] + strlen(environ[i]) + 1;
  }
  area_ = argv[0];
  areaLength_ = static_cast<size_t>(end - argv[0]);
}

void ProcessTitle::Set(const std::string& title) {
  prctl(PR_SET_NAME, title.c_str(), 0, 0, 0);  // the kernel cuts it to 15 bytes
  if (area_ == nullptr || areaLength_ < 2) return;
  // Environment strings inside the area get copies of their own elsewhere.
  char* const areaEnd = area_ + areaLength_;
  size_t count = 0;
  while (environ != nullptr && environ[count] != nullptr) ++count;
  char** moved = new char*[count + 1];
  for (size_t i = 0; i < count; ++i) {
    const bool inside = environ[i] >= area_ && environ[i] < areaEnd;
    moved[i] = inside ? strdup(environ[i]) : environ[i];
    if (moved[i] == nullptr) moved[i] = environ[i];
  }
  moved[count] = nullptr;
  environ = moved;
  // The title, cut to the area, and zeros after it: ps shows the title alone.
  const size_t length = std::min(title.size(), areaLength_ - 1);
  memcpy(area_, title.data(), length);
  memset(area_ + length, 0, areaLength_ - length);
}

}  // namespace kmard
