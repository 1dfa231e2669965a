"""ioping: its rate test with direct I/O over the whole target, one run on a
workload. ioping keeps one request in flight, as one thread of iothrash
does, and only reads here: it stands beside the rows of one thread reading."""

import json
import os

from processes import run_and_wait


def ioping_can_do(workload):
    return workload.threads == 1 and workload.write_fraction == 0


def target_bytes(path):
    with open(path, "rb") as target:
        return target.seek(0, os.SEEK_END)


def run_ioping(raw, name, workload, seconds):
    """IOPS over the run's wall time and CPU per request, from its JSON (kept
    as NAME.out). -R alone would read a working set of 64 MiB for 3 s; -S
    and -w make it the whole target for the run's seconds."""
    argv = ["ioping", "-J", "-D", "-R", "-s", str(workload.io_size), "-S",
            str(target_bytes(workload.target)), "-w", str(seconds), workload.target]
    lines, cpu_seconds = run_and_wait(raw, name, argv)
    try:
        # One object per target in a list; "load" counts every request over
        # the wall time, "stat" leaves out the first and sums the requests'
        # own times.
        load = json.loads("\n".join(lines))[0]["load"]
        nr_requests, iops = int(load["count"]), float(load["iops"])
    except (ValueError, KeyError, IndexError, TypeError) as error:
        raise RuntimeError(f"ioping printed no load figures ({error}): "
                           f"see {raw.path(name)}.out") from None
    if nr_requests <= 0:
        raise RuntimeError(f"ioping counted no request: see {raw.path(name)}.out")
    return {"iops": iops, "cpu_per_op": cpu_seconds / nr_requests}
