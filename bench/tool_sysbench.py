"""sysbench's file test: one run of it on a workload whose target is a file.

sysbench loads files of its own, which it makes with its "prepare" step in
the folder it runs in: here one file of the target's size beside the target,
on the same file system, made once and removed with the target's folder. It
cannot load a device, so a row on one has no sysbench figures.
"""

import os
import re
import stat

from processes import run_and_wait

# The folders where sysbench's file is made already.
prepared = set()


def sysbench_can_do(workload):
    return stat.S_ISREG(os.stat(workload.target).st_mode)


def common_options(workload):
    return ["--file-num=1", f"--file-total-size={os.path.getsize(workload.target)}",
            f"--file-block-size={workload.io_size}"]


def prepare(raw, folder, workload):
    if folder in prepared:
        return
    run_and_wait(raw, f"sysbench-prepare.{workload.kind}",
                 ["sysbench", "fileio"] + common_options(workload) + ["prepare"], cwd=folder)
    prepared.add(folder)


def mode_options(workload):
    """Reads, writes, or both in iothrash's proportion. sysbench takes the
    mix as reads per write and alternates to keep it, where iothrash draws
    each operation's kind; and it fsyncs the file after every N requests,
    reads included, as a request of its own, where iothrash fsyncs a drawn
    share of the writes inside the write's timed span. N is chosen so that
    fsyncs are the same share of the operations."""
    fraction = workload.write_fraction
    if fraction <= 0:
        options = ["--file-test-mode=rndrd"]
    elif fraction >= 1:
        options = ["--file-test-mode=rndwr"]
    else:
        options = ["--file-test-mode=rndrw", f"--file-rw-ratio={(1 - fraction) / fraction:.6g}"]
    fsyncs_per_operation = fraction * workload.fsync_fraction
    every = round(1 / fsyncs_per_operation) if fsyncs_per_operation > 0 else 0
    return options + [f"--file-fsync-freq={every}"]


def field(text, label, name):
    found = re.search(r"^\s*" + re.escape(label) + r"\s+([0-9.]+)", text, re.MULTILINE)
    if not found:
        raise RuntimeError(f"sysbench printed no '{label}': see {name}.out")
    return float(found[1])


def run_sysbench(raw, name, workload, seconds):
    """IOPS of reads and writes together (its fsyncs, requests of their own,
    are not counted) and CPU per such operation, from its report (kept as
    NAME.out)."""
    folder = os.path.dirname(workload.target)
    prepare(raw, folder, workload)
    argv = (["sysbench", "fileio", f"--threads={workload.threads}", f"--time={seconds}",
             "--rand-type=uniform", "--file-io-mode=sync", "--file-extra-flags=direct",
             "--file-fsync-end=off"] + common_options(workload) + mode_options(workload)
            + ["run"])
    lines, cpu_seconds = run_and_wait(raw, name, argv, cwd=folder)
    text = "\n".join(lines)
    where = raw.path(name)
    iops = field(text, "reads/s:", where) + field(text, "writes/s:", where)
    nr_operations = iops * field(text, "total time:", where)
    if nr_operations <= 0:
        raise RuntimeError(f"sysbench counted no operation: see {where}.out")
    return {"iops": iops, "cpu_per_op": cpu_seconds / nr_operations}
