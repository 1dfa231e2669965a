"""User-space instructions per operation, counted with callgrind: iothrash's
thrasher by callee, and fio's whole process. The callgrind outputs and their
annotations stay in the raw-output folder."""

import re
import shutil

from build import IOTHRASH
from processes import run_and_wait, say
from workloads import IO_SIZE

SKIP_INSTRUCTIONS = "--no-instructions skips the instruction counts"


def run_counted(raw, name, argv):
    try:
        return run_and_wait(raw, name, argv)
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
    # callgrind splits the function by the source file each instruction came
    # from: code inlined from a header is an entry "header:thrasher(void*)" of
    # its own. The entry without an object name is the whole function's
    # inclusive count; the one with it lists the calls.
    function = r"thrasher\(void\*\)"
    whole = next((line for line in lines
                  if re.search(r"\*\s+\S*src/load/thrasher\.cc:" + function + r"\s*$", line)),
                 None)
    start = next((i for i, line in enumerate(lines)
                  if re.search(r"\*\s+\S+:" + function + r" \[" + re.escape(IOTHRASH), line)),
                 None)
    if start is None:
        raise RuntimeError(f"callgrind_annotate shows no thrasher(void*) of {IOTHRASH}: "
                           f"is the build's debug information there?; {SKIP_INSTRUCTIONS}")
    inclusive = int((whole or lines[start]).split()[0].replace(",", ""))
    inlined = []
    for line in lines:
        match = re.match(r"\s*([\d,]+) \([^)]*\)\s+\*\s+src/load/(\S+\.h):" + function + r"\s*$",
                         line)
        if match and whole:
            inlined.append((match[2], int(match[1].replace(",", ""))))
    callees = []
    nr_operations = 0
    for line in lines[start + 1:]:
        match = re.match(r"\s*([\d,]+) \([^)]*\)\s+>\s+(.+?)\s+\(([\d,]+)x\)", line)
        if not match:
            break
        instructions, where = int(match[1].replace(",", "")), match[2]
        calls = int(match[3].replace(",", ""))
        callee = where.split(":")[-1]
        callees.append((callee, instructions, calls))
        if callee in ("pread", "pwrite"):
            nr_operations += calls
    if nr_operations == 0:
        raise RuntimeError(f"callgrind counted no pread or pwrite in the thrasher "
                           f"(see {raw.path(name)}.annotate.out); {SKIP_INSTRUCTIONS}")
    accounted = sum(count for _, count, _ in callees) + sum(count for _, count in inlined)
    return {"per_op": inclusive / nr_operations, "nr_operations": nr_operations,
            "callees": [(callee, count / nr_operations, calls) for callee, count, calls in callees
                        if count / nr_operations >= 0.5],
            "inlined": [(header, count / nr_operations) for header, count in inlined],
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
