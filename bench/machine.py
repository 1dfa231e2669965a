"""What the run ran on, kept as machine.txt in the raw-output folder and
summed up in three lines of the report."""

import os
import platform
import shutil
import subprocess
import sys
import time

from build import REPO


def output_of(argv):
    if not shutil.which(argv[0]):
        return f"({argv[0]} not installed)"
    done = subprocess.run(argv, capture_output=True, text=True)
    return (done.stdout + done.stderr).strip()


def read_or_say(path):
    try:
        with open(path) as text:
            return text.read().strip()
    except OSError as error:
        return f"({path}: {error.strerror})"


def cpu_model():
    for line in read_or_say("/proc/cpuinfo").splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return "unknown"


def lscpu_without_vulnerabilities():
    """lscpu, less its list of CPU flaws and mitigations: the kernel's, which
    /sys/devices/system/cpu/vulnerabilities holds whenever it is wanted."""
    return "\n".join(line for line in output_of(["lscpu"]).splitlines()
                     if not line.startswith("Vulnerability"))


def describe_machine(raw):
    """Writes machine.txt; returns the report's lines about the machine."""
    commit = output_of(["git", "-C", REPO, "rev-parse", "--short", "HEAD"])
    changed = output_of(["git", "-C", REPO, "status", "--short", "--untracked-files=no"])
    fio = output_of(["fio", "--version"])
    sysbench = output_of(["sysbench", "--version"])
    ioping = output_of(["ioping", "-v"])
    sections = [
        ("command", " ".join(sys.argv)),
        ("started", time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime())),
        ("uname -a", output_of(["uname", "-a"])),
        ("lscpu", lscpu_without_vulnerabilities()),
        ("/proc/loadavg at the start", read_or_say("/proc/loadavg")),
        ("clock source",
         read_or_say("/sys/devices/system/clocksource/clocksource0/current_clocksource")),
        ("free -m", output_of(["free", "-m"])),
        ("fio --version", fio),
        ("sysbench --version", sysbench),
        ("ioping -v", ioping),
        ("c++ --version", output_of(["c++", "--version"])),
        ("git commit", commit),
        ("git status (tracked files changed since the commit)", changed or "(none)"),
    ]
    with open(raw.path("machine.txt"), "w") as out:
        for title, text in sections:
            out.write(f"== {title}\n{text}\n\n")
    dirty = " with changes not committed" if changed else ""
    return [f"- machine: {os.cpu_count()} CPUs (nproc), {cpu_model()}, "
            f"kernel {platform.release()}",
            f"- peers: {fio}, {sysbench}, {ioping}; iothrash at commit {commit}{dirty}",
            f"- run: {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}"]
