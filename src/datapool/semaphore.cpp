/*
 * Wraps the System V semaphore calls on a list's one-semaphore set: open or create it with a
 * starting count, and take or give single steps, mapping failures to status codes.
 */
#include "datapool/semaphore.h"

#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>

#include "common/status.h"

namespace kmard {
namespace {

int32_t Operate(int32_t setId, short delta, bool noWait) {
  if (setId < 0) return kStatusInvalid;
  // Only semaphore 0 is used; with IPC_NOWAIT, a take at count 0 fails at once instead of
  // blocking, which gives kStatusIpcError.
  struct sembuf operation = {0, delta, static_cast<short>(noWait ? IPC_NOWAIT : 0)};
  return semop(setId, &operation, 1) == 0 ? kStatusOk : kStatusIpcError;
}

}  // namespace

int32_t ms32_SemOpen(key_t key, int32_t initialCount, int32_t* setId) {
  if (setId == nullptr) return kStatusInvalid;
  *setId = -1;
  if (initialCount == 0) return kStatusInvalid;
  int id = semget(key, 0, 0);
  if (id >= 0) {
    *setId = id;
    return kStatusOk;
  }
  // Created exclusively: of two processes that both found no set, one raises it
  // and the other opens what the first created.
  id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0660);
  if (id < 0) {
    if (errno != EEXIST || (id = semget(key, 0, 0)) < 0) return kStatusIpcError;
    *setId = id;
    return kStatusOk;
  }
  // The set starts at value 0 and only its creator raises it, so an opener that finds an existing
  // set never adds to the count.
  struct sembuf raise = {0, static_cast<short>(initialCount), 0};
  if (semop(id, &raise, 1) != 0) return kStatusIpcError;
  *setId = id;
  return kStatusOk;
}

int32_t ms32_SemTake(int32_t setId, bool noWait) { return Operate(setId, -1, noWait); }

int32_t ms32_SemGive(int32_t setId, bool noWait) { return Operate(setId, 1, noWait); }

}  // namespace kmard
