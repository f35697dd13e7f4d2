// How every bus subcommand reports its outcome.
#include <cstdio>

#include "kmardctl/commands.h"

namespace kmard::ctl {

bool IsOkAnswer(const std::string& text) { return text == "OK" || text.compare(0, 3, "OK;") == 0; }

int ReportAnswer(const CallResult& result) {
  if (!result.answered) {
    fprintf(stderr, "kmardctl: %s\n", result.text.c_str());
    return kExitNoReply;
  }
  printf("%s\n", result.text.c_str());
  fflush(stdout);
  return IsOkAnswer(result.text) ? kExitOk : kExitError;
}

int ReportFailure(const char* command, const CallResult& result) {
  if (!result.answered) {
    fprintf(stderr, "kmardctl %s: %s\n", command, result.text.c_str());
    return kExitNoReply;
  }
  fprintf(stderr, "kmardctl %s: the job answered: %s\n", command, result.text.c_str());
  return kExitError;
}

bool Connected(const BusSession& session) {
  if (session.connected()) return true;
  fprintf(stderr, "kmardctl: no system bus: %s\n", session.error().c_str());
  return false;
}

}  // namespace kmard::ctl
