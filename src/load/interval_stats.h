// The latencies of the reads or of the writes completed since the last
// report line, and the figures they give.
//
// Thread safety: pure functions over records the caller owns or guards; each
// thrasher's records and their lock are in thrasher_slot.h.
#pragma once

#include <math.h>
#include <stdint.h>

struct interval_stats {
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

// Both kinds as taken at the end of an interval.
struct interval_copies {
  interval_stats reads;
  interval_stats writes;
  // When they were taken, on the program's clock: the mean of the moments at
  // which each thrasher's records were, each thrasher's interval ending at
  // its own.
  double taken_at_seconds;
};

// A record with nothing in it.
inline constexpr interval_stats kEmptyStats = {INFINITY, 0, 0, 0, 0};

// A reference, not a pointer: clang checks the lock of a reference to a
// guarded record, not of a pointer.
inline void record_sample(interval_stats& record, double latency_seconds) {
  record.count += 1;
  record.sum += latency_seconds;
  record.sum_of_squares += latency_seconds * latency_seconds;
  if (record.min > latency_seconds) record.min = latency_seconds;
  if (latency_seconds > record.max) record.max = latency_seconds;
}

// Adds `part` into `total`, as if its latencies had been recorded there:
// counts and sums add, the least minimum and the greatest maximum stay.
inline void add_record(interval_stats& total, const interval_stats& part) {
  total.count += part.count;
  total.sum += part.sum;
  total.sum_of_squares += part.sum_of_squares;
  if (total.min > part.min) total.min = part.min;
  if (part.max > total.max) total.max = part.max;
}

interval_summary summarise(const interval_stats& copy, double elapsed_seconds);
