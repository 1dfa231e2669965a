"""The workloads, and running tools on each in interleaved rounds."""

import collections
import functools

from processes import say
from tool_bare_loop import run_bare_loop
from tool_fio import run_fio
from tool_ioping import ioping_can_do, run_ioping
from tool_iothrash import run_iothrash
from tool_sysbench import run_sysbench, sysbench_can_do

IO_SIZE = 4096

Workload = collections.namedtuple(
    "Workload", "name kind threads write_fraction fsync_fraction io_size target",
    defaults=(IO_SIZE, None))

# name, target kind, threads, write fraction, fsync fraction of writes
ROWS = [
    Workload("shm-read-1", "shm", 1, 0.0, 0.0),
    Workload("shm-read-2", "shm", 2, 0.0, 0.0),
    Workload("shm-read-16", "shm", 16, 0.0, 0.0),
    Workload("shm-write-1", "shm", 1, 1.0, 0.0),
    Workload("shm-write30-2", "shm", 2, 0.3, 0.0),
    Workload("loop-read-2", "loop", 2, 0.0, 0.0),
    Workload("ext4-write30-fsync10-4", "disk", 4, 0.3, 0.1),
]

# name, runner, whether it can do a workload's work (its target set): a
# tool that cannot has no figures on that row.
TOOLS = [
    ("iothrash", run_iothrash, lambda workload: True),
    ("fio", run_fio, lambda workload: True),
    ("sysbench", run_sysbench, sysbench_can_do),
    ("ioping", run_ioping, ioping_can_do),
    ("bare", run_bare_loop, lambda workload: True),
]

# The bare loop with iothrash's pieces added one by one around the same
# transfer, then iothrash itself: what each piece costs in the loop.
IN_PLACE_STEPS = [
    ("bare", run_bare_loop),
    ("bare+clock", functools.partial(run_bare_loop, pieces="clock")),
    ("bare+clock+record", functools.partial(run_bare_loop, pieces="clock-and-record")),
    ("iothrash", run_iothrash),
]


def interleave(raw, workload, tools, rounds, seconds):
    """Each tool's runs on the workload, round by round: {tool: [round 1, ...]}.

    Every round runs each tool once, one after another, so that whatever
    the machine does meanwhile falls on all of them alike; the order turns
    by one place each round, so that no tool always runs first or last.
    """
    runs = {tool: [] for tool, _ in tools}
    for round_number in range(1, rounds + 1):
        turn = (round_number - 1) % len(tools)
        for tool, runner in tools[turn:] + tools[:turn]:
            say(f"{workload.name}: round {round_number}/{rounds}: {tool}")
            runs[tool].append(runner(raw, f"{workload.name}.round{round_number}.{tool}",
                                     workload, seconds))
    return runs


def measure_rows(raw, rows, targets, rounds, seconds, peers):
    """peers: the peers that can run here; the others' columns stay empty."""
    results = []
    for row in rows:
        target = targets.get(row.kind)
        if target is None:
            say(f"{row.name}: skipped (needs root and losetup)")
            continue
        workload = row._replace(target=target)
        tools = [(name, runner) for name, runner, can_do in TOOLS
                 if (name in peers or name in ("iothrash", "bare")) and can_do(workload)]
        runs = interleave(raw, workload, tools, rounds, seconds)
        results.append({"name": row.name, "threads": row.threads, "runs": runs})
    return results


def measure_in_place(raw, targets, rounds, seconds):
    """Reading on tmpfs at 1 and at 2 threads, iothrash's pieces added in
    place: {threads: {step: [round 1, ...]}}."""
    return {threads: interleave(raw, ROWS[0]._replace(name=f"in-place-{threads}",
                                                      threads=threads, target=targets.get("shm")),
                                IN_PLACE_STEPS, rounds, seconds)
            for threads in (1, 2)}
