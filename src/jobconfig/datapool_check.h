// The variable a configuration method is asked to store, and the check that the
// datapool, its list and the variable exist before it goes into a job file. The
// check only reads files; the base path comes from the caller, who asks the
// data service for it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "common/logger.h"

namespace kmard {

// Datapool, list and variable of a requested variable. Clear it to zero bytes
// (VarReference reference{}) before filling it.
struct VarReference {
  char datapoolName[256];
  char listName[256];  // without ".dpl"
  char variableName[256];
};

// A list name holding ".dpl" anywhere loses its last four characters, so "dyn"
// and "dyn.dpl" name the same list.
void RemoveListExtension(char* listName);

// Names that may go into a job file and into a path under the datapool base
// path: no blank, '/', CR or LF; a datapool is also not "..", a variable not empty.
bool IsValidDatapoolName(const char* name);
bool IsValidListName(const char* name);
bool IsValidVariableName(const char* name);

// Fills path (capacity bytes) with the datapool base path; returns 0 or the
// non-zero status of the request.
using BasePathRequest = std::function<int32_t(char* path, uint32_t capacity)>;

// Checks that the datapool folder, its ".dpi" marker and the list's ".dpl" file
// exist under the base path and that a line of the list file holds the variable
// name. Returns 0 when it does; -10 no reference, base path, datapool folder,
// ".dpi" or ".dpl" missing; the request's status when that failed; -5 path too
// long or list file not opened; -1 variable not found. Logs the reason.
int32_t ms32_CheckDatapoolValues(const VarReference* reference, const BasePathRequest& requestBasePath, Logger& log);

}  // namespace kmard
