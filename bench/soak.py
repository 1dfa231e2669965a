"""The soak: 256 threads for a minute, watching the lines' timing and the
process's resident memory."""

import time

from build import IOTHRASH
from processes import run_and_wait, say
from tool_iothrash import DATA_LINE, data_lines
from workloads import IO_SIZE


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def soak(raw, target, nr_seconds):
    say(f"soak: 256 threads for {nr_seconds} s")
    arrivals = []
    resident = []

    def on_line(process, line, arrival_seconds):
        if DATA_LINE.match(line):
            arrivals.append(arrival_seconds)
            resident.append(resident_kib(process.pid))

    started = time.monotonic()
    try:
        lines, _ = run_and_wait(raw, "soak", [IOTHRASH, target, "256", "0.3", "0", str(IO_SIZE),
                                              "1", str(nr_seconds)], on_line)
        status = 0
    except RuntimeError as error:
        say(str(error))
        lines, status = [], 1
    intervals = [b - a for a, b in zip(arrivals, arrivals[1:])]
    # From the third line on: start-up is over. The last reading is left
    # out, as the process may already be ending when it is taken.
    after_start = [kib for kib in resident[2:-1] if kib > 0]
    return {
        "lines": len(data_lines(lines)), "wanted": nr_seconds, "status": status,
        "worst_interval_error": max((abs(i - 1) for i in intervals), default=float("nan")),
        "resident_kib": (min(after_start, default=0), max(after_start, default=0)),
        "seconds": time.monotonic() - started,
    }
