#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Turns the measurements of bench/run.sh into docs/BENCHMARKS.md, the plot
data and the figures of other documents:

  report.py RESULTS_DIR FIXTURE_DIR REPORT.md SERIES.dat [DOCUMENT...]

Every figure of the report comes from RESULTS_DIR. In each DOCUMENT, the
lines between a marker line "<!-- bench:NAME -->" (or the troff comment
'.\\" bench:NAME') and the next "<!-- /bench -->" ('.\\" /bench') are replaced by the region NAME that this
run writes (REGIONS below); a marker that names no region fails."""
import json
import math
import os
import re
import sys
import textwrap
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import change_bench  # noqa: E402
import query_bench  # noqa: E402
import tool_bench  # noqa: E402
from bench_common import fmt_int, fmt_x, ratio  # noqa: E402

READERS = ["ReadAll", "ReadBuffer", "ReadContentEx", "expat-floor", "expat-64k", "pugixml",
           "tinyxml2", "mxml", "libxml2-tree", "libxml2-reader"]
LIBRARY = {"ReadAll": "tavrelonix", "ReadBuffer": "tavrelonix", "ReadContentEx": "tavrelonix",
           "expat-floor": "expat", "expat-64k": "expat", "pugixml": "pugixml", "tinyxml2": "tinyxml2",
           "mxml": "mxml", "libxml2-tree": "xml2", "libxml2-reader": "xml2"}
WHAT = {
    "ReadAll": "`Tavrelonix_ReadAll`, 30-entry table (file, flock, 1024-byte reads)",
    "ReadBuffer": "`Tavrelonix_ReadBuffer` on the same bytes already in memory",
    "ReadContentEx": "`Tavrelonix_ReadContentEx` for one setting (a different job: 1 value, not 30)",
    "expat-floor": "the floor: raw expat, same I/O as the library (open, flock, 1024-byte reads), "
                   "handlers that track the path, compare it with the 30 paths (length first) "
                   "and convert the matches",
    "expat-64k": "the same handlers with 64 KiB reads",
    "pugixml": "`load_file`, `first_element_by_path`, `as_int` per setting",
    "tinyxml2": "`LoadFile`, `FirstChildElement` per path component, `QueryIntText`",
    "mxml": "`mxmlLoadFile` (opaque text), `mxmlFindPath`, `mxmlGetOpaque`, `atoi`",
    "libxml2-tree": "`xmlReadFile`, `xmlXPathEvalExpression` per setting, `xmlNodeGetContent`",
    "libxml2-reader": "`xmlReaderForFile`/`xmlTextReaderRead`, path tracked as in the floor",
}
FLOOR = "expat-floor"
MAIN = ["small", "medium", "large"]
DEVICE_FIXTURES = [("tiny", 1.15), ("small", 1.05), ("f8k", 1.00)]
DEVICE_READERS = ["ReadAll", "ReadBuffer", "ReadContentEx", "libxml2-reader"]
DEVICE_ENTRIES = [5, 30, 100]
ARCHES = [("x86-64", "callgrind"), ("armhf", "qemu-arm")]
STACK_CALLS = ["ReadAll", "ReadBuffer", "ReadContent", "ReadContentEx"]
STACK_CASES = ["short", "deep", "long", "malformed", "missing"]
CALLBACK_STACK = 1024  # what the stack test's callback uses
QUERY_STACK_STATED = {"x86-64": 7 * 1024, "armhf": 4608}  # what tavrelonix-edit.h says a query call needs


def stack_figures(stack):
    """Per target: the deepest call, the room of a minimum thread, and what
    that leaves for callbacks."""
    out = {}
    for arch, (table, room) in stack.items():
        if not table:
            continue
        deepest = max(table.values())
        out[arch] = {"deepest": deepest, "room": room, "spare": None if room is None else room - deepest}
    return out


def load_counts(path):
    counts = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                reader, fixture, entries, n = line.split()
                counts[(reader, fixture, int(entries))] = int(n)
    return counts


def load_lines(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [line.split() for line in f if line.strip()]


def load_stack(path):
    """CALL CASE BYTES lines, and "room BYTES of STACK_MIN": the table, the
    room and PTHREAD_STACK_MIN as the target's stack program saw it."""
    stack, room, stack_min = {}, None, None
    for parts in load_lines(path):
        if parts[0] == "room":
            room = int(parts[1])
            stack_min = int(parts[3])
        elif len(parts) == 3 and parts[0] != "max":
            stack[(parts[0], parts[1])] = int(parts[2])
    return stack, room, stack_min


def load(results, fixdir):
    fixtures = []
    with open(os.path.join(fixdir, "fixtures.tsv")) as f:
        for line in f:
            name, path, size, leaves = line.rstrip("\n").split("\t")
            fixtures.append((name, int(size), int(leaves)))
    variants = []
    with open(os.path.join(fixdir, "variants.tsv")) as f:
        for line in f:
            name, path, size, _ = line.rstrip("\n").split("\t")
            variants.append((name, int(size)))
    times = {}
    with open(os.path.join(results, "time.json")) as f:
        data = json.load(f)
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        reader, fixture, entries = b["run_name"].split("/")
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[b["time_unit"]]
        times[(reader, fixture, int(entries))] = b["real_time"] * scale
    instr = {"x86-64": load_counts(os.path.join(results, "instructions.txt")),
             "armhf": load_counts(os.path.join(results, "instructions-armhf.txt"))}
    stack, stack_mins = {}, []
    for arch, name in (("x86-64", "stack.txt"), ("armhf", "stack-armhf.txt")):
        table, room, least = load_stack(os.path.join(results, name))
        stack[arch] = (table, room)
        if least is not None:
            stack_mins.append(least)
    stack_min = min(stack_mins) if stack_mins else None
    lib_sizes = load_lines(os.path.join(results, "lib-sizes.txt"))
    tools = {}
    if os.path.exists(os.path.join(results, "tools.json")):
        with open(os.path.join(results, "tools.json")) as f:
            tools = json.load(f)
    if os.path.exists(os.path.join(results, "queries.json")):
        with open(os.path.join(results, "queries.json")) as f:
            tools["queries"] = json.load(f)
    rss = {}
    with open(os.path.join(results, "rss.txt")) as f:
        for line in f:
            reader, fixture, peak, before = line.split()
            rss[(reader, fixture)] = (int(peak), int(before))
    sizes = {}
    with open(os.path.join(results, "sizes.txt")) as f:
        for line in f:
            parts = line.split()
            sizes[parts[0]] = (parts[1], int(parts[2]), int(parts[3]), parts[4] if len(parts) > 4 else "")
    with open(os.path.join(results, "machine.txt")) as f:
        machine = [line.rstrip("\n") for line in f]
    io = {}
    with open(os.path.join(results, "io.txt")) as f:
        for line in f:
            name, value = line.rsplit(" ", 1)
            io[name] = float(value)
    return fixtures, variants, times, instr, stack, stack_min, rss, sizes, machine, io, lib_sizes, tools


def fmt_time(us):
    if us is None:
        return "-"
    if us >= 1000:
        return "%.2f ms" % (us / 1000)
    return "%.1f µs" % us


def kib(n):
    return "%.1f KB" % (n / 1024)


def kb(n):
    return "{:,} KB".format(n)


def short_file_costs(i, arch):
    """Instructions of ReadAll above the floor on tiny with 5 entries, and
    per further entry (100 against 5, less the floor's own difference)."""
    a5, a100 = i("ReadAll", "tiny", 5, arch), i("ReadAll", "tiny", 100, arch)
    f5, f100 = i(FLOOR, "tiny", 5, arch), i(FLOOR, "tiny", 100, arch)
    if None in (a5, a100, f5, f100):
        return None, None
    return a5 - f5, ((a100 - a5) - (f100 - f5)) / 95.0


TARGET_NAMES = {"armhf": "32-bit ARM (arm-linux-gnueabihf)", "x86-64": "x86-64 (host)"}
BUILD_FLAGS = {"Release": "Release (-O3)", "MinSizeRel": "MinSizeRel (-Os)"}


def size_table(lib_sizes):
    if not lib_sizes:
        return "Not measured in this run."
    rows = ["| Target | Build type | text | data | bss |", "|---|---|---:|---:|---:|"]
    for arch, build, text, data, bss in lib_sizes:
        rows.append("| %s | %s | %s | %s | %s |" % (TARGET_NAMES.get(arch, arch), BUILD_FLAGS.get(build, build),
                                                  text, data, bss))
    return "\n".join(rows)


def run_minutes(results):
    path = os.path.join(results, "started")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        started = int(f.read().strip())
    return max(1, round((time.time() - started) / 60))


def bullet(text):
    """A Markdown list item of text (whose line breaks are spaces), wrapped."""
    return textwrap.fill(" ".join(text.split()), 76, initial_indent="- ", subsequent_indent="  ",
                         break_on_hyphens=False)


def half_kb_up(n):
    return math.ceil(n / 512) / 2


def half_kb_down(n):
    return math.floor(n / 512) / 2


def fmt_kb(x):
    return ("%.1f" % x).rstrip("0").rstrip(".") + " KB"


def common_figures(i, rss, fixtures):
    """The figures that both the goals and the other documents state."""
    ours = rss.get(("ReadAll", "large"), (0, 0))[0]
    rss_peers = {}
    for peer in ("pugixml", "tinyxml2"):
        theirs = rss.get((peer, "large"), (0, 0))[0]
        rss_peers[peer] = (theirs, theirs / ours if ours else 0)
    return {
        # ReadAll against the floor, per target and device fixture, for each table size
        "device": {(arch, f): [ratio(i("ReadAll", f, e, arch), i(FLOOR, f, e, arch)) for e in DEVICE_ENTRIES]
                   for arch, _ in ARCHES for f, _ in DEVICE_FIXTURES},
        # ReadAll against each peer's instructions, per fixture (None: not measured)
        "peers": {peer: [ratio(i("ReadAll", n), i(peer, n)) for n, _, _ in fixtures]
                  for peer in ("mxml", "libxml2-tree", "libxml2-reader")},
        "rss_ours": ours,
        "rss_peers": rss_peers,
    }


def readme_regions(i, common, sizes, stack, lib_sizes, fixtures, stack_min):
    """The text of each marked region of the other documents."""
    regions = {}
    figs = stack_figures(stack)
    sizeof = {name: size for name, size, _ in fixtures}
    if figs:
        deepest = max(f["deepest"] for f in figs.values())
        spare = min(f["spare"] for f in figs.values() if f["spare"] is not None)
        per_arch = " and ".join("%s on %s" % (kib(f["deepest"]), a) for a, f in figs.items())
        rooms = " and ".join("%s (%s)" % (kib(f["room"]), a) for a, f in figs.items() if f["room"] is not None)
        regions["stack"] = bullet(
            "**Stack**: a call needs at most %s of the calling thread's stack, besides\n"
            "  what its callbacks use. The deepest of every call on well-formed, deep,\n"
            "  long-text and malformed documents and on a missing file, each measured\n"
            "  as the first call of a process (lazy binding included), took %s;\n"
            "  an error costs no more than a good file. A thread created with\n"
            "  `PTHREAD_STACK_MIN` (%s) has %s below its start\n"
            "  function, which leaves %s for callbacks: ask for `PTHREAD_STACK_MIN`\n"
            "  plus what the callbacks need beyond that. `tests/stack_test.cpp` runs\n"
            "  every call on such a thread with a callback that uses 1 KB; the figures\n"
            "  are in [docs/BENCHMARKS.md](docs/BENCHMARKS.md)." % (
                fmt_kb(half_kb_up(deepest)), per_arch, fmt_kb(stack_min / 1024) if stack_min else "16 KB",
                rooms, fmt_kb(half_kb_down(spare))))
        regions["stack-man"] = (
            "A call needs at most %s of the calling thread's stack, besides what the\n"
            "callbacks use (measured: %s).\n"
            "A thread created with\n"
            ".B PTHREAD_STACK_MIN\n"
            "leaves %s of it for callbacks." % (fmt_kb(half_kb_up(deepest)), per_arch, fmt_kb(half_kb_down(spare))))
        regions["stack-summary"] = bullet(
            "A call needs at most %s of stack besides its callbacks: a thread created\n"
            "  with `PTHREAD_STACK_MIN` leaves %s for them (see \"What a caller must\n"
            "  know\")." % (fmt_kb(half_kb_up(deepest)), fmt_kb(half_kb_down(spare))))

    def ratios(f, arch):
        return " / ".join(fmt_x(r) for r in common["device"][(arch, f)])

    arches = [a for a, _ in ARCHES]
    device = []
    for arch in arches:
        device.append("%s on %s B, %s on %s B and %s on %s B (%s)" % (
            ratios("tiny", arch), "{:,}".format(sizeof.get("tiny", 0)), ratios("small", arch),
            "{:,}".format(sizeof.get("small", 0)), ratios("f8k", arch), "{:,}".format(sizeof.get("f8k", 0)), arch))
    costs = []
    for arch in arches:
        fixed, per = short_file_costs(i, arch)
        if fixed is not None:
            costs.append("%s instructions a call and %.0f an entry (%s)" % (fmt_int(fixed), per, arch))
    big = []
    for arch in arches:
        big.append("%s and %s (%s)" % (fmt_x(ratio(i("ReadAll", "medium", 30, arch), i(FLOOR, "medium", 30, arch))),
                                       fmt_x(ratio(i("ReadAll", "large", 30, arch), i(FLOOR, "large", 30, arch))),
                                       arch))
    peers = []
    for peer, rs in common["peers"].items():
        worst = [r for r in rs if r is not None]
        if worst:
            peers.append("%s (at most %s)" % (peer, fmt_x(max(worst))))
    arm_reader = [ratio(i("ReadAll", f, e, "armhf"), i("libxml2-reader", f, e, "armhf"))
                  for f, _ in DEVICE_FIXTURES for e in DEVICE_ENTRIES]
    arm_reader = [r for r in arm_reader if r is not None]
    ours = common["rss_ours"]
    mem = [(peer, r, theirs, sizes.get(LIBRARY[peer], (0, 0, 0))[2])
           for peer, (theirs, r) in common["rss_peers"].items()]
    perf = [
        "On the typical device file, `Tavrelonix_ReadAll` with tables of 5, 30 and\n"
        "  100 settings costs, against the floor's instructions, " + "; ".join(device) + ".\n"
        "  What a short file still costs above the floor: " + "; ".join(costs) + ".",
        "On %s B and %s B files it costs %s the floor's instructions. On x86-64\n"
        "  it takes fewer instructions on every fixture than %s; on the armhf device\n"
        "  files at most %s of libxml2's streaming reader's." % (
            "{:,}".format(sizeof.get("medium", 0)), "{:,}".format(sizeof.get("large", 0)), ", ".join(big),
            ", ".join(peers), fmt_x(max(arm_reader)) if arm_reader else "-"),
        "Against pugixml and tinyxml2 the library's peak memory on the %s B file\n"
        "  is %s smaller (%s for the whole process against %s), and its\n"
        "  footprint is %s bytes against %s with the C++ run time." % (
            "{:,}".format(sizeof.get("large", 0)), " and ".join("%.0fx" % m[1] for m in mem), kb(ours),
            " and ".join(kb(m[2]) for m in mem), "{:,}".format(sizes.get("tavrelonix", (0, 0, 0))[2]),
            " and ".join("{:,}".format(m[3]) for m in mem)),
    ]
    perf = [bullet(p) for p in perf]
    if "stack-summary" in regions:
        perf.append(regions["stack-summary"])
    regions["performance"] = "\n".join(perf)
    regions["size"] = size_table(lib_sizes)
    return regions


MARK_START = re.compile(r"^(?:<!--|\.\\\") bench:([A-Za-z0-9_-]+)")
MARK_END = re.compile(r"^(?:<!--|\.\\\") /bench")


def rewrite_regions(path, regions):
    """Replaces the lines between each start marker and its end marker."""
    with open(path) as f:
        lines = f.read().split("\n")
    out = []
    k = 0
    while k < len(lines):
        line = lines[k]
        out.append(line)
        m = MARK_START.search(line)
        k += 1
        if not m:
            continue
        name = m.group(1)
        if name not in regions:
            sys.exit("%s: no region %s in this run" % (path, name))
        while k < len(lines) and not MARK_END.search(lines[k]):
            k += 1
        if k == len(lines):
            sys.exit("%s: region %s has no end marker" % (path, name))
        out.append(regions[name])
        out.append(lines[k])
        k += 1
    with open(path, "w") as f:
        f.write("\n".join(out))


def main():
    results, fixdir, report, series = sys.argv[1:5]
    documents = sys.argv[5:]
    fixtures, variants, times, instr, stack, stack_min, rss, sizes, machine, io, lib_sizes, tools = load(
        results, fixdir)
    sizeof = {name: size for name, size, _ in fixtures}
    lines = []
    w = lines.append

    def t(r, f, e=30):
        return times.get((r, f, e))

    def i(r, f, e=30, arch="x86-64"):
        return instr[arch].get((r, f, e))

    common = common_figures(i, rss, fixtures)
    # The goals, each with what was measured.
    goals = []
    for f, bound in (("small", 1.25), ("medium", 1.10), ("large", 1.10)):
        ri = ratio(i("ReadAll", f), i(FLOOR, f))
        rt = ratio(t("ReadAll", f), t(FLOOR, f))
        goals.append(("`Tavrelonix_ReadAll` instructions ≤ %.2fx the floor, %s" % (bound, f),
                      fmt_x(ri), ri is not None and ri <= bound))
        goals.append(("`Tavrelonix_ReadAll` wall time ≤ %.2fx the floor, %s" % (bound, f),
                      fmt_x(rt), rt is not None and rt <= bound))
    for peer, rs in common["peers"].items():
        worst_i = max(r or 9 for r in rs)
        worst_t = max(ratio(t("ReadAll", f), t(peer, f)) or 9 for f, _, _ in fixtures)
        goals.append(("faster than %s on every fixture (instructions; wall time)" % peer,
                      "ReadAll/%s at most %.2fx; %.2fx" % (peer, worst_i, worst_t),
                      worst_i < 1 and worst_t < 1))
    for arch, _ in ARCHES:
        for f, bound in DEVICE_FIXTURES:
            rs = common["device"][(arch, f)]
            goals.append(("`Tavrelonix_ReadAll` instructions ≤ %.2fx the floor, %s, 5/30/100 settings, %s" % (
                bound, f, arch), " / ".join(fmt_x(r) for r in rs),
                all(r is not None and r <= bound for r in rs)))
        worst = [ratio(i(r, f, e, arch), i("libxml2-reader", f, e, arch))
                 for r in ("ReadAll", "ReadContentEx") for f, _ in DEVICE_FIXTURES for e in DEVICE_ENTRIES]
        worst = [w for w in worst if w is not None]
        goals.append(("fewer instructions than libxml2-reader, device fixtures and table sizes, %s" % arch,
                      "at most %.2fx" % max(worst) if worst else "-", bool(worst) and max(worst) < 1))
    for arch, f in stack_figures(stack).items():
        if f["room"] is not None:
            goals.append(("every call with a 1 KB callback fits a `PTHREAD_STACK_MIN` thread, %s" % arch,
                          "%s of %s bytes used, %s with the callback" % (
                              fmt_int(f["deepest"]), fmt_int(f["room"]), fmt_int(f["deepest"] + CALLBACK_STACK)),
                          f["deepest"] + CALLBACK_STACK <= f["room"]))
    ours = common["rss_ours"]
    for peer, (theirs, r) in common["rss_peers"].items():
        goals.append(("peak RSS on large at least 10x below %s" % peer,
                      "%s vs %s: %.1fx" % (kb(ours), kb(theirs), r), r >= 10))
        fo, fp = sizes["tavrelonix"][2], sizes[LIBRARY[peer]][2]
        goals.append(("footprint smaller than %s" % peer,
                      "{:,} vs {:,} bytes".format(fo, fp), fo < fp))
    small_rss = rss.get(("ReadAll", "small"), (0, 0))[0]
    goals.append(("peak RSS on large within 64 KB of small",
                  "%s vs %s: %+d KB" % (kb(ours), kb(small_rss), ours - small_rss), ours - small_rss <= 64))
    # The tools, each against one Tavrelonix_ReadAll of the same paths; tavrelonix-get now loads
    # libtavrelonix-edit, whose cost (measured by query_bench.py) the bound of its paths allows for,
    # and reads the file twice for --list (the bound of issue 31's listing).
    loader = tools.get("queries", {}).get("loader", {})
    for label, bound, cases, extra in (("`tavrelonix-get FILE P1..PN`, N = 1, 10, 50", 1.10,
                                        [c for c in tools.get("get", []) if c["paths"] != "list"], loader),
                                       ("`tavrelonix-get --list FILE`", 3.00,
                                        [c for c in tools.get("get", []) if c["paths"] == "list"], {}),
                                       ("`tavrelonix-set FILE PATH VALUE`", 2.10, tools.get("set", []), {})):
        rs = [ratio(c["tool"][a] - extra.get(a, 0), c["table"][a]) for c in cases for a in c["tool"] if a in c["table"]]
        rs = [r for r in rs if r is not None]
        goals.append(("%s instructions ≤ %.2fx one `Tavrelonix_ReadAll`%s (small, medium; x86-64, armhf)" % (
            label, bound, ", the loading of libtavrelonix-edit set aside" if extra else ""),
            "at most %s" % fmt_x(max(rs)) if rs else "-", bool(rs) and max(rs) <= bound))
    change = {}
    if os.path.exists(os.path.join(results, "change.json")):
        with open(os.path.join(results, "change.json")) as f:
            change = json.load(f)
    goals.extend(change_bench.goals(change))
    for row in tools.get("rss", {}).get("rows", []):
        growth = row["big"] - row["small"]
        if row["command"].startswith("tavrelonix-get"):
            goals.append(("peak RSS of `%s` on %s bytes within 256 KB of 2 KB" % (row["command"], fmt_int(row["big_bytes"])),
                          "%s vs %s: %+d KB" % (kb(row["big"]), kb(row["small"]), growth), growth <= 256))
        elif row["command"].startswith("tavrelonix-set"):
            limit = 1.2 * row["big_bytes"] / 1024 + 4096
            goals.append(("peak RSS of `%s` on %s bytes at most 1.2x the file + 4 MB" % (
                row["command"], fmt_int(row["big_bytes"])), "%s of %s" % (kb(row["big"]), kb(int(limit))),
                row["big"] <= limit))

    # libtavrelonix-edit's queries, in-process, and the stack their calls need.
    queries = tools.get("queries", {})
    goals.extend(query_bench.goals(queries))
    for arch, calls in query_bench.stack_figures(queries).items():
        room = stack.get(arch, ({}, None))[1]
        stated = QUERY_STACK_STATED.get(arch)
        deepest = max(calls.values())
        if room is not None:
            goals.append(("every query call with a 1 KB callback fits a `PTHREAD_STACK_MIN` thread, and within "
                          "the %s bytes that `tavrelonix-edit.h` states, %s" % (fmt_int(stated), arch),
                          "%s of %s bytes used, %s with the callback" % (
                              fmt_int(deepest), fmt_int(room), fmt_int(deepest + CALLBACK_STACK)),
                          deepest + CALLBACK_STACK <= room and deepest <= stated))

    w("# Benchmarks")
    w("")
    w("What reading a table of 30 settings costs with this library, against raw expat and the")
    w("XML libraries a firmware team might use instead, measured side by side in one run.")
    w("Every reader does the whole job: open the file, parse it, find the 30 settings (15")
    w("integers, 15 strings, by element path) and convert the integers; each reader's values")
    w("are checked against the expected ones before anything is timed.")
    w("")
    w("Produced by `bench/run.sh` (it installs what it needs, builds with `-DTAVRELONIX_BUILD_BENCH=ON`,")
    w("generates the fixtures with `bench/make_fixtures.py` into `build/bench/fixtures`, measures, and")
    w("writes this file and `docs/benchmarks.svg`).")
    w("")
    w("## Machine")
    w("")
    for line in machine:
        w("- " + line)
    w("")
    w("Times are from x86-64, not the 32-bit ARM target; instruction counts carry over better")
    w("than times, and the typical device files are also counted on armhf, under qemu-arm. The")
    w("machine is shared, so wall times wander by 20 to 40 percent; instruction counts repeat to")
    w("a percent or so (the short files take the median of three counts).")
    w("")
    w("## Goals")
    w("")
    w("| Goal | Measured | Met |")
    w("|---|---|---|")
    for goal, measured, met in goals:
        w("| %s | %s | %s |" % (goal, measured, "yes" if met else "**no**"))
    w("")
    w("The wall-time bounds count the library's file access, which its design fixes: an exclusive")
    w("`flock` taken and released, and reads of 1024 bytes each. Here, opening and closing a file")
    w("costs %.1f µs, the `flock` pair %.1f µs and each 1 KiB read %.1f µs; on files of a few KB this" % (
        io.get("open+close", 0), io.get("flock pair", 0), io.get("read 1 KiB", 0)))
    w("is a good part of a read, and it is what separates `ReadAll` from `ReadBuffer`, and from")
    w("libxml2's reader (4 KiB reads, no lock), whose instructions are more.")
    w("")
    w("## The typical device file: 5, 30 and 100 settings")
    w("")
    w("Configuration files on a device are mostly 0.3 to 8 KB: `tiny` (%s B, 5 of the settings)," % (
        "{:,}".format(sizeof.get("tiny", 0))))
    w("`small` (%s B) and `f8k` (%s B), read with tables of 5, 30 and 100 settings (the table's" % (
        "{:,}".format(sizeof.get("small", 0)), "{:,}".format(sizeof.get("f8k", 0))))
    w("settings beyond those in the file are looked for and not found, as on a device whose file")
    w("leaves most settings at their defaults). Instructions per read, and each reader's ratio to")
    w("the floor with the same table; x86-64 counted by callgrind, armhf by qemu-arm with the")
    w("counting plugin `bench/insn_count.c` (the difference of N and 2N reads, as with callgrind).")
    w("`ReadContentEx` reads one setting whatever the table.")
    w("")
    for arch, counter in ARCHES:
        w("%s (%s):" % (arch, counter))
        w("")
        w("| Fixture | Settings | Floor instructions | " + " | ".join(DEVICE_READERS) + " |")
        w("|---|---:|---:|" + "---:|" * len(DEVICE_READERS))
        for f, _ in DEVICE_FIXTURES + [("medium", 0), ("large", 0)]:
            for e in DEVICE_ENTRIES:
                floor = i(FLOOR, f, e, arch)
                if floor is None:
                    continue
                w("| %s | %d | %s | %s |" % (f, e, fmt_int(floor), " | ".join(
                    fmt_x(ratio(i(r, f, e, arch), floor)) for r in DEVICE_READERS)))
        w("")
    w("Wall time per read on x86-64, beside the counts (the machine is shared: these wander by")
    w("20 to 40 percent):")
    w("")
    w("| Fixture | Settings | " + " | ".join([FLOOR] + DEVICE_READERS) + " |")
    w("|---|---:|" + "---:|" * (len(DEVICE_READERS) + 1))
    for f, _ in DEVICE_FIXTURES:
        for e in DEVICE_ENTRIES:
            w("| %s | %d | %s |" % (f, e, " | ".join(fmt_time(t(r, f, e)) for r in [FLOOR] + DEVICE_READERS)))
    w("")
    w("What a short file costs above the floor, in instructions per read of `tiny`: a fixed cost")
    w("per call, and a cost per entry of the table (the index of its paths, built once per call;")
    w("the difference of 100 and 5 entries, less the floor's own difference, over 95):")
    w("")
    w("| Target | ReadAll − floor, 5 entries | per further entry |")
    w("|---|---:|---:|")
    for arch, _ in ARCHES:
        fixed, per = short_file_costs(i, arch)
        w("| %s | %s | %s |" % (arch, fmt_int(fixed), "-" if per is None else "%.0f" % per))
    w("")
    w("In wall time a short file also pays two system calls that the floor does not make: an")
    w("`lseek` of the opened descriptor, which tells whether a read may wait for ever (only there")
    w("may a cancellation act), and the read of 0 bytes that ends every document.")
    w("")
    w("## Stack per call")
    w("")
    w("Bytes of stack below the caller's frame that each call used, measured by painting a")
    w("thread's stack (`bench/stack_main.cpp`; its table has a callback that does nothing), each")
    w("case in a process of its own, so that it is that process's first call (lazy binding of")
    w("expat's calls into libc and the first system-log message included): a short document, a")
    w("deep one (200 levels, texts of 1,000 characters), one with texts of 100 KB, a malformed one")
    w("(the parse error's messages) and a missing file (the open message).")
    w("")
    for arch, _ in ARCHES:
        w("%s:" % arch)
        w("")
        w("| Call | " + " | ".join(STACK_CASES) + " |")
        w("|---|" + "---:|" * len(STACK_CASES))
        for call in STACK_CALLS:
            w("| %s | %s |" % (call, " | ".join(fmt_int(stack[arch][0].get((call, c))) for c in STACK_CASES)))
        w("")
    w("| Target | deepest call | below the start function of a `PTHREAD_STACK_MIN` thread | left for callbacks |")
    w("|---|---:|---:|---:|")
    for arch, f in stack_figures(stack).items():
        w("| %s | %s | %s | %s |" % (arch, fmt_int(f["deepest"]), fmt_int(f["room"]), fmt_int(f["spare"])))
    w("")
    w("A message is formatted into a small buffer of the call's and written whole, so an error")
    w("costs no more stack than a good file. `tests/stack_test.cpp` runs every call on every kind")
    w("of document on a thread created with `PTHREAD_STACK_MIN`, with a callback that uses 1 KB.")
    w("")
    w("## Readers x fixtures (30 settings)")
    w("")
    w("Time: wall time per read, median of the repetitions. Instructions: per read, callgrind.")
    w("Ratios: to the floor (`expat-floor`) on the same fixture. Peak RSS: the reader's own")
    w("process (it loads only that reader's library) after one read, median of 5 processes.")
    w("Library: `size` text+data of the reader's shared object, in bytes; footprint adds what")
    w("that object needs beyond libc and expat.")
    w("")
    w("| Reader | Fixture | Time | Instructions | Time ratio | Instr. ratio | Peak RSS | Library | Footprint |")
    w("|---|---|---:|---:|---:|---:|---:|---:|---:|")
    for f in MAIN:
        for r in READERS:
            lib = sizes.get(LIBRARY[r])
            peak = rss.get((r, f))
            w("| %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                r, f, fmt_time(t(r, f)), fmt_int(i(r, f)), fmt_x(ratio(t(r, f), t(FLOOR, f))),
                fmt_x(ratio(i(r, f), i(FLOOR, f))), kb(peak[0]) if peak else "-",
                "{:,}".format(lib[1]) if lib else "-", "{:,}".format(lib[2]) if lib else "-"))
    w("")
    w("Fixtures: " + "; ".join("%s %s bytes, %s leaf settings" % (n, "{:,}".format(s), "{:,}".format(l))
                               for n, s, l in fixtures if n in MAIN) + ".")
    w("")
    w("## Cost against file size")
    w("")
    w("![cost per read against file size](benchmarks.svg)")
    w("")
    w("Instructions per read:")
    w("")
    w("| Reader | " + " | ".join("%s (%s B)" % (n, "{:,}".format(s)) for n, s, _ in fixtures) + " |")
    w("|---|" + "---:|" * len(fixtures))
    for r in READERS:
        w("| %s | %s |" % (r, " | ".join(fmt_int(i(r, n)) for n, _, _ in fixtures)))
    w("")
    w("Wall time per read:")
    w("")
    w("| Reader | " + " | ".join(n for n, _, _ in fixtures) + " |")
    w("|---|" + "---:|" * len(fixtures))
    for r in READERS:
        w("| %s | %s |" % (r, " | ".join(fmt_time(t(r, n)) for n, _, _ in fixtures)))
    w("")
    w("## Other shapes of document")
    w("")
    w("The medium fixture with the same 30 settings, reshaped: `medium-text` has filler strings of")
    w("some 170 characters, so that text dominates the document; `medium-tabs` is indented with")
    w("tabs, which the library must remove as control characters.")
    w("")
    w("| Reader | " + " | ".join("%s (%s B) time | instructions | instr. ratio" % (n, "{:,}".format(s))
                                for n, s in variants) + " |")
    w("|---|" + "---:|---:|---:|" * len(variants))
    for r in READERS:
        w("| %s | %s |" % (r, " | ".join("%s | %s | %s" % (fmt_time(t(r, n)), fmt_int(i(r, n)),
                                                        fmt_x(ratio(i(r, n), i(FLOOR, n))))
                                         for n, _ in variants)))
    w("")
    w("expat scans long text more slowly than libxml2 does: where text dominates, libxml2's")
    w("streaming reader can cost less than the expat floor itself, and then less than this")
    w("library, which adds its own few percent to expat.")
    w("")
    w("## Growth with the table")
    w("")
    w("Medium fixture; tables of 10, 30, 100 and 1000 entries (beyond the 30 settings, leaf")
    w("settings of the fixture taken evenly over the document).")
    w("")
    w("| Reader | Entries | Time | Instructions | Instr. ratio to floor |")
    w("|---|---:|---:|---:|---:|")
    for r in ("ReadAll", "expat-floor", "pugixml", "tinyxml2"):
        for e in (10, 30, 100, 1000):
            w("| %s | %d | %s | %s | %s |" % (r, e, fmt_time(t(r, "medium", e)), fmt_int(i(r, "medium", e)),
                                          fmt_x(ratio(i(r, "medium", e), i(FLOOR, "medium", e)))))
    w("")
    w("## Peak RSS by fixture")
    w("")
    w("| Reader | " + " | ".join(n for n, _, _ in fixtures) + " | before the read |")
    w("|---|" + "---:|" * (len(fixtures) + 1))
    for r in READERS:
        w("| %s | %s | %s |" % (r, " | ".join(kb(rss[(r, n)][0]) if (r, n) in rss else "-" for n, _, _ in fixtures),
                               kb(rss[(r, "small")][1]) if (r, "small") in rss else "-"))
    w("")
    w("`ReadBuffer` holds the whole document in memory by its nature; its process loads the file")
    w("before the read, and that is counted.")
    w("")
    w("## Library sizes")
    w("")
    w("| Library | Shared object | text+data | Footprint | Needs beyond libc and expat |")
    w("|---|---|---:|---:|---|")
    for lib, (soname, own, foot, deps) in sizes.items():
        w("| %s | %s | {:,} | {:,} | %s |".format(own, foot) % (lib, soname, deps.replace(",", ", ") or "-"))
    w("")
    w("## The readers")
    w("")
    for r in READERS:
        w("- `%s`: %s." % (r, WHAT[r]))
    w("")
    w("Notes on method:")
    w("")
    w("- Instructions are counted by `valgrind --tool=callgrind --toggle-collect=BenchLoop`, only")
    w("  inside the loop of reads; each figure is (count for 2N reads − count for N reads) / N, so")
    w("  first-call costs (lazy binding, library start-up) drop out.")
    w("- expat salts its hash tables randomly, so counts that involve it vary by a few hundred")
    w("  instructions between runs.")
    w("- expat keeps every distinct element name for the whole parse, so a parser's memory grows")
    w("  with the document's vocabulary of names, not with its size; the fixtures use a bounded")
    w("  vocabulary (100 module names, repeated in the larger files), as configuration files do.")
    w("- The fixtures are generated, never committed: 30 settings in ten sections spread from the")
    w("  start to the end of the document, the rest filler modules of four levels.")
    w("- Debian builds Google Benchmark without optimisation (it warns so); that touches only its")
    w("  bookkeeping around each read, not the reads.")
    w("- libxml2's footprint is mostly ICU's data (`libicudata`), which it always loads.")
    w("- Peak RSS of one reader moves by up to some 150 KB from one process to the next (where")
    w("  the loader and the allocator place things), so the bound of 64 KB between the small and")
    w("  the large file can fail on a run without anything having grown.")
    w("")
    w("What keeps `ReadAll` near the floor while doing everything the library promises (reset at")
    w("each element start, text cleaned of control characters and accumulated, re-applied per")
    w("piece, integers checked at element end, first match in table order): the entries' paths")
    w("are indexed once per call by their length and two of their bytes, so an element start")
    w("reads no more of its path than that and compares one chain, and a path length (or, in a")
    w("small table, a key) that no entry has is told at once; the matched entry is remembered")
    w("per open element, and an")
    w("element end restores its parent's path length instead of searching for the slash; text")
    w("is cleaned a word at a time, and not at all while no open element has an entry; of the")
    w("context only what must start at zero is cleared, not its buffers of 1 KB; a regular file")
    w("is read without a cleanup handler, since nothing in its reading can wait for ever.")
    w("")
    w("## Command-line tools")
    w("")
    if tools:
        w(tool_bench.render(tools))
    else:
        w("Not measured in this run.")
        w("")
    w("## Queries of libtavrelonix-edit")
    w("")
    if queries:
        w(query_bench.render(queries))
    else:
        w("Not measured in this run.")
        w("")
    w("## Changes: libtavrelonix-edit")
    w("")
    if change:
        w(change_bench.render(change))
    else:
        w("Not measured in this run.")
        w("")
    w("## Size of the library")
    w("")
    w("`size` of `libtavrelonix.so.1` by target and build type, in bytes; the bss is almost all")
    w("the static result buffer of `Tavrelonix_ReadContent` (1025 bytes):")
    w("")
    w(size_table(lib_sizes))
    w("")
    w("## How these were made")
    w("")
    minutes = run_minutes(results)
    w("    bench/run.sh          # as root on Debian 12: installs what it needs%s" % (
        "; this run took %d minutes" % minutes if minutes is not None else ""))
    w("")
    w("Single counts, as run.sh makes them (the difference of N and 2N reads, divided by N):")
    w("")
    w("    valgrind --tool=callgrind --toggle-collect=BenchLoop --callgrind-out-file=/dev/null \\")
    w("        build/bench/bench/tavrelonix_count --fixtures=build/bench/fixtures --repeat=ReadAll,tiny,30,200")
    w("    qemu-arm -L /usr/arm-linux-gnueabihf -E LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib \\")
    w("        -plugin build/bench/bench/libinsn_count.so -d plugin \\")
    w("        build/bench-armhf/bench/tavrelonix_count --fixtures=build/bench/fixtures --repeat=ReadAll,tiny,30,200")
    w("    build/bench/bench/tavrelonix_stack DIR CALL CASE   # one case; --room: a minimum thread's stack")
    w("")
    w("The queries of libtavrelonix-edit, alone (`--only paths`, `big` or `stack` for a part):")
    w("")
    w("    bench/query_bench.py --build build/bench --arm-build build/bench-armhf \\")
    w("        --fixtures build/bench/fixtures --out build/bench/results/queries.json --print")
    w("")
    w("The changes, alone (`--only set`, `pairs`, `many`, `memory` or `stack` for a part):")
    w("")
    w("    bench/change_bench.py --build build/bench --arm-build build/bench-armhf \\")
    w("        --fixtures build/bench/fixtures --out build/bench/results/change.json --print")
    w("")
    w("The tools, alone (`--only get`, `set` or `rss` for a part; `bench/set_bench.sh` runs the `set` part):")
    w("")
    w("    bench/tool_bench.py --build build/bench --arm-build build/bench-armhf \\")
    w("        --fixtures build/bench/fixtures --out build/bench/results/tools.json --print")
    w("")
    text = "\n".join(lines)
    with open(report, "w") as f:
        f.write(text)

    with open(series, "w") as f:
        f.write("bytes " + " ".join(READERS) + " " + " ".join(READERS) + "\n")
        for n, s, _ in fixtures:
            f.write("%d %s %s\n" % (s, " ".join(str(i(r, n) or "NaN") for r in READERS),
                                    " ".join(str(t(r, n) or "NaN") for r in READERS)))

    regions = readme_regions(i, common, sizes, stack, lib_sizes, fixtures, stack_min)
    for document in documents:
        rewrite_regions(document, regions)

if __name__ == "__main__":
    main()
