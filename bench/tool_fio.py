"""fio: finding or installing it, and one run of it on a workload."""

import json
import os
import shutil
import subprocess

from processes import run_and_wait, run_checked, say


def ensure_fio():
    """Whether fio can run; as root with apt-get, installs it first."""
    if shutil.which("fio"):
        return True
    if os.geteuid() == 0 and shutil.which("apt-get"):
        say("fio is missing: installing it with apt-get")
        environment = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        # A fresh machine has no package lists yet.
        what_to_do = "install fio yourself, or run as another user to go without it"
        run_checked(["apt-get", "update", "-qq"], what_to_do, env=environment,
                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        run_checked(["apt-get", "install", "-y", "-qq", "fio"], what_to_do, env=environment,
                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if shutil.which("fio"):
            return True
        raise RuntimeError("apt-get installed fio, but no fio is in PATH: "
                           f"add its folder to PATH ({os.environ.get('PATH', '')})")
    why = "this is not root" if os.geteuid() != 0 else "apt-get is missing"
    say(f"fio is missing and {why}: the fio columns stay empty "
        "(install it with: apt-get install fio)")
    return False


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
