"""One run of the bare transfer loop (bench/bare_loop.cc) on a workload,
with nothing around the transfer or with some of iothrash's pieces."""

from build import BARE_LOOP
from processes import run_and_wait


def run_bare_loop(raw, name, workload, seconds, pieces="nothing"):
    lines, cpu_seconds = run_and_wait(
        raw, name,
        [BARE_LOOP, workload.target, str(workload.threads), str(workload.write_fraction),
         str(workload.fsync_fraction), str(workload.io_size), str(seconds), pieces])
    # "operations N seconds S iops R"
    fields = lines[0].split() if lines else []
    if len(fields) != 6:
        raise RuntimeError(f"the bare loop printed no count: see {raw.path(name)}.out")
    return {"iops": float(fields[5]), "cpu_per_op": cpu_seconds / int(fields[1])}
