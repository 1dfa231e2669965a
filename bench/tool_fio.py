"""fio: one run of it on a workload."""

import json

from processes import run_and_wait


def run_fio(raw, name, workload, seconds):
    """IOPS and CPU per operation, from fio's JSON (kept as NAME.out)."""
    argv = ["fio", "--name=bench", f"--filename={workload.target}", "--ioengine=psync",
            "--direct=1", "--thread", f"--numjobs={workload.threads}", f"--bs={workload.io_size}",
            "--norandommap", "--time_based", f"--runtime={seconds}", "--group_reporting",
            "--output-format=json"]
    if workload.write_fraction > 0:
        argv += ["--rw=randrw", f"--rwmixwrite={round(workload.write_fraction * 100)}"]
    else:
        argv += ["--rw=randread"]
    if workload.fsync_fraction > 0:
        argv += [f"--fsync={round(1 / workload.fsync_fraction)}"]
    lines, cpu_seconds = run_and_wait(raw, name, argv)
    try:
        job = json.loads("\n".join(lines))["jobs"][0]
    except (ValueError, KeyError, IndexError) as error:
        raise RuntimeError(f"fio printed no job results ({error}): see {raw.path(name)}.out") \
            from None
    ops = job["read"]["total_ios"] + job["write"]["total_ios"]
    return {"iops": job["read"]["iops"] + job["write"]["iops"], "cpu_per_op": cpu_seconds / ops}
