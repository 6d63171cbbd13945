#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""libtavrelonix-edit's changes, in-process (bench/change_count.cpp), each
against one Tavrelonix_ReadAll of the same paths:

  change_bench.py --build DIR --fixtures DIR --out FILE.json
                  [--arm-build DIR] [--only set,pairs,many,memory,stack] [--runs N] [--jobs N] [--print]

--build: a Release build with the benchmark (bench/tavrelonix_change_count,
bench/tavrelonix_change_stack, bench/tavrelonix_peak_rss,
bench/libinsn_count.so); --arm-build: the same cross-built for armhf,
counted under qemu-arm with the counting plugin; --fixtures: written by
bench/make_fixtures.py. Measured:
  set     one Tvx_ChangeCommit of a set of /config/net/port (with
          TVX_CHANGE_NO_SYNC: an fsync costs waiting, not instructions)
          against one Tavrelonix_ReadAll of it, on the small and medium
          fixtures: instructions per call, x86-64 by callgrind inside the
          loop of calls, armhf by qemu-arm over the whole process, each the
          difference of N and 2N calls divided by N.
  pairs   a commit of 10 sets on a file of 21 MB against one ReadAll of the
          10 paths: instructions as above (1 and 2 calls), and wall time.
  many    a commit of 1,000 sets against one of a single set on a file of
          47 MB: wall time, median of RUNS calls (default 5), and
          instructions on x86-64.
  memory  peak RSS of a process that makes one commit on a file of 50 MB,
          against one that only parses it with expat: what a change holds
          beyond the file and expat's own.
  stack   bench/change_stack.cpp on both targets: the stack of each call.
--jobs: counts run at once (default TAVRELONIX_BENCH_JOBS, else 6).
--print writes the Markdown tables (render()) to standard output.
"""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import (QEMU, big_file, callgrind, chosen_paths, command_line, fixture_parts,  # noqa: E402
                          fmt_int, fmt_x, measure_parts, peak_rss_kb, per_call, qemu_count, ratio,
                          write_results)

SET_PATH = "/config/net/port"
FIXTURES = [("small", 20), ("medium", 4)]
PAIRS_BYTES = 21 * 1000 * 1000
MANY_BYTES = 47 * 1000 * 1000
MANY_PAIRS = 1000
MEMORY_BYTES = 50 * 1000 * 1000
BOUNDS = {"small": 1.6, "medium": 1.9, "pairs": 2.1, "many": 1.5, "memory_kb": 4096}


def callgrind_loop(cmd):
    """Instructions inside ChangeLoop."""
    return callgrind(cmd, toggle="ChangeLoop")


def keyed_file(src, dst, size, keys):
    """src's root children repeated inside <bulk> until dst has size bytes,
    with sections s0..s9 of keys leaves k0000.. spread among them; returns
    the keys' paths."""
    head, body = fixture_parts(src)
    reps = max(1, round(size / len(body)))
    sections, per = 10, keys // 10
    paths = []
    with open(dst, "w") as f:
        f.write(head)
        placed = 0
        for r in range(reps):
            while placed < sections and placed * reps // sections <= r:
                f.write("  <s%d>\n" % placed)
                for k in range(placed * per, (placed + 1) * per):
                    f.write("    <k%04d>%d</k%04d>\n" % (k, k, k))
                    paths.append("/config/s%d/k%04d" % (placed, k))
                f.write("  </s%d>\n" % placed)
                placed += 1
            f.write("<bulk>\n" + body + "</bulk>\n")
        f.write("</config>\n")
    return paths


class Bench:
    def __init__(self, args):
        self.build = args.build
        self.arm = args.arm_build
        self.fix = args.fixtures
        self.runs = args.runs
        self.count = os.path.join(self.build, "bench", "tavrelonix_change_count")
        self.stack = os.path.join(self.build, "bench", "tavrelonix_change_stack")
        self.plugin = os.path.join(self.build, "bench", "libinsn_count.so")
        self.launcher = os.path.join(self.build, "bench", "tavrelonix_peak_rss")
        self.work = tempfile.mkdtemp(prefix="change-bench.", dir=self.build)
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs)

    def copy(self, src, name):
        dst = os.path.join(self.work, name)
        shutil.copy(src, dst)
        return dst

    def counts(self, op, src, name, n, paths):
        """Futures of the instructions of one call of op on both targets,
        each on a copy of its own (commits change it)."""
        x86 = self.copy(src, name + "-x86.xml")

        futures = {"x86-64": self.pool.submit(
            per_call, lambda k: callgrind_loop([self.count, op, x86, str(k)] + paths), n)}
        if self.arm:
            arm = self.copy(src, name + "-arm.xml")
            cmd = [os.path.join(self.arm, "bench", "tavrelonix_change_count"), op, arm]
            futures["armhf"] = self.pool.submit(
                per_call, lambda k: qemu_count(self.plugin, cmd + [str(k)] + paths), n)
        return futures

    def wall_ms(self, op, path, paths):
        res = subprocess.run([self.count, "time", op, path, str(self.runs)] + paths, stdout=subprocess.PIPE,
                             check=True, text=True)
        return float(res.stdout.split()[1])

    def measure_set(self):
        cases = []
        for name, n in FIXTURES:
            src = os.path.join(self.fix, name + ".xml")
            cases.append({"fixture": name, "bytes": os.path.getsize(src),
                          "commit": self.counts("commit", src, name + "-commit", n, [SET_PATH]),
                          "readall": self.counts("readall", src, name + "-read", n, [SET_PATH])})
        for case in cases:
            for k in ("commit", "readall"):
                case[k] = {a: f.result() for a, f in case[k].items()}
        return cases

    def measure_pairs(self):
        src = os.path.join(self.work, "pairs.xml")
        big_file(os.path.join(self.fix, "large.xml"), src, PAIRS_BYTES)
        paths = chosen_paths(self.fix, "small", 10)
        case = {"bytes": os.path.getsize(src), "pairs": len(paths),
                "commit": self.counts("commit", src, "pairs-commit", 1, paths),
                "readall": self.counts("readall", src, "pairs-read", 1, paths)}
        for k in ("commit", "readall"):
            case[k] = {a: f.result() for a, f in case[k].items()}
        wall = self.copy(src, "pairs-wall.xml")
        case["wall_ms"] = {"commit": self.wall_ms("commit", wall, paths), "readall": self.wall_ms("readall", wall, paths)}
        os.unlink(src)
        return case

    def measure_many(self):
        src = os.path.join(self.work, "many.xml")
        paths = keyed_file(os.path.join(self.fix, "large.xml"), src, MANY_BYTES, MANY_PAIRS)
        listed = os.path.join(self.work, "many.paths")
        with open(listed, "w") as f:
            f.write("\n".join(paths) + "\n")
        case = {"bytes": os.path.getsize(src), "pairs": len(paths)}
        futures = {}
        for label, args in (("one", paths[:1]), ("many", ["@" + listed])):
            x86 = self.copy(src, "many-%s.xml" % label)
            futures[label] = self.pool.submit(callgrind_loop, [self.count, "commit", x86, "1"] + args)
        wall = self.copy(src, "many-wall.xml")
        case["wall_ms"] = {"one": self.wall_ms("commit", wall, paths[:1]),
                           "many": self.wall_ms("commit", wall, ["@" + listed])}
        case["instructions"] = {k: f.result() for k, f in futures.items()}
        os.unlink(src)
        return case

    def measure_memory(self):
        src = os.path.join(self.work, "memory.xml")
        paths = keyed_file(os.path.join(self.fix, "large.xml"), src, MEMORY_BYTES, 10)
        peaks = []
        for _ in range(3):
            peaks.append((peak_rss_kb(self.launcher, [self.count, "commit", src, "1", paths[0]]),
                          peak_rss_kb(self.launcher, [self.count, "expat", src])))
        commit, expat = sorted(peaks)[1]
        result = {"bytes": os.path.getsize(src), "commit_kb": commit, "expat_kb": expat}
        os.unlink(src)
        return result

    def measure_stack(self):
        out = {}
        runs = {"x86-64": [self.stack]}
        if self.arm:
            runs["armhf"] = QEMU + [os.path.join(self.arm, "bench", "tavrelonix_change_stack")]
        for arch, cmd in runs.items():
            with tempfile.TemporaryDirectory(dir=self.work) as tmp:
                res = subprocess.run(cmd + [tmp], stdout=subprocess.PIPE, check=True, text=True)
            table = {}
            for line in res.stdout.splitlines():
                parts = line.split()
                if len(parts) == 3 and parts[0] != "max":
                    table.setdefault(parts[0], {})[parts[1]] = int(parts[2])
            out[arch] = table
        return out

    def close(self):
        self.pool.shutdown()
        shutil.rmtree(self.work, ignore_errors=True)


def goals(results):
    """(goal, measured, met) rows for the report's table of goals."""
    rows = []
    for case in results.get("set", []):
        bound = BOUNDS[case["fixture"]]
        rs = [ratio(case["commit"][a], case["readall"].get(a)) for a in case["commit"]]
        rs = [r for r in rs if r is not None]
        rows.append(("`Tvx_ChangeCommit` of one set ≤ %.1fx one `Tavrelonix_ReadAll`, %s (x86-64, armhf)" % (
            bound, case["fixture"]), " / ".join(fmt_x(r) for r in rs), bool(rs) and max(rs) <= bound))
    pairs = results.get("pairs")
    if pairs:
        rs = [ratio(pairs["commit"][a], pairs["readall"].get(a)) for a in pairs["commit"]]
        rs = [r for r in rs if r is not None]
        rows.append(("a commit of 10 sets on %s bytes ≤ %.1fx one `Tavrelonix_ReadAll` (x86-64, armhf)" % (
            fmt_int(pairs["bytes"]), BOUNDS["pairs"]), " / ".join(fmt_x(r) for r in rs),
            bool(rs) and max(rs) <= BOUNDS["pairs"]))
    many = results.get("many")
    if many:
        r = ratio(many["wall_ms"]["many"], many["wall_ms"]["one"])
        rows.append(("a commit of 1,000 sets on %s bytes ≤ %.1fx the time of one set" % (
            fmt_int(many["bytes"]), BOUNDS["many"]), fmt_x(r), r is not None and r <= BOUNDS["many"]))
    memory = results.get("memory")
    if memory:
        beyond = memory["commit_kb"] - memory["expat_kb"] - memory["bytes"] // 1024
        rows.append(("peak memory of a commit on %s bytes ≤ the file + 4 MB beyond expat's own" % (
            fmt_int(memory["bytes"])), "%+d KB beyond the file and expat" % beyond,
            beyond <= BOUNDS["memory_kb"]))
    return rows


def render(results):
    """The Markdown of the changes' measurements, for the report."""
    lines = []
    w = lines.append
    cases = results.get("set", [])
    arches = [a for a in ("x86-64", "armhf") if any(a in c["commit"] for c in cases)]
    if cases:
        w("One `Tvx_ChangeCommit` of a set of `%s` (with `TVX_CHANGE_NO_SYNC`) against one" % SET_PATH)
        w("`Tavrelonix_ReadAll` of the same path, in-process (`bench/change_count.cpp`): instructions per call,")
        w("x86-64 by callgrind inside the loop of calls, armhf by qemu-arm with the plugin, the difference of")
        w("N and 2N calls divided by N. A commit is two passes of expat over the document (the plan's scan")
        w("and the read-back of the new version), where a table read is one.")
        w("")
        w("| Fixture | Bytes |" + "".join(" commit, %s | ReadAll, %s | ratio, %s |" % (a, a, a) for a in arches))
        w("|---|---:|" + "---:|---:|---:|" * len(arches))
        for c in cases:
            w("| %s | %s |" % (c["fixture"], fmt_int(c["bytes"])) + "".join(
                " %s | %s | %s |" % (fmt_int(c["commit"].get(a)), fmt_int(c["readall"].get(a)),
                                     fmt_x(ratio(c["commit"].get(a), c["readall"].get(a)))) for a in arches))
        w("")
    pairs = results.get("pairs")
    if pairs:
        w("A commit of %d sets on a file of %s bytes (the large fixture's elements repeated) against one" % (
            pairs["pairs"], fmt_int(pairs["bytes"])))
        w("`Tavrelonix_ReadAll` of the same paths:")
        w("")
        w("| | commit | ReadAll | ratio |")
        w("|---|---:|---:|---:|")
        for a in ("x86-64", "armhf"):
            if a in pairs["commit"]:
                w("| instructions, %s | %s | %s | %s |" % (a, fmt_int(pairs["commit"][a]), fmt_int(pairs["readall"].get(a)),
                                                         fmt_x(ratio(pairs["commit"][a], pairs["readall"].get(a)))))
        wm = pairs["wall_ms"]
        w("| wall time, x86-64 | %.1f ms | %.1f ms | %s |" % (wm["commit"], wm["readall"],
                                                            fmt_x(ratio(wm["commit"], wm["readall"]))))
        w("")
    many = results.get("many")
    if many:
        w("A commit of %s sets against one of a single set, on a file of %s bytes (%s leaves in ten" % (
            fmt_int(many["pairs"]), fmt_int(many["bytes"]), fmt_int(many["pairs"])))
        w("sections spread over it): every path is a node of one index, so the passes cost about the same.")
        w("")
        w("| | one set | %s sets | ratio |" % fmt_int(many["pairs"]))
        w("|---|---:|---:|---:|")
        wm, im = many["wall_ms"], many["instructions"]
        w("| wall time, x86-64 (median) | %.1f ms | %.1f ms | %s |" % (wm["one"], wm["many"],
                                                                     fmt_x(ratio(wm["many"], wm["one"]))))
        w("| instructions, x86-64 | %s | %s | %s |" % (fmt_int(im["one"]), fmt_int(im["many"]),
                                                       fmt_x(ratio(im["many"], im["one"]))))
        w("")
    memory = results.get("memory")
    if memory:
        beyond = memory["commit_kb"] - memory["expat_kb"] - memory["bytes"] // 1024
        w("Peak RSS of a process that makes one commit on a file of %s bytes (%s KB): %s KB, against" % (
            fmt_int(memory["bytes"]), fmt_int(memory["bytes"] // 1024), fmt_int(memory["commit_kb"])))
        w("%s KB for one that only parses it with expat: %+d KB beyond the file's copy and what expat" % (
            fmt_int(memory["expat_kb"]), beyond))
        w("keeps. A change of one step holds the old version once and writes the new one from it.")
        w("")
    stack = results.get("stack")
    if stack:
        calls = list(next(iter(stack.values())).keys())
        docs = list(next(iter(next(iter(stack.values())).values())).keys())
        w("Stack of each change call (`bench/change_stack.cpp`, painted thread stacks), in bytes, the most")
        w("over a short, a deep (200 levels), a long-text and a malformed document and a missing file:")
        w("")
        w("| Call | " + " | ".join(stack.keys()) + " |")
        w("|---|" + "---:|" * len(stack))
        for call in calls:
            w("| %s | %s |" % (call, " | ".join(fmt_int(max(stack[a][call].get(d, 0) for d in docs)) for a in stack)))
        w("")
    return "\n".join(lines)


def main():
    def jobs(parser):
        parser.add_argument("--jobs", type=int, default=int(os.environ.get("TAVRELONIX_BENCH_JOBS", "6")))

    args = command_line(__doc__, "set,pairs,many,memory,stack", 5, jobs)
    results = measure_parts(Bench(args), args.only)
    write_results(args, results)
    if args.print:
        print(render(results))
        for goal, measured, met in goals(results):
            print("- %s: %s (%s)" % (goal, measured, "met" if met else "not met"))


if __name__ == "__main__":
    main()
