#include "load/interval_stats.h"

#include <math.h>

// Every operation of every thread writes the lock's line and one record's
// line; each fills a cache line of its own (see mutex and interval_stats) so
// that no other data shares them. A default mutex: its fast path is the
// shortest, and a critical section this brief is so rarely contended that
// waiting is no factor.
mutex stats_lock = MUTEX_INITIALIZER;
// Initialised as constants, before any code runs: nothing resets them at
// start-up, so nothing touches them outside the lock.
interval_stats stats[2] = {kEmptyStats, kEmptyStats};

interval_copies take_and_reset() {
  lock_mutex(&stats_lock);
  interval_copies copies = {stats[0], stats[1]};
  stats[0] = kEmptyStats;
  stats[1] = kEmptyStats;
  unlock_mutex(&stats_lock);
  return copies;
}

interval_summary summarise(const interval_stats& copy, double elapsed_seconds) {
  const double n = static_cast<double>(copy.count);
  // Formed in unsigned arithmetic as the definition says; for an empty record
  // the spread is already not-a-number, so the wrap does not show.
  const double d = static_cast<double>(copy.count - 1);
  interval_summary summary;
  summary.rate = n / elapsed_seconds;
  summary.min_ms = copy.min * 1000;
  summary.avg_ms = (copy.sum / n) * 1000;
  summary.max_ms = copy.max * 1000;
  double spread = copy.sum_of_squares - (copy.sum * copy.sum) / n;
  // Rounding can push the spread of near-equal latencies just below zero;
  // that is a deviation of 0, not a failure to have one.
  if (copy.count >= 2 && spread < 0) spread = 0;
  summary.sdev_ms = sqrt(spread / d) * 1000;
  return summary;
}
