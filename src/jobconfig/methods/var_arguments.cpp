/*
 * Copies a call's datapool, list and variable names into a VarReference and checks them against
 * the base path from the data service's reply.
 */
#include "jobconfig/methods/var_arguments.h"

#include <cstdio>

#include "bus/data_service.h"

namespace kmard {

VarReference VarReferenceOf(const Args& args) {
  // The rules have refused every name that does not fit its field.
  VarReference reference{};
  // Arguments 1 to 3 are copied in turn; snprintf always NUL-terminates its field.
  snprintf(reference.datapoolName, sizeof reference.datapoolName, "%s", args.text(1).c_str());
  snprintf(reference.listName, sizeof reference.listName, "%s", args.text(2).c_str());
  snprintf(reference.variableName, sizeof reference.variableName, "%s", args.text(3).c_str());
  return reference;
}

int32_t ms32_CheckDatapoolValues(const VarReference* reference, const StringReply& basePath, Logger& log) {
  // The lambda wraps the reply in a BasePathRequest, so the shared check fills the caller's buffer
  // from it. It holds references and is used only within this call.
  const BasePathRequest request = [&basePath, &log](char* path, uint32_t capacity) {
    return BasePathOf(basePath, path, capacity, log);
  };
  return ms32_CheckDatapoolValues(reference, request, log);
}

}  // namespace kmard
