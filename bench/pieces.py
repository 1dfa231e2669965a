"""The pieces of a thrasher's pass timed alone (bench/hot_path_costs.cc),
start-up to the first operation (bench/start_up_time.cc), and the monitor's
take of every thrasher's records in a run (bench/take_time.cc)."""

import statistics

from build import HOT_PATH_COSTS, START_UP_TIME, TAKE_TIME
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


TAKE_THREAD_COUNTS = (1, 256, 5000)


def take_times(raw, target, rounds):
    """Microseconds per take of the monitor, reading 4 KiB at 1, 256 and
    5,000 threads, wall and CPU, the median of a few runs' medians and the
    largest maximum. The target is a file on a disk: 5,000 threads that
    never wait for a transfer, as on tmpfs, would leave a 2-core machine
    no time for anything else."""
    times = {}
    for nr_threads in TAKE_THREAD_COUNTS:
        runs = []
        for round_number in range(1, rounds + 1):
            lines, _ = run_and_wait(raw, f"take_time.threads{nr_threads}.round{round_number}",
                                    [TAKE_TIME, target, str(nr_threads), "0", "0", "4096", "50"])
            fields = lines[0].split()
            runs.append({fields[i]: float(fields[i + 1]) for i in range(0, len(fields), 2)})
        times[nr_threads] = {
            "wall_median": statistics.median(run["wall_us_median"] for run in runs),
            "wall_max": max(run["wall_us_max"] for run in runs),
            "cpu_median": statistics.median(run["cpu_us_median"] for run in runs),
            "cpu_max": max(run["cpu_us_max"] for run in runs)}
    return times
