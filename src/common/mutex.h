// A pthread mutex that clang's thread-safety analysis can follow, how it is
// set up (statically, or by init_mutex() on any other memory), and the three
// calls made on it.
//
// Thread safety: these are the locking primitives; see each lock's
// declaration for what it guards.
#pragma once

#include <pthread.h>
#include <stddef.h>

#include "common/thread_annotations.h"

// The line size of the machines this runs on (amd64, most arm64).
inline constexpr size_t kCacheLineBytes = 64;

// A whole cache line each: a lock taken by every operation shares its line
// with nothing else. (FreeBSD's pthread_mutex_t is one pointer; alone it
// would leave the rest of the line to whatever lies after it. What it points
// to, libthr allocates in pthread_mutex_init, or at the first lock of a
// statically initialised mutex, in a 128-byte block of its own, 96 bytes
// from offset 8, as seen on FreeBSD 14: two such locks never share a line
// either.)
struct CAPABILITY("mutex") alignas(kCacheLineBytes) mutex {
  pthread_mutex_t native;
};

// For a mutex of static storage: mutex m = MUTEX_INITIALIZER;
#define MUTEX_INITIALIZER \
  { PTHREAD_MUTEX_INITIALIZER }

// For a mutex anywhere else (the heap): 0, or the errno value. A lock set up
// once lives as long as the process, so there is no counterpart.
inline int init_mutex(mutex* lock) {
  return pthread_mutex_init(&lock->native, nullptr);
}

// A default mutex cannot fail to lock or unlock when used as annotated, so
// the results are not checked.
inline void lock_mutex(mutex* lock) ACQUIRE(*lock) NO_THREAD_SAFETY_ANALYSIS {
  pthread_mutex_lock(&lock->native);
}
inline void unlock_mutex(mutex* lock) RELEASE(*lock) NO_THREAD_SAFETY_ANALYSIS {
  pthread_mutex_unlock(&lock->native);
}
// Waits on `condition`, letting `lock` go meanwhile; holds it again on return.
inline void wait_for_condition(pthread_cond_t* condition, mutex* lock)
    REQUIRES(*lock) NO_THREAD_SAFETY_ANALYSIS {
  pthread_cond_wait(condition, &lock->native);
}
