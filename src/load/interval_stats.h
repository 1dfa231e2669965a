// The latencies of the reads and of the writes completed since the last
// report line.
//
// Thread safety: `stats` is touched only with `stats_lock` held (clang checks
// it). Thrashers call record_sample() under the lock; the monitor calls
// take_and_reset(), which takes the lock itself. summarise() works on a
// record the caller owns.
#pragma once

#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include "common/mutex.h"
#include "common/thread_annotations.h"

// Aligned to a cache line: see stats below.
struct alignas(kCacheLineBytes) interval_stats {
  double min;             // seconds; +inf when empty
  double sum;             // seconds
  double sum_of_squares;  // square seconds
  double max;             // seconds; 0 when empty
  uint64_t count;
};

// The figures of one kind of operation over one interval.
struct interval_summary {
  double rate;  // operations per second
  double min_ms;
  double avg_ms;
  double max_ms;
  double sdev_ms;
};

// Both records as taken at the end of an interval.
struct interval_copies {
  interval_stats reads;
  interval_stats writes;
};

// A record with nothing in it.
inline constexpr interval_stats kEmptyStats = {INFINITY, 0, 0, 0, 0};

// Process-wide: the one lock of the hot path. It guards `stats`, and it also
// serialises the thrashers' draws from drand48, whose state is not safe for
// concurrent use: after the start barrier every draw is made under it (the
// first draws, made under the start barrier's lock, are all over before any
// thrasher leaves the barrier). It starts a cache line of its own.
extern mutex stats_lock;

// Process-wide: index 0 holds reads, index 1 writes (the index is "the
// operation was a write"). Empty from the start of the process; each record
// starts a cache line of its own.
extern interval_stats stats[2] GUARDED_BY(stats_lock);

// The caller holds stats_lock (or owns `record`). A reference, not a
// pointer: clang checks the lock of a reference to `stats`, not of a pointer.
inline void record_sample(interval_stats& record, double latency_seconds) {
  record.count += 1;
  record.sum += latency_seconds;
  record.sum_of_squares += latency_seconds * latency_seconds;
  if (record.min > latency_seconds) record.min = latency_seconds;
  if (latency_seconds > record.max) record.max = latency_seconds;
}

// Copies and empties both records in one critical section, so every latency
// is counted in exactly one interval.
interval_copies take_and_reset() EXCLUDES(stats_lock);

interval_summary summarise(const interval_stats& copy, double elapsed_seconds);
