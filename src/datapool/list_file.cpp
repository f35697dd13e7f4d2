#include "datapool/list_file.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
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

// Second pass: the values of every section, in file order, into parsed.
void ReadSections(std::string_view text, CachedList& parsed) {
  ListLineReader reader(text);
  std::string line;
  SectionValues current;
  bool inSection = false;
  auto keep = [&parsed](const char* value) {
    const uint32_t at = static_cast<uint32_t>(parsed.texts.size());
    parsed.texts.append(value);
    parsed.texts.push_back('\0');
    return at;
  };
  for (;;) {
    const bool more = reader.Next(line);
    if (!more || StartsWith(line, KEY(kSection))) {
      if (inSection) {
        CachedSection section;
        section.name = keep(current.name);
        section.typeText = keep(current.typeText);
        section.unit = keep(current.unit);
        section.comment = keep(current.comment);
        section.offset = current.offset;
        section.size = current.size;
        parsed.sections.push_back(section);
      }
      current = SectionValues();
      inSection = true;
      if (!more) return;
      continue;
    }
    ReadSectionKey(line, current);
  }
}

// The values of one parsed section, as the reading left them.
SectionValues ValuesOf(const CachedList& parsed, const CachedSection& section) {
  SectionValues values;
  auto copy = [&parsed](uint32_t at, char* field, size_t capacity) {
    strncpy(field, parsed.texts.c_str() + at, capacity - 1);
  };
  copy(section.name, values.name, sizeof values.name);
  copy(section.typeText, values.typeText, sizeof values.typeText);
  copy(section.unit, values.unit, sizeof values.unit);
  copy(section.comment, values.comment, sizeof values.comment);
  values.offset = section.offset;
  values.size = section.size;
  return values;
}

void Detach(VarListEntry& list) {
  if (list.segment != nullptr) shmdt(list.segment);
  list.segment = nullptr;
}

// The whole file at path. A list file of usual size takes one read: a regular
// file reads short only at its end. False when it does not open or a read fails.
bool ReadWholeFile(const std::string& path, std::string& text, struct stat* st = nullptr) {
  constexpr size_t kChunk = 64 * 1024;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Taken before the read: a change during it moves the file's change time.
  if (st != nullptr && fstat(fd, st) != 0) {
    close(fd);
    return false;
  }
  text.clear();
  bool ok = true;
  // With the size known, one read of a byte more than it finds the end.
  size_t chunk =
      st != nullptr && st->st_size >= 0 && st->st_size < (1 << 24) ? static_cast<size_t>(st->st_size) + 1 : kChunk;
  for (;;) {
    const size_t used = text.size();
    text.resize(used + chunk);
    const ssize_t n = read(fd, &text[used], chunk);
    text.resize(used + static_cast<size_t>(n > 0 ? n : 0));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n < static_cast<ssize_t>(chunk)) break;
    chunk = kChunk;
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

// Reads and parses the list file at path into parsed, with stamp the file's
// stamp as read. False when the file does not open or a read fails.
bool ParseListFile(const std::string& path, DatapoolCache& cache, CachedList& parsed) {
  std::string text;
  struct stat st;
  ++cache.reads;
  if (!ReadWholeFile(path, text, &st)) return false;
  parsed = CachedList();
  parsed.stamp = FileStamp::Of(st);
  parsed.settled = parsed.stamp.Settled(cache.settleSeconds);
  int32_t numOfVars = 0;
  std::string description;
  std::string creatingProgram;
  const int32_t sections = ReadHeaderText(text, &parsed.segmentSize, &numOfVars, &description, &creatingProgram);
  if (parsed.segmentSize == 0 || sections < 1 || numOfVars < 1 || sections != numOfVars) {
    parsed.headerStatus = kStatusIpcError;
    return true;
  }
  // Kept for many starts: in blocks of their own size.
  parsed.sections.reserve(static_cast<size_t>(sections));
  ReadSections(text, parsed);
  parsed.texts.shrink_to_fit();
  return true;
}

// The list at poolIndex/listIndex of the catalogue with its file's header read.
struct ListToLoad {
  VarListEntry* list = nullptr;
  std::string path;
  const CachedList* parsed = nullptr;  // what the file says: the catalogue's cache, or fresh
  CachedList fresh;
};

// Finds the list and its file's parsed content: the cache's when one stat
// shows the file unchanged, else read again. Returns 0, -5 (an index outside
// the catalogue or no base path) or -8 (the file does not open, or its header
// does not describe a list).
int32_t FindListToLoad(DatapoolCatalog& catalog, int32_t poolIndex, int32_t listIndex, const char* basePath,
                       ListToLoad& out) {
  if (basePath == nullptr || catalog.poolCount < 1 || poolIndex < 0 || poolIndex >= catalog.poolCount) {
    return kStatusBadArgument;
  }
  DatapoolEntry& pool = catalog.pools[poolIndex];
  if (pool.listCount < 1 || listIndex < 0 || listIndex >= pool.listCount) return kStatusBadArgument;
  out.list = &pool.lists[listIndex];
  out.path = ListFilePath(basePath, pool.name, out.list->name);
  CachedList* cached = nullptr;
  if (catalog.cache.base == basePath) {
    if (CachedPool* folder = catalog.cache.folders.Find(pool.name)) cached = &(folder->lists[out.list->name]);
  }
  struct stat st;
  if (cached != nullptr && cached->settled && stat(out.path.c_str(), &st) == 0 && FileStamp::Of(st) == cached->stamp) {
    out.parsed = cached;
  } else {
    CachedList& target = cached != nullptr ? *cached : out.fresh;
    if (!ParseListFile(out.path, catalog.cache, target)) {
      if (cached != nullptr) *cached = CachedList();
      return kStatusIpcError;
    }
    out.parsed = &target;
  }
  return out.parsed->headerStatus == kStatusOk ? kStatusOk : out.parsed->headerStatus;
}

// Fills the list's descriptors from its file; values must lie within segmentSize.
// A section that cannot be stored ends the filling: the rest stay zero.
int32_t ReadDescriptors(const ListToLoad& load, int64_t segmentSize) {
  VarListEntry& list = *load.list;
  const CachedList& parsed = *load.parsed;
  try {
    list.vars.assign(parsed.sections.size(), VarDescriptor());
  } catch (const std::bad_alloc&) {
    return kStatusIpcError;
  }
  list.varCount = static_cast<int32_t>(parsed.sections.size());
  for (size_t i = 0; i < parsed.sections.size(); ++i) {
    if (StoreSection(ValuesOf(parsed, parsed.sections[i]), list.segment, segmentSize, list.vars[i]) != kStatusOk) {
      return kStatusInvalid;
    }
  }
  return kStatusOk;
}

// The System V key of a list file: what ftok(path, kListKeyProjectId) gives for
// the file this stamp describes, without its stat.
key_t ListKeyOf(const FileStamp& stamp) {
  return static_cast<key_t>((stamp.inode & 0xffffu) | ((stamp.device & 0xffu) << 16) |
                            ((static_cast<uint32_t>(kListKeyProjectId) & 0xffu) << 24));
}

}  // namespace

int32_t DescribeVarListFromFile(DatapoolCatalog& catalog, int32_t poolIndex, int32_t listIndex, const char* basePath) {
  ListToLoad load;
  if (int32_t status = FindListToLoad(catalog, poolIndex, listIndex, basePath, load); status != kStatusOk)
    return status;
  Detach(*load.list);
  return ReadDescriptors(load, load.parsed->segmentSize);
}

int32_t ms32_LoadVarList(DatapoolCatalog& catalog, int32_t poolIndex, int32_t listIndex, const char* basePath) {
  ListToLoad load;
  if (int32_t status = FindListToLoad(catalog, poolIndex, listIndex, basePath, load); status != kStatusOk)
    return status;
  VarListEntry& list = *load.list;

  const key_t key = ListKeyOf(load.parsed->stamp);
  if (key <= 0) return kStatusIpcError;
  // A list loaded again drops its earlier attachment first.
  Detach(list);
  list.segmentId = -1;
  list.semaphoreId = -1;
  const int segmentId = shmget(key, static_cast<size_t>(load.parsed->segmentSize), 0600);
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
