#include "datapool/shm_fixture.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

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
  if (segmentBytes == 0) return nullptr;
  const key_t key = ftok(Path(relative).c_str(), 100);
  const int shmId = shmget(key, segmentBytes, IPC_CREAT | IPC_EXCL | 0600);
  EXPECT_GE(shmId, 0) << "segment of " << relative;
  if (shmId < 0) return nullptr;
  const int semId = semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
  EXPECT_GE(semId, 0) << "semaphore set of " << relative;
  if (semId >= 0) {
    struct sembuf raise = {0, 1, 0};
    semop(semId, &raise, 1);
  }
  void* address = shmat(shmId, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) address = nullptr;
  segments_.push_back({Path(relative), shmId, semId, address});
  return static_cast<uint8_t*>(address);
}

int DatapoolTree::Attachments(const std::string& pool, const std::string& list) const {
  const std::string path = Path(pool + "/" + list + ".dpl");
  for (const Segment& s : segments_) {
    struct shmid_ds info;
    if (s.path == path && shmctl(s.shmId, IPC_STAT, &info) == 0) return static_cast<int>(info.shm_nattch);
  }
  return -1;
}

}  // namespace kmard::test
