// What each thrasher has of its own: its records of the interval under way,
// the lock that guards them, and where its random stream starts; and the
// monitor's take of every thrasher's records.
//
// Thread safety: a slot's records are touched only with that slot's lock held
// (clang checks it). Its thrasher records into them on every operation; the
// monitor takes and empties them once an interval; nothing else touches
// them, so the lock is uncontended but for that one take. A slot fills whole
// cache lines, which no other thread writes. allocate_thrasher_slots() and
// prepare_thrasher_slot() run on the main thread before the slot's thrasher
// exists; take_and_reset() runs on the monitor's.
#pragma once

#include <stdint.h>

#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "load/interval_stats.h"
#include "load/random_stream.h"

struct alignas(kCacheLineBytes) thrasher_slot {
  mutex lock;
  // Index 0 holds reads, index 1 writes (the index is "the operation was a
  // write").
  interval_stats records[2] GUARDED_BY(lock);
  // Set before the thrasher exists, read once by it.
  random_stream first_draws;
};

// `nr_slots` slots on cache lines of their own, not yet prepared and never
// freed; nullptr and the errno value in `error` when they cannot be had.
// Memory is touched only as slots are prepared, so a count far beyond what
// threads can be created costs nothing until then.
thrasher_slot* allocate_thrasher_slots(uint64_t nr_slots, int* error);

// Sets up the slot's lock, empties its records and sets where its stream
// starts. 0, or the errno value of the lock's set-up (FreeBSD allocates
// memory there).
[[nodiscard]] int prepare_thrasher_slot(thrasher_slot& slot, const random_stream& first_draws);

// Copies and empties each slot's records in one critical section under that
// slot's lock, so that every latency is counted in exactly one interval, and
// adds them up. The take is not one instant: when the monitor waits or is
// made to wait partway (thousands of threads on a few cores), the slots
// taken later hold more; the mean of the moments at which each slot was
// taken stands for them all, so that the rates stay true as long as the
// threads run at like rates. `clock_seconds` gives those moments: the
// program passes now_seconds, a test moments of its own.
interval_copies take_and_reset(thrasher_slot* slots, uint64_t nr_slots, double (*clock_seconds)());
