// A datapool folder tree for tests: folders, list files, and for each list a real
// segment and semaphore set under the list's key, all removed at the end. A key
// that another program holds is left alone: the list file then gets a new key.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testutil/temp_dir.h"

namespace kmard::test {

class DatapoolTree {
 public:
  DatapoolTree();
  ~DatapoolTree();
  DatapoolTree(const DatapoolTree&) = delete;
  DatapoolTree& operator=(const DatapoolTree&) = delete;

  const std::string& base() const { return base_; }
  std::string Path(const std::string& relative) const { return base_ + "/" + relative; }

  void AddFolder(const std::string& relative);
  void AddFile(const std::string& relative, const std::string& text);
  // Writes pool/list.dpl and, when segmentBytes > 0, creates its zero-filled
  // segment and its semaphore set (count 1). Returns the writable segment or nullptr.
  uint8_t* AddList(const std::string& pool, const std::string& list, const std::string& text, size_t segmentBytes);
  // Number of attachments of the segment of pool/list (-1 when unknown).
  int Attachments(const std::string& pool, const std::string& list) const;

 private:
  struct Segment {
    std::string path;
    int shmId;
    int semId;
    void* address;
  };
  TempDir folder_;
  std::string base_ = folder_.path();
  std::vector<Segment> segments_;
};

}  // namespace kmard::test
