// Creating a list's segment and semaphore set, as the data service does, for the
// stand-in and the test fixtures. The key comes from the list file's inode
// (ftok), so another program's object, or one a crashed run left, can already
// sit at it; such an object is never touched: the list file moves to a new
// inode, and thereby to a new key, until both objects can be created.
#pragma once
#include <sys/types.h>

#include <string>

namespace kmard {

struct ListIpc {
  key_t key = -1;
  int shmId = -1;
  int semId = -1;
};

// Creates the zero-filled segment of segmentBytes and a semaphore set of one
// semaphore (value 0), both exclusively, under ftok(listPath, 100). The file's
// content stays. Returns true, or false with the failing step in error.
bool CreateListIpc(const std::string& listPath, size_t segmentBytes, mode_t mode, ListIpc& created, std::string& error);

}  // namespace kmard
