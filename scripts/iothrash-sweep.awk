# iothrash-sweep.awk: the rules of a sweep over threads, run by
# iothrash-sweep after iothrash-plot.awk, which reads and measures the
# steps' reports (awk -v sweep=1 -f iothrash-plot.awk -f iothrash-sweep.awk):
# what the figures of the steps are, the mean latency derived from threads
# and rate and the knee and peak among them, live there alone, and the
# picture draws the same. Plain POSIX awk, as FreeBSD's awk runs it.
#
# The steps so far are the reports, in the order they ran, named as
# iothrash-plot.awk reads them (IOTHRASH_PLOT_NR_REPORTS, ..._REPORT_f,
# ..._PATH_f, ..._UNFINISHED_f, ..._THREADS_f: the threads of each host).
# The rest, from the environment: IOTHRASH_SWEEP_MODE, "next" (a progress
# line for the last step on standard error, then the next step's threads on
# standard output, or nothing when the sweep is done) or "end" (the table,
# the reason the sweep ended and its verdict); IOTHRASH_SWEEP_GAIN_PERCENT,
# IOTHRASH_SWEEP_BOUND_US (or ""), IOTHRASH_SWEEP_MOST_THREADS (per host);
# IOTHRASH_SWEEP_TARGET_BYTES and IOTHRASH_SWEEP_IO_SIZE, which give the
# target's blocks when both are known; IOTHRASH_SWEEP_HOSTS (1 with -w); and
# at the end IOTHRASH_SWEEP_ENDED ("", "interrupted" or "failed"),
# IOTHRASH_SWEEP_ENDED_AT (the threads of each host in the step then under
# way, or "") and IOTHRASH_SWEEP_ENDED_STATUS (iothrash's or pdsh's).

# Threads, with the word that goes with their number.
function threads_text(count) {
  return count (count == 1 ? " thread" : " threads")
}
# The threads of each host in step `f`.
function per_host(f) {
  return threads_of(f) + 0
}
# The threads of a step of `count` per host: with -w, over all hosts.
function over_hosts(count) {
  return count * (nr_reports ? nr_hosts[1] : 1)
}
# A whole number with commas between its thousands: 138,000.
function with_commas(value,    text, sign, grouped) {
  text = sprintf("%.0f", value)
  sign = ""
  if (text ~ /^-/) {
    sign = "-"
    text = substr(text, 2)
  }
  grouped = ""
  while (length(text) > 3) {
    grouped = "," substr(text, length(text) - 2) grouped
    text = substr(text, 1, length(text) - 3)
  }
  return sign text grouped
}
# What step `f` added to the median total of step `g`, as a fraction: 0.1 is
# 10% more; a step after one of no rate gained without bound.
function gain(f, g) {
  if (step_median[g] > 0) return step_median[f] / step_median[g] - 1
  return step_median[f] > 0 ? 1e300 : 0
}
function percent_text(fraction) {
  return fraction >= 1e300 ? "from none" : sprintf("%+.1f%%", 100 * fraction)
}
# The step run before `f` with the most threads below its own, or 0.
function step_below(f,    g, below) {
  below = 0
  for (g = 1; g <= nr_reports; g++)
    if (per_host(g) < per_host(f) && (!below || per_host(g) > per_host(below))) below = g
  return below
}
# The derived mean of step `f` is beyond the bound.
function beyond_bound(f) {
  return bound_us != "" && step_us[f] != "" && step_us[f] > bound_us + 0
}
# The sweep so far, from the steps in the order they ran. It doubles the
# threads from 1 until two doublings in a row each added less than the gain
# to the median total, the derived mean passed the bound, or the next
# doubling would pass the most threads; then it runs the steps beside the
# knee of the doublings, at its threads divided and multiplied by the square
# root of 2 and rounded, those not run already and within 1 to the most.
# Sets nr_doublings, doubling_stop (the doubling after which the doubling
# stopped, 0 while it goes on), stop_reason, knee_of_doublings, sides (the
# threads of the steps beside it, as text) and next_threads (per host, ""
# when the sweep is done).
function plan(    f, k, count, side, candidates) {
  nr_doublings = 0
  for (f = 1; f <= nr_reports && per_host(f) == 2 ^ (f - 1); f++) nr_doublings = f
  doubling_stop = 0
  stop_reason = ""
  for (f = 1; f <= nr_doublings && !doubling_stop; f++) {
    if (beyond_bound(f)) {
      doubling_stop = f
      stop_reason = sprintf("the derived mean at %s, %.1f µs, passed the bound of %s µs",
                            threads_text(over_hosts(per_host(f))), step_us[f], bound_us)
    } else if (f >= 3 && gain(f, f - 1) < min_gain && gain(f - 1, f - 2) < min_gain) {
      doubling_stop = f
      stop_reason = sprintf("two doublings in a row, to %d and %s, each added under %s%%",
                            over_hosts(per_host(f - 1)), threads_text(over_hosts(per_host(f))), gain_percent)
    } else if (2 * per_host(f) > most_threads) {
      doubling_stop = f
      stop_reason = sprintf("reached -m, %s%s", threads_text(most_threads), hosts ? " on each host" : "")
      if (f >= 2 && gain(f, f - 1) >= min_gain)
        stop_reason = stop_reason sprintf(", still gaining %s: the knee may lie beyond", percent_text(gain(f, f - 1)))
    }
  }
  next_threads = ""
  knee_of_doublings = 0
  sides = ""
  if (!doubling_stop) {
    if (nr_doublings == nr_reports) next_threads = 2 * per_host(nr_reports)
    return
  }
  find_knee_and_peak(doubling_stop, bound_us)
  knee_of_doublings = knee
  if (!knee) return
  count = per_host(knee)
  split(int(count / sqrt(2) + 0.5) " " int(count * sqrt(2) + 0.5), candidates, " ")
  for (k = 1; k <= 2; k++) {
    side = candidates[k] + 0
    if (side < 1 || side > most_threads || ran_before(side, doubling_stop)) continue
    sides = sides (sides == "" ? "" : " and ") over_hosts(side)
    if (!ran_before(side, nr_reports) && (next_threads == "" || side < next_threads)) next_threads = side
  }
}
# Whether one of the steps 1 to `last` ran with `count` threads per host.
function ran_before(count, last,    g) {
  for (g = 1; g <= last; g++) if (per_host(g) == count) return 1
  return 0
}
# The progress line of the last step, and what comes next when the
# doubling has just stopped.
function progress(    f, below, next_text) {
  f = nr_reports
  printf "%s: step %d, %s: %s ops/s", me, f, threads_text(over_hosts(per_host(f))), with_commas(step_median[f]) > "/dev/stderr"
  if (step_us[f] != "") printf ", %.1f µs mean", step_us[f] > "/dev/stderr"
  below = step_below(f)
  if (below) printf ", %s over %d", percent_text(gain(f, below)), over_hosts(per_host(below)) > "/dev/stderr"
  if (step_unsteady[f]) printf "; unsteady" > "/dev/stderr"
  printf "\n" > "/dev/stderr"
  if (doubling_stop != f) return
  printf "%s: stop doubling: %s\n", me, stop_reason > "/dev/stderr"
  if (!knee_of_doublings) return
  next_text = sides == "" ? "no step beside it to run" : "next, " sides " threads"
  printf "%s: the knee so far at %s; %s\n", me, threads_text(over_hosts(per_host(knee_of_doublings))), next_text > "/dev/stderr"
}
# The table of the steps in the order of their threads, with what its marks
# mean; then why the sweep ended and its verdict.
function report_end(    order, i, f, swap, blocks, operations_so_far, so_far, any_unsteady, us, read_max, write_max, ended,
                        at, lowest_us) {
  if (!nr_reports) return
  blocks = ""
  if (ENVIRON["IOTHRASH_SWEEP_TARGET_BYTES"] ~ /^[0-9]+$/ && ENVIRON["IOTHRASH_SWEEP_IO_SIZE"] ~ /^[1-9][0-9]*$/)
    blocks = int(ENVIRON["IOTHRASH_SWEEP_TARGET_BYTES"] / ENVIRON["IOTHRASH_SWEEP_IO_SIZE"])
  if (blocks == 0) blocks = ""
  operations_so_far = 0
  for (f = 1; f <= nr_reports; f++) {
    operations_so_far += step_operations[f]
    so_far[f] = operations_so_far
    order[f] = f
    for (i = f; i > 1 && per_host(order[i]) < per_host(order[i - 1]); i--) {
      swap = order[i]; order[i] = order[i - 1]; order[i - 1] = swap
    }
  }
  print "          total ops/s       median ops/s    derived  largest ms" (blocks == "" ? "" : "  ops so far")
  print "threads   median     mean     read    write  mean µs   read  write" (blocks == "" ? "" : "  per block")
  any_unsteady = 0
  for (i = 1; i <= nr_reports; i++) {
    f = order[i]
    us = step_us[f] == "" ? "-" : sprintf("%.1f", step_us[f])
    read_max = step_read_max[f] == "NaN" ? "-" : sprintf("%.1f", step_read_max[f])
    write_max = step_write_max[f] == "NaN" ? "-" : sprintf("%.1f", step_write_max[f])
    printf "%7d %8.0f %8.0f %8.0f %8.0f %8s %6s %6s", over_hosts(per_host(f)), step_median[f], step_mean[f],
           step_read[f], step_write[f], us, read_max, write_max
    if (blocks != "") printf " %10.1f", so_far[f] / blocks
    if (step_unsteady[f]) printf " *"
    printf "\n"
    any_unsteady = any_unsteady || step_unsteady[f]
  }
  if (any_unsteady) print "* a line outside 0.8 to 1.2 times the step's median: unsteady, run longer (-d)"
  if (hosts)
    printf "threads: over all %d hosts, from %d to %d on each\n", nr_hosts[1], per_host(order[1]), per_host(order[nr_reports])

  ended = ENVIRON["IOTHRASH_SWEEP_ENDED"]
  at = ENVIRON["IOTHRASH_SWEEP_ENDED_AT"]
  if (at != "") at = hosts ? at " threads on each host" : threads_text(at)
  if (ended == "interrupted")
    print "stop: interrupted" (at == "" ? "" : " during the step at " at ", which is left out")
  else if (ended == "failed")
    printf "stop: the step at %s failed with status %s, and is left out\n", at, ENVIRON["IOTHRASH_SWEEP_ENDED_STATUS"]
  else if (stop_reason != "")
    print "stop: " stop_reason

  find_knee_and_peak(nr_reports, bound_us)
  if (knee) {
    printf "knee: %s, %s operations/s at %.1f µs mean\n", threads_text(step_threads[knee]),
           with_commas(step_median[knee]), step_us[knee]
    printf "peak: %s, %s operations/s at %.1f µs mean\n", threads_text(step_threads[peak]),
           with_commas(step_median[peak]), step_us[peak]
    return
  }
  lowest_us = ""
  for (f = 1; f <= nr_reports; f++) lowest_us = smaller(lowest_us, step_us[f])
  if (lowest_us == "") {
    print "knee: none, no operation completed"
    print "peak: none"
  } else {
    printf "knee: none, every step above %s µs, the least at %.1f µs\n", bound_us, lowest_us
    print "peak: none"
  }
}
BEGIN {
  gain_percent = ENVIRON["IOTHRASH_SWEEP_GAIN_PERCENT"]
  min_gain = gain_percent / 100
  bound_us = ENVIRON["IOTHRASH_SWEEP_BOUND_US"]
  most_threads = ENVIRON["IOTHRASH_SWEEP_MOST_THREADS"] + 0
  hosts = ENVIRON["IOTHRASH_SWEEP_HOSTS"] == 1
  for (f = 1; f <= nr_reports; f++) {
    read_report(f)
    measure(f)
  }
  plan()
  if (ENVIRON["IOTHRASH_SWEEP_MODE"] == "next") {
    progress()
    print next_threads
  } else {
    report_end()
  }
}
