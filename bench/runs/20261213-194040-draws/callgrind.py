#!/usr/bin/env python3
"""Instructions per operation in the thrasher, 1 thread, 4 KiB, reads and
writes, for each build, with bench/'s own callgrind reader.

  callgrind.py BEFORE_DIR AFTER_DIR OUTPUT_DIR"""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
# pylint: disable=wrong-import-position
import instructions
from processes import RawOutputs
from targets import Targets

before, after, folder = sys.argv[1:4]
raw = RawOutputs(folder)
targets = Targets()
out = []
try:
    shm = targets.get("shm")
    for build_name, build in (("before", before), ("after", after)):
        instructions.IOTHRASH = os.path.join(build, "iothrash")
        for write_fraction, kind in ((0, "reads"), (1, "writes")):
            sub = RawOutputs(os.path.join(folder, build_name))
            counts = instructions.iothrash_instructions(sub, shm, write_fraction)
            out.append(f"{build_name}, {kind}: {counts['per_op']:.1f} instructions per operation "
                       f"in the thrasher, over {counts['nr_operations']:,} operations")
            for name, per_op, calls in counts["callees"]:
                out.append(f"    {name}: {per_op:.1f} ({calls:,} calls)")
            for header, per_op in counts["inlined"]:
                out.append(f"    inlined from {header}: {per_op:.1f}")
            out.append(f"    the thrasher itself: {counts['rest']:.1f}")
finally:
    targets.close()
text = "\n".join(out) + "\n"
with open(raw.path("callgrind-report.txt"), "w") as report:
    report.write(text)
print(text)
