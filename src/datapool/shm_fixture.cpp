/*
 * Builds a temporary datapool tree of folders and list files. For a list given a segment size, it
 * creates the real segment and semaphore set through CreateListIpc, raises the semaphore to 1,
 * attaches the segment and records it, so that the destructor can detach and remove both.
 */
#include "datapool/shm_fixture.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "datapool/list_ipc_create.h"

namespace kmard::test {

DatapoolTree::DatapoolTree() = default;

DatapoolTree::~DatapoolTree() {
  for (const Segment& s : segments_) {
    if (s.address != nullptr) shmdt(s.address);
    shmctl(s.shmId, IPC_RMID, nullptr);
    if (s.semId >= 0) semctl(s.semId, 0, IPC_RMID);
  }
}

void DatapoolTree::AddFolder(const std::string& relative) { mkdir(Path(relative).c_str(), 0700); }

void DatapoolTree::AddFile(const std::string& relative, const std::string& text) {
  FILE* f = fopen(Path(relative).c_str(), "we");
  ASSERT_NE(nullptr, f) << relative;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

uint8_t* DatapoolTree::AddList(const std::string& pool, const std::string& list, const std::string& text,
                               size_t segmentBytes) {
  const std::string relative = pool + "/" + list + ".dpl";
  AddFile(relative, text);
  // A size of 0 writes only the file; no IPC objects are made and nothing is recorded.
  if (segmentBytes == 0) return nullptr;
  ListIpc created;
  std::string error;
  const bool made = CreateListIpc(Path(relative), segmentBytes, 0600, created, error);
  EXPECT_TRUE(made) << error;
  if (!made) return nullptr;
  const int shmId = created.shmId;
  const int semId = created.semId;
  struct sembuf raise = {0, 1, 0};
  semop(semId, &raise, 1);
  void* address = shmat(shmId, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) address = nullptr;
  // The path is stored rather than the key, because CreateListIpc may move the file to a new
  // inode; Attachments matches by path.
  segments_.push_back({Path(relative), shmId, semId, address});
  return static_cast<uint8_t*>(address);
}

int DatapoolTree::Attachments(const std::string& pool, const std::string& list) const {
  const std::string path = Path(pool + "/" + list + ".dpl");
  for (const Segment& s : segments_) {
    struct shmid_ds info;
    // shm_nattch counts every attached process, including the fixture's own attachment from
    // AddList.
    if (s.path == path && shmctl(s.shmId, IPC_STAT, &info) == 0) return static_cast<int>(info.shm_nattch);
  }
  return -1;
}

}  // namespace kmard::test
