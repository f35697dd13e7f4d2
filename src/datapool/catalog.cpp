#include "datapool/catalog.h"

#include <dirent.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <iterator>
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

// Names of the entries of folder that pass test, in listing order; stable
// turns false when an entry's kind took a stat (a link), which the folder's own
// stamp does not cover.
// A name that does not fit its record field is left out: cut, it would name
// nothing on disk.
template <typename Test>
bool ListEntries(const std::string& folder, size_t maxNameLength, Test test, std::vector<std::string>& names,
                 bool& stable) {
  DirPtr dir(opendir(folder.c_str()));
  if (!dir) return false;
  stable = true;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name[0] == '.' || name.size() > maxNameLength) continue;
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) stable = false;
    if (test(folder + "/" + name, name, entry->d_type)) names.push_back(name);
  }
  return true;
}

enum class Listed { kOk, kNoFolder, kNotListed };

// The listing of folder through cached: one stat, and a listing only when the
// folder changed since cached was taken (cached is nullptr: no cache).
template <typename Test>
Listed ListFolder(const std::string& folder, size_t maxNameLength, Test test, DatapoolCache& cache,
                  CachedListing* cached, std::vector<std::string>& names) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Listed::kNoFolder;
  const FileStamp stamp = FileStamp::Of(st);
  if (cached != nullptr && cached->settled && cached->stamp == stamp) {
    names = cached->names;
    return Listed::kOk;
  }
  bool stable = false;
  if (cached != nullptr) cached->settled = false;
  ++cache.reads;
  if (!ListEntries(folder, maxNameLength, test, names, stable)) return Listed::kNotListed;
  if (cached != nullptr) {
    cached->stamp = stamp;
    cached->settled = stable && stamp.Settled(cache.settleSeconds);
    cached->names = names;
  }
  return Listed::kOk;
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

FileStamp FileStamp::Of(const struct stat& st) {
  FileStamp stamp;
  stamp.device = static_cast<uint64_t>(st.st_dev);
  stamp.inode = static_cast<uint64_t>(st.st_ino);
  stamp.size = static_cast<int64_t>(st.st_size);
  stamp.mode = static_cast<uint32_t>(st.st_mode);
  stamp.mtimeSec = static_cast<int64_t>(st.st_mtim.tv_sec);
  stamp.mtimeNsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
  stamp.ctimeSec = static_cast<int64_t>(st.st_ctim.tv_sec);
  stamp.ctimeNsec = static_cast<int64_t>(st.st_ctim.tv_nsec);
  return stamp;
}

bool FileStamp::operator==(const FileStamp& o) const {
  return device == o.device && inode == o.inode && size == o.size && mode == o.mode && mtimeSec == o.mtimeSec &&
         mtimeNsec == o.mtimeNsec && ctimeSec == o.ctimeSec && ctimeNsec == o.ctimeNsec;
}

bool FileStamp::Settled(int settleSeconds) const {
  if (settleSeconds < 0) return true;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The change time is the file system's own; a modification time can be set.
  // One with no fraction comes from a file system of whole seconds (or, once
  // in a billion, falls on one: then it waits as long).
  constexpr int64_t kNs = 1000000000;
  const int64_t age = (static_cast<int64_t>(now.tv_sec) - ctimeSec) * kNs + (now.tv_nsec - ctimeNsec);
  return age >= (ctimeNsec != 0 ? kNs / 10 : settleSeconds * kNs);
}

void ReleaseCatalog(DatapoolCatalog& catalog) {
  for (DatapoolEntry& pool : catalog.pools) ReleaseLists(pool);
  // Swapped out, not cleared: the memory goes back at once.
  std::vector<DatapoolEntry>().swap(catalog.pools);
  catalog.poolCount = 0;
  catalog.pendingBase.clear();
}

int32_t gs32_datapool_init(DatapoolCatalog& catalog, const char* basePath) {
  if (basePath == nullptr) return kStatusFailure;
  if (strlen(basePath) > kMaxBasePathLength) return kStatusBadArgument;
  DatapoolCache& cache = catalog.cache;
  if (cache.base != basePath) {
    cache.base = basePath;
    cache.pools = CachedListing();
    cache.folders.clear();
  }
  std::vector<std::string> names;
  auto isFolder = [](const std::string& path, const std::string&, unsigned char type) {
    return IsKind(type, DT_DIR, path);
  };
  if (ListFolder(basePath, sizeof(DatapoolEntry::name) - 1, isFolder, cache, &cache.pools, names) != Listed::kOk) {
    return kStatusBadArgument;
  }
  // What is kept of a datapool that is gone goes with it.
  cache.folders.KeepOnly(
      [&names](const std::string& pool) { return std::find(names.begin(), names.end(), pool) != names.end(); });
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
  std::vector<std::string> names;
  auto isListFile = [](const std::string& path, const std::string& name, unsigned char type) {
    return name.find(".dpl") != std::string::npos && IsKind(type, DT_REG, path);
  };
  CachedPool* cached = catalog.cache.base == basePath ? &catalog.cache.folders[pool.name] : nullptr;
  // The list name (file name less 4 characters) must fit its field.
  if (ListFolder(folder, sizeof(VarListEntry::name) - 1 + 4, isListFile, catalog.cache,
                 cached ? &cached->listing : nullptr, names) != Listed::kOk) {
    return kStatusBadArgument;
  }
  if (cached != nullptr) {
    // What is kept of a list file that is gone goes with it.
    cached->lists.KeepOnly([&names](const std::string& list) {
      return std::find_if(names.begin(), names.end(), [&list](const std::string& file) {
               return file.size() - 4 == list.size() && file.compare(0, list.size(), list) == 0;
             }) != names.end();
    });
  }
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
