#include "load/thrasher_slot.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

// A slot fills whole cache lines, starting on one, in an array too: no other
// thread's data shares a line with it.
static_assert(alignof(thrasher_slot) == kCacheLineBytes);
static_assert(sizeof(thrasher_slot) % kCacheLineBytes == 0);

thrasher_slot* allocate_thrasher_slots(uint64_t nr_slots, int* error) {
  if (nr_slots > SIZE_MAX / sizeof(thrasher_slot)) {
    *error = ENOMEM;
    return nullptr;
  }
  // Aligned, and a whole number of lines long: what the allocator keeps
  // beside the block shares no line with a slot.
  void* slots = nullptr;
  *error = posix_memalign(&slots, kCacheLineBytes, nr_slots * sizeof(thrasher_slot));
  return *error == 0 ? static_cast<thrasher_slot*>(slots) : nullptr;
}

int prepare_thrasher_slot(thrasher_slot& slot, const random_stream& first_draws) {
  // The static initialiser is for locks of static storage only; these are
  // on the heap.
  const int error = init_mutex(&slot.lock);
  if (error != 0) return error;
  lock_mutex(&slot.lock);
  slot.records[0] = kEmptyStats;
  slot.records[1] = kEmptyStats;
  unlock_mutex(&slot.lock);
  slot.first_draws = first_draws;
  return 0;
}

interval_copies take_and_reset(thrasher_slot* slots, uint64_t nr_slots, double (*clock_seconds)()) {
  interval_copies total = {kEmptyStats, kEmptyStats, 0};
  const double first_seconds = clock_seconds();
  // Summed as offsets from the first moment: small numbers lose no digits.
  double sum_of_offsets_seconds = 0;
  for (uint64_t i = 0; i < nr_slots; ++i) {
    thrasher_slot& slot = slots[i];
    lock_mutex(&slot.lock);
    const interval_stats reads = slot.records[0];
    const interval_stats writes = slot.records[1];
    slot.records[0] = kEmptyStats;
    slot.records[1] = kEmptyStats;
    unlock_mutex(&slot.lock);
    sum_of_offsets_seconds += clock_seconds() - first_seconds;
    add_record(total.reads, reads);
    add_record(total.writes, writes);
  }
  total.taken_at_seconds =
      first_seconds + (nr_slots == 0 ? 0 : sum_of_offsets_seconds / static_cast<double>(nr_slots));
  return total;
}
