"""One run of iothrash on a workload: its IOPS, CPU per operation, and a
check of its count against the kernel's."""

import os
import re
import statistics

from build import IOTHRASH
from processes import run_and_wait
from targets import DISK_KINDS

DATA_LINE = re.compile(r"^ *[0-9.]+ \|")


def data_lines(lines):
    return [line for line in lines if DATA_LINE.match(line)]


def kernel_transfer_count(pid):
    """Read and write system calls the kernel has counted for pid so far."""
    with open(f"/proc/{pid}/io") as io:
        fields = dict(line.split(": ") for line in io.read().splitlines())
    return int(fields["syscr"]) + int(fields["syscw"])


def run_iothrash(raw, name, workload, seconds):
    """IOPS from the report (first line skipped), CPU per op, and a count check.
    On a target that stands for a disk, a warning from iothrash that its
    figures would be memory's ends the benchmark.

    The check compares the operations the report claims between two lines
    with the transfers the kernel counted for the process in the same span.
    The kernel's count is read as each line arrives, with the time; the
    marks are kept as NAME.counts.
    """
    marks = []
    nr_headers = [0]

    def on_line(process, line, arrival_seconds):
        if line.startswith("  total"):
            nr_headers[0] += 1
        if DATA_LINE.match(line):
            marks.append((arrival_seconds, kernel_transfer_count(process.pid), nr_headers[0]))

    lines, cpu_seconds = run_and_wait(
        raw, name,
        [IOTHRASH, workload.target, str(workload.threads), str(workload.write_fraction),
         str(workload.fsync_fraction), str(workload.io_size), "1", str(seconds + 1)], on_line)
    if workload.kind in DISK_KINDS and os.path.exists(raw.path(name + ".err")):
        with open(raw.path(name + ".err")) as errors:
            said = errors.readline().strip()
        raise RuntimeError(f"iothrash warned on {workload.name}, whose target stands for a "
                           f"disk: {said} (see {raw.path(name)}.err)")
    with open(raw.path(name + ".counts"), "w") as out:
        out.write("line arrival_seconds kernel_transfers header_repeats\n")
        for number, (arrival, transfers, headers) in enumerate(marks, 1):
            out.write(f"{number} {arrival:.6f} {transfers} {headers}\n")
    rates = [float(line.split("|")[0]) for line in data_lines(lines)]
    if len(rates) != seconds + 1 or len(marks) != seconds + 1:
        raise RuntimeError(f"iothrash printed {len(rates)} lines, not {seconds + 1} "
                           f"(its report is {raw.path(name)}.out)")
    # Lines 3 .. n-1 lie between the marks taken at lines 2 and n-1. A line
    # gives a rate over an interval that is a second only as long as the
    # sleep kept time; the span between the lines' arrivals stands for it,
    # as the kernel's count is read at those arrivals too. Each line, and
    # each repeat of the three header lines, is one write call of its own.
    first, last = 1, seconds - 1  # indexes of the marks at lines 2 and n-1
    reported = sum(rates[i] * (marks[i][0] - marks[i - 1][0]) for i in range(first + 1, last + 1))
    nr_report_writes = (last - first) + (marks[last][2] - marks[first][2])
    counted = marks[last][1] - marks[first][1] - nr_report_writes
    return {
        "iops": statistics.mean(rates[1:]),
        "cpu_per_op": cpu_seconds / sum(rates),
        "count_error": (reported - counted) / counted if counted else float("nan"),
    }
