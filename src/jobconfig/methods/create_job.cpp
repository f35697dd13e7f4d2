// CreateLogJob: a new, inactive job with its 17-line job file.
#include "common/status.h"
#include "jobconfig/dlc_edit.h"
#include "jobconfig/dlc_path.h"
#include "jobconfig/methods/job_methods.h"
#include "jobconfig/methods/method_support.h"

namespace kmard {
namespace {

constexpr const char* kFunction = "gs32_logger_create_job";

// Checks the arguments in order and writes the job file; leaves the answer.
void CreateJob(DBusMessage* message, Answer* answer) {
  DBusMessageIter cursor;
  JobOptions options;
  if (!ReadJobName(message, &cursor, answer, kFunction, &options.name)) return;
  if (ms32_GetDBusU32Value(message, &cursor, 1, &options.logFileFormat, answer) != kStatusOk) return;
  if (!IsLogFormat(options.logFileFormat)) {
    answer->Error(kFunction, "LogFileFormat invalid");
    return;
  }
  char comment[Answer::kCapacity];
  if (ms32_GetDBusU32Value(message, &cursor, 1, &options.memSize, answer) != kStatusOk ||
      ms32_GetDBusU32Value(message, &cursor, 1, &options.timestamp, answer) != kStatusOk ||
      ms32_GetDBusStringValue(message, &cursor, 1, comment, sizeof comment, answer) != kStatusOk ||
      ms32_GetDBusU32Value(message, &cursor, 1, &options.basicSampleTime, answer) != kStatusOk) {
    return;
  }
  if (!IsBasicSampleTime(options.basicSampleTime)) {
    answer->Error(kFunction, "Basic sample interval to short");
    return;
  }
  options.comment = comment;
  // The comment is one line of the job file.
  if (!IsValidLineText(options.comment)) {
    answer->Error(kFunction, "Comment invalid");
    return;
  }
  DlcResult result = CreateJobFile(DlcFolder(), options);
  if (!result.ok()) {
    AnswerDlcFailure(answer, kFunction, result);
    return;
  }
  answer->Set("OK");
}

}  // namespace

int32_t gs32_logger_create_job(DBusMessage* message, BusContext* context) {
  Answer answer;
  CreateJob(message, &answer);
  return SendMethodAnswer(context, message, answer, kFunction);
}

}  // namespace kmard
