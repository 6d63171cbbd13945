#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""libtavrelonix-edit's queries measured in-process (bench/query_count.cpp),
each against one Tavrelonix_ReadAll of the same paths (string entries), and
the stack of each query call (bench/query_stack.cpp).

  query_bench.py --build DIR --fixtures DIR --out FILE.json
                 [--arm-build DIR] [--runs N] [--print]

Measured:
  paths  Tvx_QueryFile of 1, 10 and 50 paths (those of tool_bench.py) on
         the small and medium fixtures, the query made once and run again
         (as a program that reads its settings again keeps it), and made,
         run and freed each time; instructions per read on x86-64
         (callgrind, inside BenchLoop) and armhf (qemu-arm with the
         counting plugin, the whole process), the difference of N and 2N
         reads over N.
  big    a 20 MB file (the large fixture's elements repeated): 5,000 paths
         half of them with [N] against the same 5,000 plain, the listing
         and every occurrence of one path (with and without a selector),
         against one Tavrelonix_ReadAll of the file's distinct leaf paths
         and of 10 paths; instructions of one read (x86-64), the tool's
         wall time (median of RUNS), peak RSS of the tool's processes, and
         whether each runs under an address-space limit of 16 MB.
  stack  the stack each call used, per call and document, on both targets.
  loader what loading libtavrelonix-edit costs a process (the tools now
         load it): an empty program that needs it against one that needs
         expat alone, whole processes, on both targets.
"""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import (QEMU, big_file, callgrind, chosen_paths, command_line, fmt_int, fmt_ratio,  # noqa: E402
                          peak_rss_kb, per_call, qemu_count, resolve, wall_ms, write_results)

FIXTURES = ["small", "medium"]
PATH_COUNTS = [1, 10, 50]
READS = {"small": 50, "medium": 3}
BIG = 20 * 1000 * 1000
LIMIT_KB = 16384
LEAVES = ["threshold", "interval", "mode", "label", "scale", "limit", "enable", "unit"]
ALL_PLAIN = "/config/bulk/m01/g0/threshold_0"
ALL_SELECTOR = "/config/m01[@id='1']/g0/threshold_0"
STACK_CALLS = ["paths", "all", "list", "buffer", "pipe"]
STACK_CASES = ["short", "deep", "long", "wide", "malformed", "missing"]


def counted(args, cmd):
    """Instructions of the cases of cmd per target: {arch: function(reads)}."""
    counters = {"x86-64": lambda n: callgrind(cmd(args.build, n), toggle="BenchLoop")}
    if args.arm_build:
        counters["armhf"] = lambda n: qemu_count(os.path.join(args.build, "bench", "libinsn_count.so"),
                                                 cmd(args.arm_build, n))
    return counters


def query_cmd(fixture, case, extra):
    return lambda build, n: [os.path.join(build, "bench", "tavrelonix_query_count"), fixture, case, str(n)] + extra


def measure_paths(args, pool):
    cases = []
    for name in FIXTURES:
        fixture = os.path.join(args.fixtures, name + ".xml")
        for count in PATH_COUNTS:
            paths = os.path.join(args.work, "%s-%d.txt" % (name, count))
            with open(paths, "w") as f:
                f.write("\n".join(chosen_paths(args.fixtures, name, count)) + "\n")
            case = {"fixture": name, "bytes": os.path.getsize(fixture), "paths": count, "counts": {}}
            for reader in ("readall", "query", "query-whole"):
                for arch, count_fn in counted(args, query_cmd(fixture, reader, [paths])).items():
                    case["counts"].setdefault(reader, {})[arch] = pool.submit(per_call, count_fn, READS[name])
            cases.append(case)
    return cases


def paths_5000(work):
    """5,000 leaves of the modules under /config: every other one picked by
    its module's position ([N]); and the same 5,000 plain."""
    half, plain = [], []
    for i in range(5000):
        module, nth, group, leaf = i % 100, 1 + (i // 100) % 44, i % 3, (i // 3) % 8
        tail = "g%d/%s_%d" % (group, LEAVES[leaf], leaf)
        plain.append("/config/m%02d/%s" % (module, tail))
        half.append("/config/m%02d[%d]/%s" % (module, nth, tail) if i % 2 == 0 else plain[-1])
    files = {}
    for label, paths in (("plain", plain), ("half", half)):
        files[label] = os.path.join(work, "p5000-%s.txt" % label)
        with open(files[label], "w") as f:
            f.write("\n".join(paths) + "\n")
    return files, half, plain


def distinct_leaves(path):
    import xml.parsers.expat
    parser = xml.parsers.expat.ParserCreate()
    stack, children, seen = [], [], {}

    def start(name, attrs):
        if children:
            children[-1] = True
        stack.append(name)
        children.append(False)

    def end(name):
        if not children[-1]:
            seen.setdefault("/" + "/".join(stack), 1)
        stack.pop()
        children.pop()

    parser.StartElementHandler, parser.EndElementHandler = start, end
    with open(path, "rb") as f:
        parser.ParseFile(f)
    return list(seen)


def under_limit(cmd):
    """Whether cmd runs under the address-space limit, with what it gives without it."""
    want = subprocess.run(cmd, stdout=subprocess.PIPE, check=True).stdout
    got = subprocess.run(["bash", "-c", 'ulimit -v "$0"; exec "$@"', str(LIMIT_KB)] + cmd, stdout=subprocess.PIPE)
    return got.returncode == 0 and got.stdout == want


def measure_big(args, pool):
    big = os.path.join(args.work, "big.xml")
    big_file(os.path.join(args.fixtures, "large.xml"), big, BIG)
    files, half, plain = paths_5000(args.work)
    leaves = distinct_leaves(big)
    files["leaves"] = os.path.join(args.work, "leaves.txt")
    files["ten"] = os.path.join(args.work, "ten.txt")
    with open(files["leaves"], "w") as f:
        f.write("\n".join(leaves) + "\n")
    with open(files["ten"], "w") as f:
        f.write("\n".join(chosen_paths(args.fixtures, "large", 10)) + "\n")
    count = {
        "readall_leaves": ("readall", [files["leaves"]]), "readall_10": ("readall", [files["ten"]]),
        "plain_5000": ("query", [files["plain"]]), "half_5000": ("query", [files["half"]]),
        "list": ("list", []), "all_plain": ("all", [ALL_PLAIN]), "all_selector": ("all", [ALL_SELECTOR]),
    }
    out = {"bytes": os.path.getsize(big), "leaves": len(leaves), "counts": {}}
    for label, (case, extra) in count.items():
        out["counts"][label] = pool.submit(callgrind, query_cmd(big, case, extra)(args.build, 1), toggle="BenchLoop")
    get = os.path.join(args.build, "tools", "tavrelonix-get")
    table = os.path.join(args.build, "bench", "tavrelonix_read_paths")
    ten = chosen_paths(args.fixtures, "large", 10)
    cmds = {"tool_plain_5000": [get, big] + plain, "tool_half_5000": [get, big] + half,
            "tool_list": [get, "--list", big], "tool_all_plain": [get, "--all", big, ALL_PLAIN],
            "tool_all_selector": [get, "--all", big, ALL_SELECTOR], "read_paths_10": [table, big] + ten,
            "read_paths_leaves": [table, big] + leaves}
    launcher = os.path.join(args.build, "bench", "tavrelonix_peak_rss")
    # Wall times once the counters are done, on a quieter machine.
    out["counts"] = resolve(out["counts"])
    out["wall_ms"] = {k: wall_ms(c, args.runs) for k, c in cmds.items() if k != "read_paths_leaves"}
    out["rss_kb"] = {k: peak_rss_kb(launcher, c) for k, c in cmds.items()
                     if k in ("tool_list", "tool_all_plain", "read_paths_10", "read_paths_leaves")}
    out["limit_ok"] = {k: under_limit(cmds[k]) for k in ("tool_list", "tool_all_plain", "tool_all_selector")}
    return out


def stack_runs(args):
    rows = {}
    work = tempfile.mkdtemp(dir=args.work)
    for arch, build, prefix in (("x86-64", args.build, []),
                                ("armhf", args.arm_build, QEMU)):
        if build is None:
            continue
        for call in STACK_CALLS:
            for case in STACK_CASES:
                if call in ("buffer", "pipe") and case == "missing" or call == "pipe" and case in ("deep", "long"):
                    continue
                res = subprocess.run(prefix + [os.path.join(build, "bench", "tavrelonix_query_stack"), work, call,
                                               case], stdout=subprocess.PIPE, check=True, text=True)
                rows.setdefault(arch, {})["%s %s" % (call, case)] = int(res.stdout.split()[-1])
    return rows


def measure_loader(args):
    out = {}
    for arch, build in (("x86-64", args.build), ("armhf", args.arm_build)):
        if build is None:
            continue
        counts = []
        for name in ("tavrelonix_empty", "tavrelonix_empty_edit"):
            cmd = [os.path.join(build, "bench", name)]
            counts.append(callgrind(cmd) if arch == "x86-64" else qemu_count(
                os.path.join(args.build, "bench", "libinsn_count.so"), cmd))
        out[arch] = counts[1] - counts[0]
    return out


def arches(results):
    return [a for a in ("x86-64", "armhf") if any(a in c["counts"]["query"] for c in results.get("paths", []))]


def goals(results):
    """(goal, measured, met) rows for the report's table of goals."""
    rows = []
    for arch in arches(results):
        rs = [c["counts"]["query"][arch] / c["counts"]["readall"][arch] for c in results.get("paths", [])]
        rows.append(("`Tvx_QueryFile` of 1, 10, 50 paths instructions ≤ 1.06x one `Tavrelonix_ReadAll` of "
                     "them (small, medium; in-process, %s)" % arch, "at most %.2fx" % max(rs), max(rs) <= 1.06))
    big = results.get("big")
    if big:
        c = big["counts"]
        rows.append(("5,000 paths half with `[N]` ≤ 2x the same 5,000 plain, %s B (instructions; the tool's wall "
                     "time)" % fmt_int(big["bytes"]),
                     "%s; %s" % (fmt_ratio(c["half_5000"], c["plain_5000"]),
                                 fmt_ratio(big["wall_ms"]["tool_half_5000"], big["wall_ms"]["tool_plain_5000"])),
                     c["half_5000"] <= 2 * c["plain_5000"]))
        for label, key in (("the listing", "list"), ("every occurrence of a path", "all_plain"),
                           ("every occurrence of a path with a selector", "all_selector")):
            rows.append(("%s ≤ 3x the instructions of one `Tavrelonix_ReadAll` of the file's %s distinct leaf paths"
                         % (label[0].upper() + label[1:], fmt_int(big["leaves"])),
                         "%s (%s of a `Tavrelonix_ReadAll` of 10 paths)" % (
                             fmt_ratio(c[key], c["readall_leaves"]), fmt_ratio(c[key], c["readall_10"])),
                         c[key] <= 3 * c["readall_leaves"]))
        rss = big["rss_kb"]
        for key, label in (("tool_list", "--list"), ("tool_all_plain", "--all")):
            rows.append(("peak RSS of `tavrelonix-get %s` on %s B at most 1 MB above `Tavrelonix_ReadAll`'s" % (
                label, fmt_int(big["bytes"])), "{:,} KB against {:,} KB (10 paths; {:,} KB with the {:,} leaf "
                "paths)".format(rss[key], rss["read_paths_10"], rss["read_paths_leaves"], big["leaves"]),
                rss[key] <= rss["read_paths_10"] + 1024))
        rows.append(("`--list` and `--all` of the %s B file under a %d KB address-space limit" % (
            fmt_int(big["bytes"]), LIMIT_KB), ", ".join("%s %s" % (k.replace("tool_", "").replace("_", " "),
                                                                   "works" if v else "fails")
                                                        for k, v in big["limit_ok"].items()),
            all(big["limit_ok"].values())))
    return rows


def stack_figures(results):
    """Per target: the deepest of each call."""
    out = {}
    for arch, rows in results.get("stack", {}).items():
        for key, used in rows.items():
            call = key.split()[0]
            out.setdefault(arch, {})[call] = max(used, out.get(arch, {}).get(call, 0))
    return out


def render(results):
    lines = []
    w = lines.append
    targets = arches(results)
    w("### In-process, against one table read")
    w("")
    w("`Tvx_QueryFile` of the paths that `tavrelonix-get` is measured with, against one `Tavrelonix_ReadAll` of a")
    w("table with the same paths (string entries), in one process (`bench/query_count.cpp`, which checks first")
    w("that both give the same texts): the query made once and run again, and made, run and freed each time.")
    w("Instructions per read (x86-64: callgrind inside the loop of reads; armhf: qemu-arm with the plugin, the")
    w("whole process), the difference of N and 2N reads over N.")
    w("")
    head = "".join(" ReadAll, %s | query, %s | ratio | query made each time, %s | ratio |" % (a, a, a) for a in targets)
    w("| Fixture | Paths |" + head)
    w("|---|---:|" + "---:|---:|---:|---:|---:|" * len(targets))
    for c in results.get("paths", []):
        row = "| %s | %d |" % (c["fixture"], c["paths"])
        for a in targets:
            r, q, whole = c["counts"]["readall"][a], c["counts"]["query"][a], c["counts"]["query-whole"][a]
            row += " %s | %s | %s | %s | %s |" % (fmt_int(r), fmt_int(q), fmt_ratio(q, r), fmt_int(whole),
                                                 fmt_ratio(whole, r))
        w(row)
    w("")
    big = results.get("big")
    if big:
        c, wall, rss = big["counts"], big["wall_ms"], big["rss_kb"]
        w("On a file of %s bytes (the large fixture's elements repeated; %s distinct leaf paths), one read, "
          "instructions on x86-64, and the tool's wall time (median of the runs, process start included):" % (
              fmt_int(big["bytes"]), fmt_int(big["leaves"])))
        w("")
        w("| Read | Instructions | against `ReadAll` of the leaf paths | against `ReadAll` of 10 paths | "
          "tool wall |")
        w("|---|---:|---:|---:|---:|")
        for label, key, tool in (("`Tavrelonix_ReadAll`, every distinct leaf path", "readall_leaves", None),
                                 ("`Tavrelonix_ReadAll`, 10 paths", "readall_10", "read_paths_10"),
                                 ("5,000 plain paths", "plain_5000", "tool_plain_5000"),
                                 ("the same 5,000, half of them with `[N]`", "half_5000", "tool_half_5000"),
                                 ("the listing (`--list`)", "list", "tool_list"),
                                 ("every occurrence of `%s`" % ALL_PLAIN, "all_plain", "tool_all_plain"),
                                 ("every occurrence of `%s`" % ALL_SELECTOR, "all_selector", "tool_all_selector")):
            w("| %s | %s | %s | %s | %s |" % (label, fmt_int(c[key]), fmt_ratio(c[key], c["readall_leaves"]),
                                              fmt_ratio(c[key], c["readall_10"]),
                                              "%.0f ms" % wall[tool] if tool else "-"))
        w("")
        w("`Tavrelonix_ReadAll` indexes the first 1,024 entries of a table; past them each element start looks")
        w("through the rest, which is why a table of every leaf path costs so much more than one of 10.")
        w("Peak RSS of the processes on that file: `tavrelonix-get --list` {:,} KB, `--all` {:,} KB; `read_paths`"
          .format(rss["tool_list"], rss["tool_all_plain"]))
        w("with 10 paths {:,} KB, with every leaf path {:,} KB (a 1 KB string entry each). Under an".format(
            rss["read_paths_10"], rss["read_paths_leaves"]))
        names = {"tool_list": "--list", "tool_all_plain": "--all of the plain path",
                 "tool_all_selector": "--all of the path with a selector"}
        w("address-space limit of %d KB (`ulimit -v`): %s." % (LIMIT_KB, "; ".join(
            "`%s` %s" % (names.get(k, k), "gives its whole output" if v else "fails")
            for k, v in big["limit_ok"].items())))
        w("")
    if results.get("loader"):
        w("Loading libtavrelonix-edit, which the tools now need, costs a process %s (an empty" %
          " and ".join("%s instructions on %s" % (fmt_int(n), a) for a, n in results["loader"].items()))
        w("program that needs it against one that needs expat alone, `bench/empty_main.c`); the tools' whole")
        w("processes above carry it.")
        w("")
    figures = stack_figures(results)
    if figures:
        w("Stack of each query call below the caller's frame, the deepest over short, deep (200 levels),")
        w("long-text, wide (1,000 siblings of one name), malformed documents and a missing file, each the")
        w("first call of its process (`bench/query_stack.cpp`; the callback does nothing):")
        w("")
        w("| Target | " + " | ".join(STACK_CALLS) + " |")
        w("|---|" + "---:|" * len(STACK_CALLS))
        for arch, calls in figures.items():
            w("| %s | %s |" % (arch, " | ".join(fmt_int(calls.get(k)) for k in STACK_CALLS)))
        w("")
    return "\n".join(lines)


def main():
    args = command_line(__doc__, "paths,big,stack,loader", 9)
    args.work = tempfile.mkdtemp(prefix="query-bench.", dir=args.build)
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=int(os.environ.get("TAVRELONIX_BENCH_JOBS",
                                                                                os.cpu_count() or 2)))
    results = {}
    try:
        parts = args.only.split(",")
        if "paths" in parts:
            results["paths"] = measure_paths(args, pool)
        if "big" in parts:
            results["big"] = measure_big(args, pool)
        results = resolve(results)
        if "stack" in parts:
            results["stack"] = stack_runs(args)
        if "loader" in parts:
            results["loader"] = measure_loader(args)
    finally:
        pool.shutdown()
        shutil.rmtree(args.work, ignore_errors=True)
    write_results(args, results)
    if args.print:
        print(render(results))
        for goal, measured, met in goals(results):
            print("| %s | %s | %s |" % (goal, measured, "yes" if met else "**no**"))


if __name__ == "__main__":
    main()
