#include "datapool/list_ipc_create.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/atomic_file.h"
#include "datapool/list_file.h"

namespace kmard {
namespace {

// Enough for any run of taken keys on a real system; bounds the loop.
constexpr int kMaxAttempts = 64;

std::string Failed(const std::string& what, const std::string& path, key_t key) {
  char hex[16];
  snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(key));
  return what + " of " + path + " (key " + hex + "): " + strerror(errno);
}

// Creates both objects at key. EEXIST from either means the key is taken; a
// segment made here for a taken semaphore key is removed again (it is ours).
int TryCreate(key_t key, size_t segmentBytes, mode_t mode, ListIpc& created) {
  const int shmId = shmget(key, segmentBytes, IPC_CREAT | IPC_EXCL | static_cast<int>(mode));
  if (shmId < 0) return errno;
  const int semId = semget(key, 1, IPC_CREAT | IPC_EXCL | static_cast<int>(mode));
  if (semId < 0) {
    const int error = errno;
    shmctl(shmId, IPC_RMID, nullptr);
    return error;
  }
  created = {key, shmId, semId};
  return 0;
}

// The list file's folder, where the old inodes are held while a new one is sought.
std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

bool CreateListIpc(const std::string& listPath, size_t segmentBytes, mode_t mode, ListIpc& created,
                   std::string& error) {
  std::string content;
  if (ReadFileContent(listPath, content) != 0) {
    error = "cannot read " + listPath;
    return false;
  }
  // Each inode tried stays linked here (no ".dpl" in the name, so no catalogue
  // sees it) until the end, so that the next file cannot be given it again.
  std::vector<std::string> held;
  bool done = false;
  for (int attempt = 0; attempt < kMaxAttempts && !done; ++attempt) {
    const key_t key = ftok(listPath.c_str(), kListKeyProjectId);
    if (key == -1) {
      error = Failed("key", listPath, key);
      break;
    }
    const int result = TryCreate(key, segmentBytes, mode, created);
    if (result == 0) {
      done = true;
    } else if (result != EEXIST) {
      errno = result;
      error = Failed("segment or semaphore set", listPath, key);
      break;
    } else {
      const std::string hold =
          Folder(listPath) + "/.key-taken-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
      if (link(listPath.c_str(), hold.c_str()) != 0) {
        error = Failed("holding the taken key", listPath, key);
        break;
      }
      held.push_back(hold);
      if (ReplaceFileContent(listPath, content, Durability::kRunTime) != 0) {
        error = "cannot rewrite " + listPath;
        break;
      }
    }
  }
  for (const std::string& hold : held) unlink(hold.c_str());
  if (!done && error.empty()) error = "every key tried for " + listPath + " is taken";
  return done;
}

}  // namespace kmard
