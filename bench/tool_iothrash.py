"""One run of iothrash on a workload: its IOPS, CPU per operation, and a
check of its count against the kernel's."""

import re
import statistics

from build import IOTHRASH
from processes import run_and_wait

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

    The check compares the operations the report claims between two lines
    with the transfers the kernel counted for the process in the same span.
    """
    marks = {}
    nr_headers = [0]

    def on_line(process, line, _):
        if line.startswith("  total"):
            nr_headers[0] += 1
        if DATA_LINE.match(line):
            marks[len(marks) + 1] = (kernel_transfer_count(process.pid), nr_headers[0])

    lines, cpu_seconds = run_and_wait(
        raw, name,
        [IOTHRASH, workload.target, str(workload.threads), str(workload.write_fraction),
         str(workload.fsync_fraction), str(workload.io_size), "1", str(seconds + 1)], on_line)
    rates = [float(line.split("|")[0]) for line in data_lines(lines)]
    if len(rates) != seconds + 1:
        raise RuntimeError(f"iothrash printed {len(rates)} lines, not {seconds + 1} "
                           f"(its report is {raw.path(name)}.out)")
    # Lines 3 .. n-1 lie between the marks taken at lines 2 and n-1; each line,
    # and each repeat of the three header lines, is one write call of its own.
    last = seconds
    reported = sum(rates[2:last])
    nr_report_writes = (last - 2) + (marks[last][1] - marks[2][1])
    counted = marks[last][0] - marks[2][0] - nr_report_writes
    return {
        "iops": statistics.mean(rates[1:]),
        "cpu_per_op": cpu_seconds / sum(rates),
        "count_error": (reported - counted) / counted if counted else float("nan"),
    }
