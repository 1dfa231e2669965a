"""The programs the benchmark needs beside its own: the peers it measures
iothrash against and valgrind. Their Debian packages are listed once, as
bench_packages in scripts/debian_packages.sh, whose installer puts in what
is missing when this is root."""

import os
import shutil
import subprocess

from build import REPO
from processes import say

PACKAGE_LIST = os.path.join(REPO, "scripts", "debian_packages.sh")

# The peers, by the command each is run as (each package is named as its
# command).
PEERS = ("fio", "sysbench", "ioping")


def listed_packages():
    done = subprocess.run(["bash", "-c", 'source "$1" && echo "${bench_packages[*]}"', "bash",
                           PACKAGE_LIST], capture_output=True, text=True, check=False)
    if done.returncode != 0 or not done.stdout.split():
        raise RuntimeError(f"cannot read bench_packages from {PACKAGE_LIST}: "
                           f"{done.stderr.strip() or 'the list is empty'}")
    return done.stdout.split()


def ensure_packages():
    """The peers that can run. As root on Debian or Ubuntu, installs the
    benchmark's packages that are missing first; otherwise goes on without
    them, their columns empty."""
    missing = [package for package in listed_packages() if not shutil.which(package)]
    if missing and os.geteuid() == 0 and shutil.which("apt-get"):
        # The installer says what it installs, or what failed, on standard error.
        subprocess.run(["bash", "-c", 'source "$1" && install_missing_packages "${@:2}"',
                        "bench/run", PACKAGE_LIST] + missing, check=False)
    still_missing = [package for package in listed_packages() if not shutil.which(package)]
    if still_missing:
        why = "this is not root" if os.geteuid() != 0 else "they could not be installed"
        say(f"missing, and {why}: {', '.join(still_missing)}; their figures stay empty "
            f"(install them with: apt-get install {' '.join(still_missing)})")
    return [peer for peer in PEERS if shutil.which(peer)]
