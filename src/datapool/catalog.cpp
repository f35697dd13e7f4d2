#include "datapool/catalog.h"

#include <dirent.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "common/file_tests.h"
#include "common/status.h"
#include "datapool/list_file.h"

namespace kmard {
namespace {

constexpr size_t kMaxBasePathLength = 128;
constexpr size_t kMaxLookupNameLength = 64;

// Names of the entries of folder that pass test, in listing order.
// A name that does not fit its record field is left out: cut, it would name
// nothing on disk.
template <typename Test>
bool ListEntries(const std::string& folder, size_t maxNameLength, Test test, std::vector<std::string>& names) {
  DirPtr dir(opendir(folder.c_str()));
  if (!dir) return false;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name[0] == '.' || name.size() > maxNameLength) continue;
    if (test(folder + "/" + name, name, entry->d_type)) names.push_back(name);
  }
  return true;
}

// Whether a listed entry is of the kind wanted. The listing tells the kind of
// most entries; a link, or a file system that does not say, takes a stat.
bool IsKind(unsigned char type, unsigned char wanted, const std::string& path) {
  if (type != DT_UNKNOWN && type != DT_LNK) return type == wanted;
  return (wanted == DT_DIR ? ms32_IsDir(path.c_str()) : ms32_IsFile(path.c_str())) == 1;
}

void CopyName(char* field, size_t capacity, const std::string& name) {
  const size_t length = std::min(name.size(), capacity - 1);
  memcpy(field, name.data(), length);
  field[length] = '\0';
}

void ReleaseLists(DatapoolEntry& pool) {
  for (VarListEntry& list : pool.lists) {
    if (list.segment != nullptr) shmdt(list.segment);
  }
  pool.lists.clear();
  pool.listCount = 0;
}

bool TooLong(const char* name) { return strnlen(name, kMaxLookupNameLength + 1) > kMaxLookupNameLength; }

// Checks shared by the reads: the variable at the three indices, or nullptr.
const VarDescriptor* FindVariable(const DatapoolCatalog& catalog, int32_t poolIndex, int32_t listIndex,
                                  int32_t varIndex) {
  if (catalog.poolCount < 1 || poolIndex < 0 || poolIndex >= catalog.poolCount) return nullptr;
  const DatapoolEntry& pool = catalog.pools[poolIndex];
  if (pool.listCount < 1 || listIndex < 0 || listIndex >= pool.listCount) return nullptr;
  const VarListEntry& list = pool.lists[listIndex];
  if (list.varCount < 1 || varIndex < 0 || varIndex >= list.varCount) return nullptr;
  return &list.vars[varIndex];
}

}  // namespace

void ReleaseCatalog(DatapoolCatalog& catalog) {
  for (DatapoolEntry& pool : catalog.pools) ReleaseLists(pool);
  // Swapped out, not cleared: the memory goes back at once.
  std::vector<DatapoolEntry>().swap(catalog.pools);
  catalog.poolCount = 0;
  catalog.pendingBase.clear();
}

int32_t gs32_datapool_init(DatapoolCatalog& catalog, const char* basePath) {
  if (basePath == nullptr) return kStatusFailure;
  if (strlen(basePath) > kMaxBasePathLength || !ms32_IsDir(basePath)) return kStatusBadArgument;
  std::vector<std::string> names;
  auto isFolder = [](const std::string& path, const std::string&, unsigned char type) {
    return IsKind(type, DT_DIR, path);
  };
  if (!ListEntries(basePath, sizeof(DatapoolEntry::name) - 1, isFolder, names)) return kStatusBadArgument;
  // The catalogue describes the tree as it is now, also when it holds no datapool.
  ReleaseCatalog(catalog);
  try {
    catalog.pools.resize(names.size());
  } catch (const std::bad_alloc&) {
    return kStatusBadArgument;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    CopyName(catalog.pools[i].name, sizeof catalog.pools[i].name, names[i]);
  }
  catalog.poolCount = static_cast<int32_t>(names.size());
  return kStatusOk;
}

namespace {

// Lists the list files of datapool poolIndex and loads each (load) or marks it
// pending, to be loaded at its first lookup.
int32_t ListDatapoolLists(DatapoolCatalog& catalog, int32_t poolIndex, const char* basePath, bool load) {
  if (basePath == nullptr) return kStatusFailure;
  if (strlen(basePath) > kMaxBasePathLength || catalog.poolCount < 1 || poolIndex < 0 ||
      poolIndex >= catalog.poolCount) {
    return kStatusBadArgument;
  }
  DatapoolEntry& pool = catalog.pools[poolIndex];
  const std::string folder = std::string(basePath) + "/" + pool.name;
  if (!ms32_IsDir(folder.c_str())) return kStatusBadArgument;
  std::vector<std::string> names;
  auto isListFile = [](const std::string& path, const std::string& name, unsigned char type) {
    return name.find(".dpl") != std::string::npos && IsKind(type, DT_REG, path);
  };
  // The list name (file name less 4 characters) must fit its field.
  if (!ListEntries(folder, sizeof(VarListEntry::name) - 1 + 4, isListFile, names)) return kStatusBadArgument;
  ReleaseLists(pool);
  try {
    pool.lists.resize(names.size());
  } catch (const std::bad_alloc&) {
    return kStatusBadArgument;
  }
  pool.listCount = static_cast<int32_t>(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    CopyName(pool.lists[i].name, sizeof pool.lists[i].name, names[i].substr(0, names[i].size() - 4));
    // A list that fails to load keeps its place and index, with what it reached.
    if (load) {
      ms32_LoadVarList(catalog, poolIndex, static_cast<int32_t>(i), basePath);
    } else {
      pool.lists[i].pending = true;
    }
  }
  if (!load) catalog.pendingBase = basePath;
  return kStatusOk;
}

}  // namespace

int32_t gs32_datapool_init_lists(DatapoolCatalog& catalog, int32_t poolIndex, const char* basePath) {
  return ListDatapoolLists(catalog, poolIndex, basePath, true);
}

int32_t NameDatapoolLists(DatapoolCatalog& catalog, int32_t poolIndex, const char* basePath) {
  return ListDatapoolLists(catalog, poolIndex, basePath, false);
}

int32_t gs32_datapool_get_pool_count(const DatapoolCatalog& catalog) { return catalog.poolCount; }

int32_t gs32_datapool_get_pool(const DatapoolCatalog& catalog, int32_t poolIndex, const DatapoolEntry** entry) {
  if (entry == nullptr) return kStatusBadArgument;
  *entry = nullptr;
  if (poolIndex < 0 || poolIndex >= catalog.poolCount) return kStatusBadArgument;
  *entry = &catalog.pools[poolIndex];
  return kStatusOk;
}

int32_t gs32_datapool_get_pool_index(const DatapoolCatalog& catalog, const char* poolName) {
  if (poolName == nullptr) return kStatusFailure;
  if (catalog.poolCount < 1 || *poolName == '\0' || TooLong(poolName)) return kStatusBadArgument;
  for (int32_t i = 0; i < catalog.poolCount; ++i) {
    if (strcmp(catalog.pools[i].name, poolName) == 0) return i;
  }
  return kStatusBadArgument;
}

int32_t gs32_datapool_get_list_index(const DatapoolCatalog& catalog, int32_t poolIndex, const char* listName) {
  if (listName == nullptr) return kStatusFailure;
  if (catalog.poolCount < 1 || poolIndex < 0 || poolIndex >= catalog.poolCount) return kStatusBadArgument;
  const DatapoolEntry& pool = catalog.pools[poolIndex];
  if (pool.listCount < 1 || *listName == '\0' || TooLong(listName)) return kStatusBadArgument;
  for (int32_t i = 0; i < pool.listCount; ++i) {
    if (strcmp(pool.lists[i].name, listName) == 0) return i;
  }
  return kStatusBadArgument;
}

int32_t gs32_datapool_get_var_index(DatapoolCatalog& catalog, int32_t poolIndex, int32_t listIndex,
                                    const char* varName) {
  if (varName == nullptr) return kStatusFailure;
  if (catalog.poolCount < 1 || poolIndex < 0 || poolIndex >= catalog.poolCount) return kStatusBadArgument;
  DatapoolEntry& pool = catalog.pools[poolIndex];
  if (pool.listCount < 1 || listIndex < 0 || listIndex >= pool.listCount) return kStatusBadArgument;
  VarListEntry& list = pool.lists[listIndex];
  if (list.pending) {
    list.pending = false;
    ms32_LoadVarList(catalog, poolIndex, listIndex, catalog.pendingBase.c_str());
  }
  if (list.varCount < 1 || *varName == '\0' || TooLong(varName)) return kStatusBadArgument;
  for (int32_t i = 0; i < list.varCount; ++i) {
    if (strcmp(list.vars[i].name, varName) == 0) return i;
  }
  return kStatusBadArgument;
}

int32_t gs32_datapool_read_var(const DatapoolCatalog& catalog, int32_t poolIndex, int32_t listIndex, int32_t varIndex,
                               void* destination, uint32_t length) {
  if (destination == nullptr) return kStatusBadArgument;
  const VarDescriptor* var = FindVariable(catalog, poolIndex, listIndex, varIndex);
  // A descriptor without an attached segment has nothing to read.
  if (var == nullptr || var->size < 1 || var->data == nullptr) return kStatusBadArgument;
  memcpy(destination, var->data, std::min(length, static_cast<uint32_t>(var->size)));
  return kStatusOk;
}

int32_t gs32_datapool_get_var_info(const DatapoolCatalog& catalog, int32_t poolIndex, int32_t listIndex,
                                   int32_t varIndex, VarDescriptor* destination) {
  if (destination == nullptr) return kStatusBadArgument;
  const VarDescriptor* var = FindVariable(catalog, poolIndex, listIndex, varIndex);
  if (var == nullptr) return kStatusBadArgument;
  *destination = *var;
  return kStatusOk;
}

}  // namespace kmard
