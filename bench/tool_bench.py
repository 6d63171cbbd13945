#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The command-line tools measured as whole processes, each against a
process that makes one Tavrelonix_ReadAll of a table with the same paths
(bench/read_paths.c, string entries, printing what tavrelonix-get prints).

  tool_bench.py --build DIR --fixtures DIR --out FILE.json
                [--arm-build DIR] [--only get,set,rss] [--runs N] [--print]

--build: a Release build with the tools and the benchmark (tools/,
bench/tavrelonix_read_paths, bench/libinsn_count.so); --arm-build: the
same cross-built for armhf, counted under qemu-arm with the counting
plugin; --fixtures: written by bench/make_fixtures.py. Measured:
  get   tavrelonix-get FILE P1..PN (N = 1, 10, 50) and --list FILE, on
        the small and medium fixtures: instructions of the whole process
        (callgrind; qemu-arm with the plugin) and median wall time of RUNS
        runs (default 31), against read_paths FILE P1..PN (for --list:
        every leaf path of the file). Both print the same text, which is
        checked first.
  set   tavrelonix-set FILE /config/net/port VALUE against read_paths FILE
        /config/net/port: instructions as above, wall time with and without
        the fsyncs (TAVRELONIX_SET_NO_FSYNC=1), the file in the build tree.
  rss   peak RSS (ru_maxrss of the process): tavrelonix-get FILE P1..P10
        and --check FILE on a generated 200 MB file and on the 2 KB one,
        tavrelonix-set on a 50 MB file and on the 2 KB one, read_paths
        beside each.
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
from bench_common import (big_file, callgrind, chosen_paths, command_line, fixture_bytes, fmt_int,  # noqa: E402
                          fmt_ratio, leaves, measure_parts, peak_rss_kb, qemu_count, resolve, wall_ms,
                          write_results)

FIXTURES = ["small", "medium"]
PATH_COUNTS = [1, 10, 50]
SET_PATH = "/config/net/port"
BIG_GET = 200 * 1000 * 1000
BIG_SET = 50 * 1000 * 1000


class Bench:
    def __init__(self, args):
        self.build = args.build
        self.arm = args.arm_build
        self.fix = args.fixtures
        self.runs = args.runs
        self.get = os.path.join(self.build, "tools", "tavrelonix-get")
        self.set = os.path.join(self.build, "tools", "tavrelonix-set")
        self.table = os.path.join(self.build, "bench", "tavrelonix_read_paths")
        self.plugin = os.path.join(self.build, "bench", "libinsn_count.so")
        self.launcher = os.path.join(self.build, "bench", "tavrelonix_peak_rss")
        self.work = tempfile.mkdtemp(prefix="tool-bench.", dir=self.build)
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2)

    def arm_cmd(self, cmd):
        """The same command with the armhf build's programs."""
        return [os.path.join(self.arm, os.path.relpath(cmd[0], self.build))] + cmd[1:]

    def counts(self, cmd, env=None, arm_cmd=None):
        """Futures of the instruction counts on both targets; arm_cmd when the
        armhf run needs arguments of its own (a file it may change)."""
        futures = {"x86-64": self.pool.submit(callgrind, cmd, env)}
        if self.arm:
            futures["armhf"] = self.pool.submit(qemu_count, self.plugin, self.arm_cmd(arm_cmd or cmd), env)
        return futures

    def measure_get(self):
        cases = []
        for name in FIXTURES:
            path = os.path.join(self.fix, name + ".xml")
            runs = [(str(n), chosen_paths(self.fix, name, n)) for n in PATH_COUNTS]
            runs.append(("list", list(dict.fromkeys(leaves(self.fix, name)))))
            for label, paths in runs:
                tool = [self.get, "--list", path] if label == "list" else [self.get, path] + paths
                table = [self.table, path] + paths
                out_tool = subprocess.run(tool, stdout=subprocess.PIPE, check=True).stdout
                out_table = subprocess.run(table, stdout=subprocess.PIPE, check=True).stdout
                if label == "list":
                    values = out_table.decode().split("\n")
                    out_table = "".join("%s=%s\n" % (p, v) for p, v in zip(paths, values)).encode()
                if out_tool != out_table:
                    sys.exit("%s, %s: the tool and the table call disagree:\n%r\n%r" % (
                        name, label, out_tool[:400], out_table[:400]))
                cases.append({"fixture": name, "bytes": fixture_bytes(self.fix, name), "paths": label,
                              "count": len(paths), "tool": self.counts(tool), "table": self.counts(table),
                              "cmds": (tool, table)})
        for case in cases:
            tool, table = case.pop("cmds")
            case["tool"], case["table"] = resolve(case["tool"]), resolve(case["table"])
            case["wall_ms"] = {"tool": wall_ms(tool, self.runs), "table": wall_ms(table, self.runs)}
        return cases

    def measure_set(self):
        """Each count on a copy of its own, so that every run changes the value."""
        cases = []
        no_sync = dict(os.environ, TAVRELONIX_SET_NO_FSYNC="1")
        for name in FIXTURES:
            copies = {}
            for use in ("x86-64", "armhf", "wall"):
                copies[use] = os.path.join(self.work, "%s-%s.xml" % (name, use))
                shutil.copy(os.path.join(self.fix, name + ".xml"), copies[use])
            table = [self.table, copies["wall"], SET_PATH]
            counts = self.counts([self.set, copies["x86-64"], SET_PATH, "8081"], no_sync,
                                 [self.set, copies["armhf"], SET_PATH, "8081"])
            cases.append({"fixture": name, "bytes": fixture_bytes(self.fix, name), "tool": counts,
                          "table": self.counts(table), "file": copies["wall"]})
        for case in cases:
            path = case.pop("file")
            case["tool"], case["table"] = resolve(case["tool"]), resolve(case["table"])

            def tool(k, path=path):
                return [self.set, path, SET_PATH, str(9000 + k % 2)]

            case["wall_ms"] = {"table": wall_ms([self.table, path, SET_PATH], self.runs),
                               "tool": wall_ms(tool, self.runs),
                               "tool_no_fsync": wall_ms(tool, self.runs, no_sync)}
        return cases

    def measure_rss(self):
        small = os.path.join(self.fix, "small.xml")
        big_get = os.path.join(self.work, "big-get.xml")
        big_set = os.path.join(self.work, "big-set.xml")
        big_file(os.path.join(self.fix, "large.xml"), big_get, BIG_GET)
        big_file(os.path.join(self.fix, "large.xml"), big_set, BIG_SET)
        paths = chosen_paths(self.fix, "small", 10)
        small_copy = os.path.join(self.work, "small-set.xml")
        shutil.copy(small, small_copy)
        rows = []
        for label, make in (
                ("tavrelonix-get FILE P1..P10", lambda f: [self.get, f] + paths),
                ("tavrelonix-get --check FILE", lambda f: [self.get, "--check", f]),
                ("read_paths FILE P1..P10", lambda f: [self.table, f] + paths)):
            rows.append({"command": label, "small": peak_rss_kb(self.launcher, make(small)),
                         "big": peak_rss_kb(self.launcher, make(big_get)), "big_bytes": os.path.getsize(big_get)})
        rows.append({"command": "tavrelonix-set FILE %s VALUE" % SET_PATH,
                     "small": peak_rss_kb(self.launcher, [self.set, small_copy, SET_PATH, "8081"]),
                     "big": peak_rss_kb(self.launcher, [self.set, big_set, SET_PATH, "8081"]),
                     "big_bytes": os.path.getsize(big_set)})
        for f in (big_get, big_set):
            os.unlink(f)
        return {"small_bytes": os.path.getsize(small), "rows": rows}

    def close(self):
        self.pool.shutdown()
        shutil.rmtree(self.work, ignore_errors=True)


def count_columns(tool, arches):
    """The header and rule of the instruction columns of a tool, per target."""
    head = "".join(" %s, %s | ReadAll, %s | %s / ReadAll, %s |" % (tool, a, a, tool, a) for a in arches)
    return head, "---:|---:|---:|" * len(arches)


def count_cells(case, arches):
    """A case's instruction columns: the tool's, ReadAll's and their ratio, per target."""
    row = ""
    for a in arches:
        t, r = case["tool"].get(a), case["table"].get(a)
        row += " %s | %s | %s |" % (fmt_int(t), fmt_int(r), fmt_ratio(t, r))
    return row


def render(results):
    """The Markdown of the tools' measurements, for the report."""
    lines = []
    w = lines.append
    arches = [a for a in ("x86-64", "armhf") if any(a in c["tool"] for c in results.get("get", []) +
                                                      results.get("set", []))]
    if results.get("get"):
        w("### tavrelonix-get")
        w("")
        w("`tavrelonix-get FILE P1..PN` and `tavrelonix-get --list FILE` against `read_paths FILE P1..PN`")
        w("(`bench/read_paths.c`), which makes one `Tavrelonix_ReadAll` of a table with the same paths")
        w("(string entries; for `--list`, every leaf path of the file) and prints the same text, which is")
        w("checked before anything is measured. Instructions of the whole process, loading and linking")
        w("included (" + ", ".join("%s: %s" % (a, "callgrind" if a == "x86-64" else "qemu-arm with the plugin")
                                   for a in arches) + "); wall time on x86-64, median of the runs, process")
        w("start included.")
        w("")
        head, rule = count_columns("get", arches)
        w("| Fixture | Bytes | Paths |" + head + " get wall | ReadAll wall |")
        w("|---|---:|---:|" + rule + "---:|---:|")
        for c in results["get"]:
            label = "--list (%d)" % c["count"] if c["paths"] == "list" else c["paths"]
            row = "| %s | %s | %s |" % (c["fixture"], fmt_int(c["bytes"]), label) + count_cells(c, arches)
            row += " %.2f ms | %.2f ms |" % (c["wall_ms"]["tool"], c["wall_ms"]["table"])
            w(row)
        w("")
    if results.get("set"):
        w("### tavrelonix-set")
        w("")
        w("`tavrelonix-set FILE %s VALUE` against `read_paths FILE %s` (one `Tavrelonix_ReadAll`)," % (
            SET_PATH, SET_PATH))
        w("instructions of the whole process as above (the tool counted with `TAVRELONIX_SET_NO_FSYNC=1`:")
        w("an fsync costs waiting, not instructions); wall times on x86-64 with the file on the disk of")
        w("the build tree, with the fsyncs and without them.")
        w("")
        head, rule = count_columns("set", arches)
        w("| Fixture | Bytes |" + head + " ReadAll wall | set wall | set wall, no fsync |")
        w("|---|---:|" + rule + "---:|---:|---:|")
        for c in results["set"]:
            row = "| %s | %s |" % (c["fixture"], fmt_int(c["bytes"])) + count_cells(c, arches)
            wm = c["wall_ms"]
            row += " %.2f ms | %.2f ms | %.2f ms |" % (wm["table"], wm["tool"], wm["tool_no_fsync"])
            w(row)
        w("")
    if results.get("rss"):
        rss = results["rss"]
        w("### Peak memory of the tools")
        w("")
        w("Peak RSS (`ru_maxrss`) of each process, on the small fixture and on a generated large file")
        w("(the large fixture's elements repeated):")
        w("")
        w("| Command | %s B | large file | large file bytes | growth |" % fmt_int(rss["small_bytes"]))
        w("|---|---:|---:|---:|---:|")
        for r in rss["rows"]:
            w("| `%s` | {:,} KB | {:,} KB | %s | {:+,} KB |".format(r["small"], r["big"], r["big"] - r["small"]) % (
                r["command"], fmt_int(r["big_bytes"])))
        w("")
    return "\n".join(lines)


def main():
    args = command_line(__doc__, "get,set,rss", 31)
    results = measure_parts(Bench(args), args.only)
    write_results(args, results)
    if args.print:
        print(render(results))


if __name__ == "__main__":
    main()
