// The one-semaphore set that guards writes into a list's segment.
#pragma once
#include <sys/types.h>

#include <cstdint>

namespace kmard {

// Opens the set of key, or creates it exclusively and raises semaphore 0 by
// initialCount. Sets *setId to -1 first.
// Returns 0; -10 no setId or initialCount 0; -8 a semaphore call failed.
int32_t ms32_SemOpen(key_t key, int32_t initialCount, int32_t* setId);

// One operation (-1 take, +1 give) on semaphore 0, IPC_NOWAIT when noWait.
// Returns 0; -10 negative setId; -8 the operation failed.
int32_t ms32_SemTake(int32_t setId, bool noWait);
int32_t ms32_SemGive(int32_t setId, bool noWait);

}  // namespace kmard
