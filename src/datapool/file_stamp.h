// What the datapool catalogue keeps of the datapool folders and list files
// between job starts, and the file identity that tells whether it still holds.
#pragma once
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kmard {

// Identity, size, kind and times of a file or folder as one stat saw them. Two
// equal stamps name the same unchanged object: a write, a rename into its
// place, an entry added to or removed from a folder, a chmod or a utime all
// move its change time, which no caller can set.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  uint32_t mode = 0;
  int64_t mtimeSec = 0;
  int64_t mtimeNsec = 0;
  int64_t ctimeSec = 0;
  int64_t ctimeNsec = 0;

  static FileStamp Of(const struct stat& st);
  bool operator==(const FileStamp& other) const;
  bool operator!=(const FileStamp& other) const { return !(*this == other); }
  // Whether what was read under this stamp can be trusted at the next start: a
  // change within the same tick of the file system's clock would keep the
  // stamp, so an object changed shortly before it was read is read again next
  // time. Shortly: 100 ms where the change time has a fraction of a second
  // (clock ticks of 10 ms at most), settleSeconds on a file system that keeps
  // whole seconds; settleSeconds below zero trusts every read at once.
  bool Settled(int settleSeconds) const;
};

// One "[VARIABLE" section of a list file as read, before its checks against the
// segment: the texts, cut as the reading cuts them, lie in CachedList::texts.
struct CachedSection {
  uint32_t name = 0;  // offsets of NUL-terminated texts
  uint32_t typeText = 0;
  uint32_t unit = 0;
  uint32_t comment = 0;
  int32_t offset = 0;
  int32_t size = 0;
};

// A list file read and parsed once: its header check and its sections.
struct CachedList {
  FileStamp stamp;
  bool settled = false;
  int32_t headerStatus = 0;  // 0, or the load's status for a header that describes no list
  int32_t segmentSize = 0;
  std::vector<CachedSection> sections;
  std::string texts;
};

// A folder's listing: the names that passed, in listing order.
struct CachedListing {
  FileStamp stamp;
  bool settled = false;  // false also when an entry's kind took a stat (a link): listed again
  std::vector<std::string> names;
};

// A few entries by name, searched in turn: a datapool base holds tens of
// datapools of tens of lists, and a vector keeps them in one block.
template <typename T>
struct ByName {
  std::vector<std::pair<std::string, T>> entries;

  T* Find(const std::string& name) {
    for (auto& entry : entries) {
      if (entry.first == name) return &entry.second;
    }
    return nullptr;
  }
  // The entry of name, made empty when there is none.
  T& operator[](const std::string& name) {
    if (T* found = Find(name)) return *found;
    entries.emplace_back(name, T());
    return entries.back().second;
  }
  // Removes every entry whose name keep refuses.
  template <typename Keep>
  void KeepOnly(Keep keep) {
    entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const auto& entry) { return !keep(entry.first); }),
                  entries.end());
  }
  void clear() { entries.clear(); }
};

struct CachedPool {
  CachedListing listing;     // list file names
  ByName<CachedList> lists;  // by list name
};

// Kept by the owner of a catalogue across its rebuilds (ReleaseCatalog leaves
// it): a start checks each folder it lists and each list file it reads with one
// stat and reads only what changed.
struct DatapoolCache {
  // Two seconds cover the coarsest file system clock (see FileStamp::Settled);
  // tests set it below zero to trust every read at once.
  int settleSeconds = 2;
  uint32_t reads = 0;  // folder listings and list file reads, for tests
  std::string base;
  CachedListing pools;         // datapool folder names
  ByName<CachedPool> folders;  // by datapool name
};

}  // namespace kmard
