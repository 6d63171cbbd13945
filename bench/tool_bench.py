#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""tavrelonix-get with 1 and 10 paths on each benchmark fixture, against one
Tavrelonix_ReadAll of the same paths (read_paths), as whole processes.

  bench/tool_bench.py BUILD_DIR FIXTURE_DIR

BUILD_DIR holds a Release build with the tools and the benchmark
(tools/tavrelonix-get, bench/tavrelonix_read_paths); FIXTURE_DIR is written
by bench/make_fixtures.py. Prints a Markdown table: instructions of the
whole process and of main() alone (valgrind --tool=callgrind, one run each),
and the median wall time of RUNS runs (default 31), which includes starting
the process. Both programs print the same lines; that is checked first.
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time


def instructions(cmd):
    """Callgrind's totals for the whole process and for main() with what it calls."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "cg.out")
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                        "--toggle-collect=main"] + cmd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        main = whole = None
        with open(out) as f:
            for line in f:
                if line.startswith("totals:"):
                    main = int(line.split()[1])
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + cmd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        with open(out) as f:
            for line in f:
                if line.startswith("totals:"):
                    whole = int(line.split()[1])
        return whole, main


def wall_ms(cmd, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1000


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    build, fix = sys.argv[1], sys.argv[2]
    runs = int(os.environ.get("RUNS", "31"))
    tool = os.path.join(build, "tools", "tavrelonix-get")
    table = os.path.join(build, "bench", "tavrelonix_read_paths")
    with open(os.path.join(fix, "expected.tsv")) as f:
        paths = [line.split("\t")[0] for line in f if line.strip()]
    chosen = {1: paths[:1], 10: paths[::3][:10]}
    fixtures = []
    for name in ("fixtures.tsv", "variants.tsv"):
        with open(os.path.join(fix, name)) as f:
            fixtures += [line.split("\t")[:3] for line in f if line.strip()]

    print("| Fixture | Bytes | Paths | tavrelonix-get: instructions, whole (main) | "
          "one ReadAll: instructions, whole (main) | get / ReadAll (main) | "
          "tavrelonix-get: wall ms | one ReadAll: wall ms |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for name, path, size in fixtures:
        for count, ps in chosen.items():
            a = [tool, path] + ps
            b = [table, path] + ps
            out_a = subprocess.run(a, stdout=subprocess.PIPE, check=True).stdout
            out_b = subprocess.run(b, stdout=subprocess.PIPE, check=True).stdout
            if out_a != out_b:
                sys.exit("%s: the tool and the table call disagree:\n%r\n%r" % (name, out_a, out_b))
            wa, ma = instructions(a)
            wb, mb = instructions(b)
            ta, tb = wall_ms(a, runs), wall_ms(b, runs)
            print("| %s | %s | %d | %s (%s) | %s (%s) | %.1f | %.2f | %.2f |" % (
                name, format(int(size), ","), count, format(wa, ","), format(ma, ","),
                format(wb, ","), format(mb, ","), ma / mb, ta, tb))


if __name__ == "__main__":
    main()
