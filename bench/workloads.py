"""The workloads, and running every tool on each in interleaved rounds."""

import collections

from processes import say
from tool_bare_loop import run_bare_loop
from tool_fio import run_fio
from tool_iothrash import run_iothrash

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

TOOLS = [("iothrash", run_iothrash), ("fio", run_fio), ("bare", run_bare_loop)]


def measure_rows(raw, rows, targets, rounds, seconds, have_fio):
    """Each row's runs by tool: {"iothrash": [round 1, round 2, ...], ...}.

    Every round runs each tool once, one after another, so that whatever
    the machine does meanwhile falls on all of them alike; the order turns
    by one place each round, so that no tool always runs first or last.
    """
    tools = [tool for tool in TOOLS if have_fio or tool[0] != "fio"]
    results = []
    for row in rows:
        target = targets.get(row.kind)
        if target is None:
            say(f"{row.name}: skipped (needs root and losetup)")
            continue
        workload = row._replace(target=target)
        runs = {tool: [] for tool, _ in tools}
        for round_number in range(1, rounds + 1):
            turn = (round_number - 1) % len(tools)
            for tool, runner in tools[turn:] + tools[:turn]:
                say(f"{row.name}: round {round_number}/{rounds}: {tool}")
                runs[tool].append(runner(raw, f"{row.name}.round{round_number}.{tool}",
                                         workload, seconds))
        results.append({"name": row.name, "threads": row.threads, "runs": runs})
    return results
