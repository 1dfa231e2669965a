"""Where the measured programs are, and building them with the default preset."""

import os
import shutil
import subprocess

from processes import run_checked, say

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(REPO, "build")
IOTHRASH = os.path.join(BUILD, "iothrash")
BARE_LOOP = os.path.join(BUILD, "bench", "bare_loop")
HOT_PATH_COSTS = os.path.join(BUILD, "bench", "hot_path_costs")
START_UP_TIME = os.path.join(BUILD, "bench", "start_up_time")
TAKE_TIME = os.path.join(BUILD, "bench", "take_time")


def build():
    say("building")
    if not shutil.which("cmake"):
        raise RuntimeError("cmake is missing: install it (Debian: apt-get install cmake make g++)")
    # cmake's own messages go to standard error, above the line that says
    # which step failed.
    run_checked(["cmake", "--preset", "default"], "cmake said why above", cwd=REPO,
                stdout=subprocess.DEVNULL)
    run_checked(["cmake", "--build", "--preset", "default", "--target", "iothrash",
                 "bare_loop", "hot_path_costs", "start_up_time", "take_time", f"-j{os.cpu_count()}"],
                "the compiler said why above", cwd=REPO, stdout=subprocess.DEVNULL)
