#include "jobconfig/methods/method_support.h"

#include "common/daemon_config.h"
#include "common/status.h"
#include "jobconfig/dlc_path.h"

namespace kmard {

bool ReadJobName(DBusMessage* message, DBusMessageIter* cursor, Answer* answer, const char* function,
                 std::string* name) {
  char buffer[Answer::kCapacity];
  if (ms32_GetDBusStringValue(message, cursor, 0, buffer, sizeof buffer, answer) != kStatusOk) return false;
  name->assign(buffer);
  if (!ApplyJobNameRule(*name)) {
    answer->Error(function, "Error logger job name invalid");
    return false;
  }
  return true;
}

void AnswerDlcFailure(Answer* answer, const char* function, const DlcResult& result, const BlockKind* kind) {
  DlcFailure failure = DescribeFailure(result, kind);
  if (failure.logged) {
    answer->Error(function, "%s", failure.reason.c_str());
  } else {
    answer->Set("ERROR: %s: %s", function, failure.reason.c_str());
  }
}

const std::string& DlcFolder() { return ProcessConfig().DlcFolderTmp; }

int32_t SendMethodAnswer(BusContext* context, DBusMessage* message, const Answer& answer, const char* function) {
  return SendAnswer(context != nullptr ? context->connection : nullptr, message, answer, function);
}

}  // namespace kmard
