#include "datapool/list_file.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "common/data_types.h"
#include "common/status.h"
#include "datapool/catalog.h"
#include "datapool/list_text.h"
#include "datapool/semaphore.h"

namespace kmard {
namespace {

#define KEY(text) text, sizeof(text) - 1
constexpr const char kSection[] = "[VARIABLE";

// The text of one section while the second pass reads it.
struct SectionValues {
  char name[64] = "";
  char typeText[12] = "";
  char unit[64] = "";
  char comment[64] = "";
  int32_t offset = 0;
  int32_t size = 0;
};

// Type texts of more than 9 characters match no type anyway; keep them cut to 9.
constexpr size_t kTypeTextCapacity = 10;

void ReadSectionKey(const std::string& line, SectionValues& values) {
  const char* text = line.c_str();
  if (StartsWith(line, KEY("NAME="))) {
    ReadListToken(text + 5, values.name, sizeof values.name);
  } else if (StartsWith(line, KEY("ADDRESS="))) {
    values.offset = 0;
    ReadListNumber(text + 8, &values.offset);
  } else if (StartsWith(line, KEY("SIZE="))) {
    values.size = 0;
    ReadListNumber(text + 5, &values.size);
  } else if (StartsWith(line, KEY("TYPE="))) {
    ReadListToken(text + 5, values.typeText, kTypeTextCapacity);
  } else if (StartsWith(line, KEY("UNIT="))) {
    ReadListToken(text + 5, values.unit, sizeof values.unit);
  } else if (StartsWith(line, KEY("COMMENT="))) {
    ReadListToken(text + 8, values.comment, sizeof values.comment);
  }
}

// Fills descriptor from values. Returns 0, or -10 when the type cannot be
// resolved or the variable does not lie inside the segment.
int32_t StoreSection(const SectionValues& values, uint8_t* segment, int64_t segmentBytes, VarDescriptor& descriptor) {
  const std::string sizeText = std::to_string(values.size);
  const int32_t typeId = ms32_GetDataTypeId(values.typeText, sizeText.c_str());
  // A read must never leave the attached segment.
  const int64_t end = int64_t{values.offset} + (values.size > 0 ? values.size : 0);
  if (typeId == kDataTypeInvalid || values.offset < 0 || end > segmentBytes) {
    // Left zero-filled: found by no lookup, read as size 0.
    descriptor = VarDescriptor();
    return kStatusInvalid;
  }
  memcpy(descriptor.name, values.name, sizeof descriptor.name);
  memcpy(descriptor.typeText, values.typeText, sizeof descriptor.typeText);
  memcpy(descriptor.unit, values.unit, sizeof descriptor.unit);
  memcpy(descriptor.comment, values.comment, sizeof descriptor.comment);
  descriptor.typeId = typeId;
  descriptor.size = values.size;
  descriptor.data = segment != nullptr ? segment + values.offset : nullptr;
  descriptor.offset = values.offset;
  return kStatusOk;
}

// Second pass: one descriptor per section. Returns the number of sections seen
// (the index the pass ended at), or -10 on a section that cannot be stored.
int32_t ReadSections(std::string_view text, VarListEntry& list, int64_t segmentBytes) {
  ListLineReader reader(text);
  std::string line;
  SectionValues current;
  int32_t index = -1;
  for (;;) {
    const bool more = reader.Next(line);
    if (!more || StartsWith(line, KEY(kSection))) {
      if (index >= 0 && index < list.varCount) {
        if (StoreSection(current, list.segment, segmentBytes, list.vars[index]) != kStatusOk) {
          return kStatusInvalid;
        }
      }
      current = SectionValues();
      ++index;
      if (!more) return index;
      continue;
    }
    ReadSectionKey(line, current);
  }
}

void Detach(VarListEntry& list) {
  if (list.segment != nullptr) shmdt(list.segment);
  list.segment = nullptr;
}

// The whole file at path. A list file of usual size takes one read: a regular
// file reads short only at its end. False when it does not open or a read fails.
bool ReadWholeFile(const std::string& path, std::string& text) {
  constexpr size_t kChunk = 64 * 1024;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text.clear();
  bool ok = true;
  for (;;) {
    const size_t used = text.size();
    text.resize(used + kChunk);
    const ssize_t n = read(fd, &text[used], kChunk);
    text.resize(used + static_cast<size_t>(n > 0 ? n : 0));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n < static_cast<ssize_t>(kChunk)) break;
  }
  close(fd);
  return ok;
}

// First pass over the text of a list file; see ms32_ReadVarListHeader.
int32_t ReadHeaderText(std::string_view text, int32_t* segmentSize, int32_t* numOfVars, std::string* description,
                       std::string* creatingProgram) {
  ListLineReader reader(text);
  std::string line;
  int32_t sections = 0;
  // End of the last section: -1 after a section line until its ADDRESS, so a
  // SIZE before the ADDRESS does not count.
  int64_t end = 0;
  char token[512];
  while (reader.Next(line)) {
    const char* value = line.c_str();
    int32_t number = 0;
    if (StartsWith(line, KEY(kSection))) {
      ++sections;
      end = -1;
    } else if (StartsWith(line, KEY("ADDRESS="))) {
      end = ReadListNumber(value + 8, &number) ? number : -1;
    } else if (StartsWith(line, KEY("SIZE="))) {
      if (end >= 0) end = ReadListNumber(value + 5, &number) ? end + number : -1;
      if (end > INT32_MAX) end = -1;
    } else if (StartsWith(line, KEY("NUMOFVARS="))) {
      *numOfVars = ReadListNumber(value + 10, &number) ? number : -1;
    } else if (StartsWith(line, KEY("DESCRIPTION="))) {
      ReadListToken(value + 12, token, sizeof token);
      *description = token;
    } else if (StartsWith(line, KEY("CREATING_PRGM="))) {
      ReadListToken(value + 14, token, sizeof token);
      *creatingProgram = token;
    }
  }
  *segmentSize = static_cast<int32_t>(end);
  return end < 0 ? kStatusBadArgument : sections;
}

}  // namespace

std::string ListFilePath(const char* basePath, const char* poolName, const char* listName) {
  return std::string(basePath) + "/" + poolName + "/" + listName + ".dpl";
}

int32_t ms32_ReadVarListHeader(const char* path, int32_t* segmentSize, int32_t* numOfVars, std::string* description,
                               std::string* creatingProgram) {
  if (path == nullptr || segmentSize == nullptr || numOfVars == nullptr || description == nullptr ||
      creatingProgram == nullptr) {
    return kStatusFailure;
  }
  std::string text;
  if (!ReadWholeFile(path, text)) return kStatusBadArgument;
  return ReadHeaderText(text, segmentSize, numOfVars, description, creatingProgram);
}

namespace {

// The list at poolIndex/listIndex of the catalogue with its file's header read.
struct ListToLoad {
  VarListEntry* list = nullptr;
  std::string path;
  int32_t segmentSize = 0;
  int32_t sections = 0;
  std::string text;  // the whole file, read once for both passes
};

// Finds the list and reads its header. Returns 0, -5 (an index outside the
// catalogue or no base path) or -8 (the header does not describe a list).
int32_t FindListToLoad(DatapoolCatalog& catalog, int32_t poolIndex, int32_t listIndex, const char* basePath,
                       ListToLoad& out) {
  if (basePath == nullptr || catalog.poolCount < 1 || poolIndex < 0 || poolIndex >= catalog.poolCount) {
    return kStatusBadArgument;
  }
  DatapoolEntry& pool = catalog.pools[poolIndex];
  if (pool.listCount < 1 || listIndex < 0 || listIndex >= pool.listCount) return kStatusBadArgument;
  out.list = &pool.lists[listIndex];
  out.path = ListFilePath(basePath, pool.name, out.list->name);
  int32_t numOfVars = 0;
  std::string description;
  std::string creatingProgram;
  if (!ReadWholeFile(out.path, out.text)) return kStatusIpcError;
  out.sections = ReadHeaderText(out.text, &out.segmentSize, &numOfVars, &description, &creatingProgram);
  if (out.segmentSize == 0 || out.sections < 1 || numOfVars < 1 || out.sections != numOfVars) {
    return kStatusIpcError;
  }
  return kStatusOk;
}

// Fills the list's descriptors from its file; values must lie within segmentSize.
int32_t ReadDescriptors(const ListToLoad& load, int64_t segmentSize) {
  VarListEntry& list = *load.list;
  try {
    list.vars.assign(static_cast<size_t>(load.sections), VarDescriptor());
  } catch (const std::bad_alloc&) {
    return kStatusIpcError;
  }
  list.varCount = load.sections;
  const int32_t seen = ReadSections(load.text, list, segmentSize);
  return seen == list.varCount ? kStatusOk : kStatusInvalid;
}

}  // namespace

int32_t DescribeVarListFromFile(DatapoolCatalog& catalog, int32_t poolIndex, int32_t listIndex, const char* basePath) {
  ListToLoad load;
  if (int32_t status = FindListToLoad(catalog, poolIndex, listIndex, basePath, load); status != kStatusOk)
    return status;
  Detach(*load.list);
  return ReadDescriptors(load, load.segmentSize);
}

int32_t ms32_LoadVarList(DatapoolCatalog& catalog, int32_t poolIndex, int32_t listIndex, const char* basePath) {
  ListToLoad load;
  if (int32_t status = FindListToLoad(catalog, poolIndex, listIndex, basePath, load); status != kStatusOk)
    return status;
  VarListEntry& list = *load.list;

  const key_t key = ftok(load.path.c_str(), kListKeyProjectId);
  if (key <= 0) return kStatusIpcError;
  // A list loaded again drops its earlier attachment first.
  Detach(list);
  list.segmentId = -1;
  list.semaphoreId = -1;
  const int segmentId = shmget(key, static_cast<size_t>(load.segmentSize), 0600);
  if (segmentId < 0) return kStatusIpcError;
  int32_t semaphoreId = -1;
  if (ms32_SemOpen(key, 1, &semaphoreId) != kStatusOk) return kStatusIpcError;
  struct shmid_ds info;
  if (shmctl(segmentId, IPC_STAT, &info) != 0) return kStatusIpcError;
  void* segment = shmat(segmentId, nullptr, 0);
  if (segment == reinterpret_cast<void*>(-1)) return kStatusIpcError;

  list.segment = static_cast<uint8_t*>(segment);
  list.segmentId = segmentId;
  list.semaphoreId = semaphoreId;
  // Variables must lie within the real segment, whatever the file claims.
  return ReadDescriptors(load, static_cast<int64_t>(info.shm_segsz));
}

}  // namespace kmard
