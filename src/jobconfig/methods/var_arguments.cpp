#include "jobconfig/methods/var_arguments.h"

#include "bus/data_service.h"
#include "common/operator_codes.h"
#include "common/status.h"
#include "jobconfig/dlc_content.h"
#include "jobconfig/methods/method_support.h"

namespace kmard {

bool ReadVarReference(DBusMessage* message, DBusMessageIter* cursor, Answer* answer, const char* function,
                      VarReference* reference) {
  if (ms32_GetDBusStringValue(message, cursor, 1, reference->datapoolName, sizeof reference->datapoolName, answer) !=
      kStatusOk) {
    return false;
  }
  if (!IsValidDatapoolName(reference->datapoolName)) {
    answer->Error(function, "Datapool name invalid");
    return false;
  }
  if (ms32_GetDBusStringValue(message, cursor, 1, reference->listName, sizeof reference->listName, answer) !=
      kStatusOk) {
    return false;
  }
  RemoveListExtension(reference->listName);
  if (!IsValidListName(reference->listName)) {
    answer->Error(function, "List name invalid");
    return false;
  }
  if (ms32_GetDBusStringValue(message, cursor, 1, reference->variableName, sizeof reference->variableName, answer) !=
      kStatusOk) {
    return false;
  }
  if (!IsValidVariableName(reference->variableName)) {
    answer->Error(function, "Variable name invalid");
    return false;
  }
  return true;
}

int32_t ms32_CheckDatapoolValues(const VarReference* reference, DBusConnection* connection) {
  return ms32_CheckDatapoolValues(reference, [connection](char* path, uint32_t capacity) {
    return ms32_ReqDLPoolBasePath(path, capacity, connection);
  });
}

bool ReadConditionRequest(DBusMessage* message, BusContext* context, Answer* answer, const char* function,
                          ConditionRequest* request) {
  DBusMessageIter cursor;
  if (!ReadJobName(message, &cursor, answer, function, &request->jobName)) return false;
  if (!ReadVarReference(message, &cursor, answer, function, &request->reference)) return false;
  if (ms32_GetDBusStringValue(message, &cursor, 1, request->logic, sizeof request->logic, answer) != kStatusOk) {
    return false;
  }
  if (ms32_LogicOperatorCode(request->logic) == 0) {
    answer->Error(function, "Logic operator invalid");
    return false;
  }
  if (ms32_GetDBusU32Value(message, &cursor, 1, &request->hysteresis, answer) != kStatusOk ||
      ms32_GetDBusU32Value(message, &cursor, 1, &request->threshold, answer) != kStatusOk ||
      ms32_GetDBusStringValue(message, &cursor, 1, request->concatenation, sizeof request->concatenation, answer) !=
          kStatusOk) {
    return false;
  }
  if (ms32_ConcatOperatorCode(request->concatenation) == 0) {
    answer->Error(function, "Concatenation operator invalid");
    return false;
  }
  if (ms32_CheckDatapoolValues(&request->reference, context != nullptr ? context->connection : nullptr) != kStatusOk) {
    answer->Error(function, "Received values are corrupted");
    return false;
  }
  return true;
}

std::vector<std::string> ConditionKeyLines(const ConditionRequest& request) {
  return {KeyLine("VARIABLENAME", request.reference.variableName),
          KeyLine("DATAPOOL", request.reference.datapoolName),
          KeyLine("LIST", request.reference.listName),
          KeyLine("LOGIC", request.logic),
          KeyLine("HYSTERESIS", request.hysteresis),
          KeyLine("THRESHOLD", request.threshold),
          KeyLine("CONCATENATION", request.concatenation)};
}

}  // namespace kmard
