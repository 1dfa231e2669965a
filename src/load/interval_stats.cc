#include "load/interval_stats.h"

#include <math.h>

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
