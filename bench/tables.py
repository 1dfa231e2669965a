"""The report: every table, and the goals each figure is held to."""

import os
import statistics


def median_or_none(values):
    return statistics.median(values) if values else None


def summary_of(result, tool, field):
    return median_or_none([run[field] for run in result["runs"].get(tool, [])])


def round_ratios(result, tool):
    """iothrash's IOPS over the tool's, round by round: the two ran one after
    the other, so each ratio compares them under the same conditions."""
    return [mine["iops"] / theirs["iops"]
            for mine, theirs in zip(result["runs"]["iothrash"], result["runs"].get(tool, []))
            if theirs["iops"]]


def ratio_median(result, tool):
    return median_or_none(round_ratios(result, tool))


def worst_count_error(result):
    return max(abs(run["count_error"]) for run in result["runs"]["iothrash"])


def number(value, scale=1, digits=0):
    return f"{value * scale:,.{digits}f}" if value is not None else "-"


def spread(values, digits=0):
    """The median with the lowest and highest in brackets."""
    return (f"{statistics.median(values):,.{digits}f} "
            f"({min(values):,.{digits}f} to {max(values):,.{digits}f})")


def ratio_with_spread(result, tool):
    ratios = round_ratios(result, tool)
    return spread(ratios, 3) if ratios else "-"


PEERS = ("fio", "sysbench", "ioping")
TOOLS = ("iothrash",) + PEERS + ("bare",)
TOOL_TITLES = {"bare": "bare loop"}


def format_rows_table(results):
    """Three tables: the IOPS and the count check, iothrash's ratios to each
    other tool, and CPU per operation; "-" where a tool did not run."""
    titles = [TOOL_TITLES.get(tool, tool) for tool in TOOLS]
    out = ["| workload | threads | " + " | ".join(f"{title} IOPS" for title in titles)
           + " | count check |", "|---|---:|" + "---:|" * (len(TOOLS) + 1)]
    for result in results:
        out.append(f"| {result['name']} | {result['threads']} | "
                   + " | ".join(number(summary_of(result, tool, "iops")) for tool in TOOLS)
                   + f" | {worst_count_error(result):.2%} |")
    out += ["", "| workload | " + " | ".join(f"iothrash/{TOOL_TITLES.get(tool, tool)}"
                                            for tool in TOOLS[1:]) + " |",
            "|---|" + "---:|" * (len(TOOLS) - 1)]
    for result in results:
        out.append(f"| {result['name']} | "
                   + " | ".join(ratio_with_spread(result, tool) for tool in TOOLS[1:]) + " |")
    out += ["", "| workload | " + " | ".join(f"CPU µs/op {title}" for title in titles) + " |",
            "|---|" + "---:|" * len(TOOLS)]
    for result in results:
        out.append(f"| {result['name']} | "
                   + " | ".join(number(summary_of(result, tool, "cpu_per_op"), 1e6, 2)
                                for tool in TOOLS) + " |")
    return out


def format_rounds_table(results):
    out = ["| workload | tool | IOPS, round by round |", "|---|---|---|"]
    for result in results:
        for tool, runs in result["runs"].items():
            out.append(f"| {result['name']} | {tool} | "
                       + ", ".join(f"{run['iops']:,.0f}" for run in runs) + " |")
    return out


def goals(results, instructions, in_place):
    """Each goal as (description with its figure, met). Ratios are medians
    of the rounds', the lowest and highest round in brackets."""
    checks = []
    if instructions and instructions.get("iothrash"):
        per_op = instructions["iothrash"]["per_op"]
        checks.append((f"user-space instructions per operation <= 400 (1 thread, 4 KiB reads): "
                       f"{per_op:.0f}", per_op <= 400))
    for result in results:
        name = result["name"]
        for peer in PEERS:
            ratio = ratio_median(result, peer)
            if ratio is not None:
                checks.append((f"{name}: IOPS >= {peer}'s: {ratio_with_spread(result, peer)}",
                               ratio >= 1))
        to_bare = ratio_median(result, "bare")
        share = 0.95 if result["threads"] <= 2 else 0.85
        if to_bare is not None:
            checks.append((f"{name}: IOPS >= {share} x bare loop: "
                           f"{ratio_with_spread(result, 'bare')}", to_bare >= share))
        mine_cpu = summary_of(result, "iothrash", "cpu_per_op")
        for peer in PEERS:
            theirs = summary_of(result, peer, "cpu_per_op")
            if theirs:
                checks.append((f"{name}: CPU per op <= {peer}'s: {mine_cpu * 1e6:.2f} "
                               f"against {theirs * 1e6:.2f} µs", mine_cpu <= theirs))
        worst = worst_count_error(result)
        checks.append((f"{name}: reported operations match the kernel's count within 1%: "
                       f"{worst:.2%}", worst <= 0.01))
        if result["runs"].get("bare"):
            fastest_bare = max(run["iops"] for run in result["runs"]["bare"])
            checks.append((f"{name}: iothrash IOPS no more than 5% above the bare loop's best",
                           summary_of(result, "iothrash", "iops") <= 1.05 * fastest_bare))
    for threads, steps in in_place.items():
        # The clock reads are the one piece the design adds that the bare
        # loop lacks and no build can remove: iothrash is held to the bare
        # loop that reads the clock around each transfer too.
        ratios = [mine["iops"] / theirs["iops"]
                  for mine, theirs in zip(steps["iothrash"], steps["bare+clock"])]
        checks.append((f"in place, {threads} thread{'s' if threads > 1 else ''} reading: IOPS "
                       f">= 0.98 x the bare loop with the two clock reads: {spread(ratios, 3)}",
                       statistics.median(ratios) >= 0.98))
    return checks


def format_time_per_operation(in_place, costs):
    """Reading 4 KiB on tmpfs: each piece timed alone, and what it adds in
    place, round by round, to a thread's time per operation in the bare
    loop, at 1 and at 2 threads."""
    # A thread's time per operation: the threads run side by side.
    ns = {threads: {step: [threads * 1e9 / run["iops"] for run in runs]
                    for step, runs in steps.items()}
          for threads, steps in in_place.items()}

    def added(step, before):
        return [spread([later - earlier for later, earlier in zip(by_step[step], by_step[before])])
                for by_step in ns.values()]

    def whole(step):
        return [spread(by_step[step]) for by_step in ns.values()]

    lock_record_draws = costs["lock_and_unlock"] + costs["record_sample"] + costs["two_draws"]
    rows = [("the transfer (the bare loop, its own draws included)", "", whole("bare")),
            ("the two clock reads", f"{costs['two_clock_reads']:.0f}",
             added("bare+clock", "bare")),
            ("lock, record_sample, the two draws, unlock", f"{lock_record_draws:.0f}",
             added("bare+clock+record", "bare+clock")),
            ("the rest: iothrash's loop beyond those (offset, kind, its branches)", "",
             added("iothrash", "bare+clock+record")),
            ("iothrash's time per operation", "", whole("iothrash"))]
    columns = [f"{threads} thread{'s' if threads > 1 else ''}, in the loop, ns"
               for threads in ns]
    out = ["| a thread's operation, 4 KiB read on tmpfs | alone, ns | " + " | ".join(columns)
           + " |", "|---|---:|" + "---:|" * len(columns)]
    for name, alone, in_loop in rows:
        out.append(f"| {name} | {alone} | " + " | ".join(in_loop) + " |")
    out += ["", "| the pass that makes a write's data new, before each write | ns |",
            "|---|---:|",
            f"| 4 KiB | {costs['write_pass_4KiB']:.0f} |",
            f"| 1 MiB | {costs['write_pass_1MiB']:,.0f} |"]
    return out


def format_start_up(times, rounds):
    out = [f"Start-up, 256 threads, 1 MiB, /dev/shm (medians of {rounds} runs, "
           "`build/bench/start_up_time`):", "",
           "| write fraction | buffers per thread | threads created | first operation |",
           "|---:|---|---:|---:|"]
    for write_fraction, buffers in ((0.3, "2 (the write buffer filled)"), (0, "1")):
        created, first = times[write_fraction]
        out.append(f"| {write_fraction} | {buffers} | {created * 1000:.0f} ms "
                   f"| {first * 1000:.0f} ms |")
    return out


def format_take(times, rounds):
    out = ["The monitor's take of every thrasher's records, once an interval, in a run reading "
           f"4 KiB from a 1 GiB file under /tmp (medians of {rounds} runs of 50 takes, the "
           "largest of all in brackets, `build/bench/take_time`):", "",
           "| threads | wall, µs | CPU of the monitor's thread, µs | CPU per thrasher, ns |",
           "|---:|---:|---:|---:|"]
    for nr_threads, time in times.items():
        out.append(f"| {nr_threads:,} | {time['wall_median']:,.1f} ({time['wall_max']:,.0f}) "
                   f"| {time['cpu_median']:,.1f} ({time['cpu_max']:,.0f}) "
                   f"| {time['cpu_median'] * 1000 / nr_threads:,.0f} |")
    return out


def format_instructions(counts):
    if not counts:
        return ["(not measured)"]
    out = []
    for kind, mine_key, fio_key in (("reads", "iothrash", "fio"),
                                    ("writes", "iothrash_writes", "fio_writes")):
        mine = counts[mine_key]
        out.append(f"- 4 KiB {kind}, iothrash: {mine['per_op']:.0f} instructions per operation "
                   f"in the thrasher (inclusive, over {mine['nr_operations']:,} operations)")
        if fio_key in counts:
            out.append(f"- 4 KiB {kind}, fio (psync): {counts[fio_key]['per_op']:.0f} "
                       "instructions per operation (whole process, difference of "
                       "--number_ios=60000 and 20000)")
    for kind, mine_key in (("reads", "iothrash"), ("writes", "iothrash_writes")):
        mine = counts[mine_key]
        out += ["", f"| in the thrasher's loop, {kind} | instructions per operation | calls |",
                "|---|---:|---:|"]
        for name, per_op, calls in mine["callees"]:
            out.append(f"| {name} | {per_op:.1f} | {calls:,} |")
        for header, per_op in mine["inlined"]:
            out.append(f"| inlined from {header} | {per_op:.1f} | |")
        out.append(f"| the thrasher itself | {mine['rest']:.1f} | |")
    return out


def format_soak(result):
    low, high = result["resident_kib"]
    return [
        "| lines out | worst interval error | resident memory after start-up | exit status |",
        "|---:|---:|---:|---:|",
        f"| {result['lines']} of {result['wanted']} | {result['worst_interval_error'] * 1000:.1f} ms "
        f"| {low:,} to {high:,} KiB | {result['status']} |"]


def soak_goals(result):
    low, high = result["resident_kib"]
    return [("soak: every line out", result["lines"] == result["wanted"]),
            ("soak: every interval within 0.1 s of 1 s", result["worst_interval_error"] <= 0.1),
            ("soak: resident memory flat after start-up (grows by < 1 MiB)", high - low < 1024),
            ("soak: exit status 0", result["status"] == 0)]


def replace_results(path, report):
    """Puts the report between the file's two markers, the rest untouched."""
    begin, end = "<!-- results -->", "<!-- end results -->"
    text = open(path).read() if os.path.exists(path) else f"{begin}\n{end}\n"
    if begin not in text or end not in text:
        text += f"\n{begin}\n{end}\n"
    head, rest = text.split(begin, 1)
    _, tail = rest.split(end, 1)
    with open(path + ".new", "w") as out:
        out.write(head + begin + "\n" + "\n".join(report) + "\n" + end + tail)
    os.replace(path + ".new", path)
