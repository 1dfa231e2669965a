// Code that touches the shared state without its lock, one case per macro:
// the clang build must refuse every case but the first, each for its own
// reason (tests/CMakeLists.txt lists the cases and the reasons).
#include "load/interval_stats.h"

#if defined(LOCKED_RECORD)
void record_one_read() {
  lock_mutex(&stats_lock);
  record_sample(stats[0], 0.001);
  unlock_mutex(&stats_lock);
}
#elif defined(UNLOCKED_RECORD)
void record_one_read() {
  record_sample(stats[0], 0.001);
}
#elif defined(UNLOCKED_READ)
uint64_t nr_reads_so_far() {
  return stats[0].count;
}
#elif defined(UNLOCKED_EMPTYING)
void empty_the_writes() {
  stats[1] = kEmptyStats;
}
#elif defined(LOCK_KEPT)
void record_one_read() {
  lock_mutex(&stats_lock);
  record_sample(stats[0], 0.001);
}
#elif defined(LOCK_TAKEN_AGAIN)
interval_copies take_under_the_lock() {
  lock_mutex(&stats_lock);
  const interval_copies copies = take_and_reset();
  unlock_mutex(&stats_lock);
  return copies;
}
#else
#error "name a case"
#endif
