"""User-space instructions per operation, counted with callgrind: iothrash's
thrasher by callee, and fio's whole process. The callgrind outputs and their
annotations stay in the raw-output folder."""

import re
import shutil

from build import IOTHRASH, REPO
from processes import run_and_wait, say
from workloads import IO_SIZE

SKIP_INSTRUCTIONS = "--no-instructions skips the instruction counts"


def run_counted(raw, name, argv):
    # From the top of the tree, wherever bench/run was started: callgrind
    # names the sources by their paths from there, which the thrasher's
    # entries below are read by, and names them otherwise elsewhere.
    try:
        return run_and_wait(raw, name, argv, cwd=REPO)
    except RuntimeError as error:
        raise RuntimeError(f"{error}; {SKIP_INSTRUCTIONS}") from None


def callgrind_total(out_file):
    with open(out_file) as data:
        for line in data:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    raise RuntimeError(f"{out_file}: no instruction total; {SKIP_INSTRUCTIONS}")


def iothrash_instructions(raw, target, write_fraction):
    """The thrasher's inclusive instructions per operation, and by callee."""
    name = f"callgrind.iothrash.{write_fraction}"
    out_file = raw.path(name + ".data")
    run_counted(raw, name, ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}",
                            IOTHRASH, target, "1", str(write_fraction), "0", str(IO_SIZE), "1",
                            "3"])
    lines, _ = run_counted(raw, name + ".annotate",
                           ["callgrind_annotate", "--tree=calling", "--inclusive=yes", out_file])
    return thrasher_counts(lines, f"{raw.path(name)}.annotate.out")


def thrasher_counts(lines, annotate_file):
    """The thrasher's counts from callgrind_annotate's calling tree.

    callgrind splits the function by the source file each instruction came
    from: code inlined from a header is an entry "src/...h:thrasher(void*)"
    of its own, listing the calls made from it (the lock wrappers' calls
    sit under mutex.h). The entry with no object name is the whole
    function's inclusive count.
    """
    function = r"thrasher\(void\*\)"
    whole = next((line for line in lines
                  if re.search(r"\*\s+\S*src/load/thrasher\.cc:" + function + r"\s*$", line)),
                 None)
    if whole is None:
        raise RuntimeError(f"callgrind_annotate shows no thrasher(void*) in {annotate_file}: "
                           f"is the build's debug information there?; {SKIP_INSTRUCTIONS}")
    inclusive = int(whole.split()[0].replace(",", ""))
    callees = {}  # name: [instructions, calls]
    inlined = []
    nr_operations = 0
    section = None
    for line in lines:
        entry = re.match(r"\s*([\d,]+) \([^)]*\)\s+\*\s+src/(\S+):" + function + r"( \[|$)", line)
        if entry:
            section = {"file": entry[2], "count": int(entry[1].replace(",", "")), "calls": 0}
            if entry[2].endswith(".h"):
                inlined.append(section)
            continue
        call = re.match(r"\s*([\d,]+) \([^)]*\)\s+>\s+(.+?)\s+\(([\d,]+)x\)", line)
        if section is None or not call:
            section = None
            continue
        instructions, calls = int(call[1].replace(",", "")), int(call[3].replace(",", ""))
        callee = call[2].split(":")[-1]
        callees.setdefault(callee, [0, 0])
        callees[callee][0] += instructions
        callees[callee][1] += calls
        section["calls"] += instructions
        if callee in ("pread", "pwrite"):
            nr_operations += calls
    if nr_operations == 0:
        raise RuntimeError(f"callgrind counted no pread or pwrite in the thrasher "
                           f"(see {annotate_file}); {SKIP_INSTRUCTIONS}")
    # A header's own instructions are its entry less the calls made from it.
    inlined_own = [(section["file"], section["count"] - section["calls"]) for section in inlined]
    accounted = sum(count for count, _ in callees.values()) + sum(c for _, c in inlined_own)
    return {"per_op": inclusive / nr_operations, "nr_operations": nr_operations,
            "callees": [(callee, count / nr_operations, calls)
                        for callee, (count, calls) in sorted(callees.items(),
                                                             key=lambda item: -item[1][0])
                        if count / nr_operations >= 0.5],
            "inlined": [(header, count / nr_operations) for header, count in inlined_own
                        if count / nr_operations >= 0.5],
            "rest": (inclusive - accounted) / nr_operations}


def fio_instructions(raw, target, rw):
    """Whole-process instructions per operation: the difference of two runs."""
    totals = {}
    for nr_ios in (20000, 60000):
        name = f"callgrind.fio.{rw}.{nr_ios}"
        out_file = raw.path(name + ".data")
        run_counted(raw, name,
                    ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}", "fio",
                     "--name=cg", f"--filename={target}", "--ioengine=psync", "--direct=1",
                     "--thread", "--numjobs=1", f"--rw={rw}", f"--bs={IO_SIZE}", "--norandommap",
                     f"--number_ios={nr_ios}", "--output-format=terse"])
        totals[nr_ios] = callgrind_total(out_file)
    return {"per_op": (totals[60000] - totals[20000]) / 40000}


def measure_instructions(raw, targets, have_fio):
    if not shutil.which("valgrind"):
        say("valgrind is missing: no instruction counts (install it with: apt-get install valgrind)")
        return None
    say("counting instructions with callgrind")
    target = targets.get("shm")
    counts = {"iothrash": iothrash_instructions(raw, target, 0),
              "iothrash_writes": iothrash_instructions(raw, target, 1)}
    if have_fio:
        counts["fio"] = fio_instructions(raw, target, "randread")
        counts["fio_writes"] = fio_instructions(raw, target, "randwrite")
    return counts
