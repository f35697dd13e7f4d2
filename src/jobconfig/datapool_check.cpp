#include "jobconfig/datapool_check.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/file_io.h"
#include "common/file_tests.h"
#include "common/logger.h"
#include "common/status.h"
#include "datapool/list_file.h"
#include "jobconfig/dlc_path.h"

namespace kmard {
namespace {

// The base path is asked for with this capacity.
constexpr uint32_t kBasePathCapacity = 512;
// Paths under the base path and list file lines are held in buffers of this size.
constexpr size_t kPathLimit = 2048;

int32_t Refuse(int32_t status, const char* reason, Logger& log) {
  log.Warning("ms32_CheckDatapoolValues: %s", reason);
  return status;
}

}  // namespace

void RemoveListExtension(char* listName) {
  if (listName == nullptr || strstr(listName, ".dpl") == nullptr) return;
  listName[strlen(listName) - 4] = '\0';
}

bool IsValidDatapoolName(const char* name) {
  // ".." would lead from the base path to its parent.
  return name != nullptr && IsValidStoredName(name) && strcmp(name, "..") != 0;
}

bool IsValidListName(const char* name) { return name != nullptr && IsValidStoredName(name); }

// An empty name would be found on every line of a list file, and no job could
// start with it.
bool IsValidVariableName(const char* name) { return name != nullptr && *name != '\0' && IsValidStoredName(name); }

namespace {

// Whether the list file names the variable: the name may stand anywhere in a
// line, also inside a longer name. Lines are read in pieces of the line buffer.
bool ListNamesVariable(FILE* file, const char* variableName) {
  char buffer[8192];
  // A buffer of its own: the stream asks the file for no block size.
  setvbuf(file, buffer, _IOFBF, sizeof buffer);
  char line[kPathLimit];
  while (fgets(line, sizeof line, file) != nullptr) {
    if (strstr(line, variableName) != nullptr) return true;
  }
  return false;
}

}  // namespace

int32_t ms32_CheckDatapoolValues(const VarReference* reference, const BasePathRequest& requestBasePath, Logger& log) {
  if (reference == nullptr) return Refuse(kStatusInvalid, "Null pointer", log);
  char base[kBasePathCapacity] = "";
  const int32_t status = requestBasePath ? requestBasePath(base, sizeof base) : kStatusFailure;
  if (status != kStatusOk) return status;

  const size_t baseLength = strlen(base);
  const std::string pool = reference->datapoolName;
  const std::string list = reference->listName;
  const std::string poolFolder = std::string(base) + "/" + pool;
  const std::string marker = poolFolder + "/" + pool + ".dpi";
  const std::string listPath = ListFilePath(base, pool.c_str(), list.c_str());
  const bool lengthsFit = baseLength + pool.size() + 1 <= kPathLimit &&
                          baseLength + 2 * pool.size() + 5 <= kPathLimit &&
                          baseLength + pool.size() + list.size() + 5 <= kPathLimit;
  // The usual call names an existing list of an initialised datapool: a list
  // file that opens proves the base path and the datapool folder, and only the
  // marker is left to test. Any other call takes every test in turn, for its answer.
  if (lengthsFit && baseLength > 0) {
    FilePtr file(fopen(listPath.c_str(), "re"));
    if (file && ms32_PathExists(marker.c_str()) == 1) {
      return ListNamesVariable(file.get(), reference->variableName)
                 ? kStatusOk
                 : Refuse(kStatusFailure, "Variable doesn't exist", log);
    }
  }

  if (ms32_IsDir(base) != 1) return Refuse(kStatusInvalid, "Illegal BasePath", log);
  if (baseLength + pool.size() + 1 > kPathLimit) return kStatusBadArgument;
  if (ms32_IsDir(poolFolder.c_str()) != 1) return Refuse(kStatusInvalid, "Datapool doesn't exists", log);

  if (baseLength + 2 * pool.size() + 5 > kPathLimit) return kStatusBadArgument;
  if (ms32_PathExists(marker.c_str()) != 1) return Refuse(kStatusInvalid, "Datapool isn't initialized", log);

  if (baseLength + pool.size() + list.size() + 5 > kPathLimit) return kStatusBadArgument;
  if (ms32_PathExists(listPath.c_str()) != 1) return Refuse(kStatusInvalid, "specified List doesn't exist", log);

  FilePtr file(fopen(listPath.c_str(), "re"));
  if (!file) return Refuse(kStatusBadArgument, "Can not open the variable list file", log);
  if (ListNamesVariable(file.get(), reference->variableName)) return kStatusOk;
  return Refuse(kStatusFailure, "Variable doesn't exist", log);
}

}  // namespace kmard
