"""The pieces of a thrasher's pass timed alone (bench/hot_path_costs.cc), and
start-up to the first operation (bench/start_up_time.cc)."""

import statistics

from build import HOT_PATH_COSTS, START_UP_TIME
from processes import run_and_wait


def hot_path_costs(raw, rounds):
    """Nanoseconds of each piece of a pass, the median of a few runs."""
    runs = []
    for round_number in range(1, rounds + 1):
        lines, _ = run_and_wait(raw, f"hot_path_costs.round{round_number}", [HOT_PATH_COSTS])
        runs.append({name: float(value) for name, value in (line.split() for line in lines)})
    return {name: statistics.median(run[name] for run in runs) for name in runs[0]}


def start_up_times(raw, target, rounds):
    """Seconds from the start of start-up to the first operation, 256 threads
    at 1 MiB, the median of a few runs: writing (two buffers, one filled) and
    reading only (one buffer, never filled)."""
    times = {}
    for write_fraction in (0.3, 0):
        runs = []
        for round_number in range(1, rounds + 1):
            lines, _ = run_and_wait(
                raw, f"start_up_time.writes{write_fraction}.round{round_number}",
                [START_UP_TIME, target, "256", str(write_fraction), "0", str(1 << 20)])
            fields = lines[0].split()
            runs.append((float(fields[1]), float(fields[3])))
        times[write_fraction] = (statistics.median(run[0] for run in runs),
                                 statistics.median(run[1] for run in runs))
    return times
