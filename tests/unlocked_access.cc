// Code that touches a thrasher's records without its slot's lock, one case
// per macro: the clang build must refuse every case but the first, each for
// its own reason (tests/CMakeLists.txt lists the cases and the reasons).
#include "load/thrasher_slot.h"

#if defined(LOCKED_RECORD)
void record_one_read(thrasher_slot& own) {
  lock_mutex(&own.lock);
  record_sample(own.records[0], 0.001);
  unlock_mutex(&own.lock);
}
#elif defined(UNLOCKED_RECORD)
void record_one_read(thrasher_slot& own) {
  record_sample(own.records[0], 0.001);
}
#elif defined(UNLOCKED_READ)
uint64_t nr_reads_so_far(thrasher_slot& own) {
  return own.records[0].count;
}
#elif defined(UNLOCKED_EMPTYING)
void empty_the_writes(thrasher_slot& own) {
  own.records[1] = kEmptyStats;
}
#elif defined(ANOTHER_SLOTS_LOCK)
void record_one_read(thrasher_slot& own, thrasher_slot& other) {
  lock_mutex(&other.lock);
  record_sample(own.records[0], 0.001);
  unlock_mutex(&other.lock);
}
#elif defined(LOCK_KEPT)
void record_one_read(thrasher_slot& own) {
  lock_mutex(&own.lock);
  record_sample(own.records[0], 0.001);
}
#else
#error "name a case"
#endif
