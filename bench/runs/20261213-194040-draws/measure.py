#!/usr/bin/env python3
"""The draws before and after they were stepped inline: the lock, record and
draws added in place to the bare loop, and iothrash itself, at 1 and 2
threads reading 4 KiB on tmpfs, both builds in the same interleaved rounds;
then each build's hot_path_costs, alternately. Uses bench/'s own runners.

  measure.py BEFORE_DIR AFTER_DIR OUTPUT_DIR [rounds] [seconds]

BEFORE_DIR and AFTER_DIR hold iothrash, bare_loop and hot_path_costs of each
build."""
import functools
import json
import os
import statistics
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
# pylint: disable=wrong-import-position
import tool_bare_loop
import tool_iothrash
from processes import RawOutputs, run_and_wait
from targets import Targets
from workloads import ROWS, interleave

before, after, folder = sys.argv[1:4]
rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 7
seconds = int(sys.argv[5]) if len(sys.argv) > 5 else 5
raw = RawOutputs(folder)


def bare(build, pieces, raw_, name, workload, secs):
    tool_bare_loop.BARE_LOOP = os.path.join(build, "bare_loop")
    return tool_bare_loop.run_bare_loop(raw_, name, workload, secs, pieces=pieces)


def iothrash(build, raw_, name, workload, secs):
    tool_iothrash.IOTHRASH = os.path.join(build, "iothrash")
    return tool_iothrash.run_iothrash(raw_, name, workload, secs)


STEPS = [
    ("bare", functools.partial(bare, before, "nothing")),
    ("bare+clock", functools.partial(bare, before, "clock")),
    ("bare+clock+record.before", functools.partial(bare, before, "clock-and-record")),
    ("bare+clock+record.after", functools.partial(bare, after, "clock-and-record")),
    ("iothrash.before", functools.partial(iothrash, before)),
    ("iothrash.after", functools.partial(iothrash, after)),
]

targets = Targets()
results = {}
try:
    shm = targets.get("shm")
    for threads in (1, 2):
        results[threads] = interleave(
            raw, ROWS[0]._replace(name=f"draws-{threads}", threads=threads, target=shm),
            STEPS, rounds, seconds)
finally:
    targets.close()

costs = {"before": [], "after": []}
for round_number in range(1, 6):
    for build_name, build in (("before", before), ("after", after)):
        lines, _ = run_and_wait(raw, f"hot_path_costs.{build_name}.round{round_number}",
                                [os.path.join(build, "hot_path_costs")])
        costs[build_name].append({k: float(v) for k, v in (line.split() for line in lines)})

with open(raw.path("results.json"), "w") as out:
    json.dump({"in_place": results, "hot_path_costs": costs}, out, indent=1)


def spread(values, digits=0):
    return (f"{statistics.median(values):,.{digits}f} "
            f"({min(values):,.{digits}f} to {max(values):,.{digits}f})")


report = [f"{rounds} interleaved rounds of {seconds} s, 4 KiB reads on tmpfs; ns per "
          "operation of a thread, median of the rounds (lowest to highest)", ""]
report += ["| | 1 thread | 2 threads |", "|---|---:|---:|"]
ns = {t: {step: [t * 1e9 / run["iops"] for run in runs] for step, runs in steps.items()}
      for t, steps in results.items()}


def row(title, values_of):
    report.append(f"| {title} | " + " | ".join(spread(values_of(ns[t])) for t in (1, 2)) + " |")


def diff(a, b):
    return lambda by: [x - y for x, y in zip(by[a], by[b])]


row("the bare loop", lambda by: by["bare"])
row("the two clock reads, added", diff("bare+clock", "bare"))
row("lock, record, two draws, unlock, added: erand48", diff("bare+clock+record.before",
                                                              "bare+clock"))
row("lock, record, two draws, unlock, added: inline", diff("bare+clock+record.after",
                                                             "bare+clock"))
row("iothrash with erand48", lambda by: by["iothrash.before"])
row("iothrash inline", lambda by: by["iothrash.after"])
row("iothrash, erand48 less inline, round by round", diff("iothrash.before", "iothrash.after"))
for build_name in ("before", "after"):
    ratios = {t: [results[t]["iothrash." + build_name][i]["iops"]
                  / results[t]["bare+clock"][i]["iops"] for i in range(rounds)] for t in (1, 2)}
    report.append(f"| iothrash / (bare loop + clock reads), {build_name} | "
                  + " | ".join(spread(ratios[t], 3) for t in (1, 2)) + " |")
report += ["", "| hot_path_costs, ns (median of 5 runs, lowest to highest) | erand48 | inline |",
           "|---|---:|---:|"]
for piece in costs["before"][0]:
    report.append(f"| {piece} | " + " | ".join(
        spread([run[piece] for run in costs[b]], 1) for b in ("before", "after")) + " |")
text = "\n".join(report) + "\n"
with open(raw.path("report.md"), "w") as out:
    out.write(text)
print(text)
