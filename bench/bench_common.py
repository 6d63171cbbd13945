# SPDX-License-Identifier: MIT
"""What the benchmark's scripts (tool_bench.py, query_bench.py,
change_bench.py) share: instructions of a process (callgrind on the host,
qemu-arm with the counting plugin for armhf), its wall time and peak RSS,
the fixtures' paths and files made bigger from them, the figures' formats,
and the command line with its results."""
import argparse
import json
import os
import statistics
import subprocess
import tempfile
import time

QEMU = ["qemu-arm", "-L", "/usr/arm-linux-gnueabihf", "-E", "LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib"]


def callgrind(cmd, env=None, toggle=None):
    """Instructions of cmd under callgrind: of the whole process, loading and
    linking included, or with toggle those inside that function alone."""
    if toggle is None:
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "cg.out")
            subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + cmd, env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            with open(out) as f:
                for line in f:
                    if line.startswith("totals:") or line.startswith("summary:"):
                        return int(line.split()[1])
        raise RuntimeError("no totals from callgrind: %s" % cmd)
    res = subprocess.run(["valgrind", "--tool=callgrind", "--toggle-collect=" + toggle,
                          "--callgrind-out-file=/dev/null"] + cmd, env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    for line in res.stderr.splitlines():
        if "Collected :" in line and res.returncode == 0:
            return int(line.split("Collected :")[1])
    raise RuntimeError("no count from callgrind: %s\n%s" % (cmd, res.stderr[-2000:]))


def qemu_count(plugin, cmd, env=None):
    """Instructions of the whole process under qemu-arm."""
    res = subprocess.run(QEMU + ["-plugin", plugin, "-d", "plugin"] + cmd, env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True, text=True)
    for line in res.stderr.splitlines():
        if line.startswith("insns: "):
            return int(line.split()[1])
    raise RuntimeError("no count from qemu-arm: %s" % cmd)


def per_call(count, n):
    """What one call costs: (the count of 2N calls - that of N) / N, so that
    start-up and first-call costs drop out; count is a function of N, run
    for N first (a change's runs change their file)."""
    once = count(n)
    return (count(2 * n) - once) // n


def wall_ms(cmd, runs, env=None):
    """Median wall time; cmd may be a function of the run's number."""
    times = []
    for k in range(runs):
        start = time.perf_counter()
        subprocess.run(cmd(k) if callable(cmd) else cmd, env=env, stdout=subprocess.DEVNULL, check=True)
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1000


def peak_rss_kb(launcher, cmd):
    """ru_maxrss of the process, started from a program small enough not to
    count (a child's figure includes its parent's memory up to the exec)."""
    res = subprocess.run([launcher] + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if res.returncode != 0:
        raise RuntimeError("%s exited with %d: %s" % (cmd, res.returncode, res.stderr))
    return int(res.stderr.split("peak_kb ")[-1])


def resolve(value):
    """value with every future in it (in dicts and lists) replaced by its result."""
    if isinstance(value, dict):
        return {k: resolve(v) for k, v in value.items()}
    if isinstance(value, list):
        return [resolve(v) for v in value]
    return value.result() if hasattr(value, "result") else value


# ---- The fixtures (bench/make_fixtures.py) ----

def leaves(fix, name):
    with open(os.path.join(fix, name + ".leaves.tsv")) as f:
        return [line.split("\t")[0] for line in f if line.strip()]


def fixture_bytes(fix, name):
    return os.path.getsize(os.path.join(fix, name + ".xml"))


def chosen_paths(fix, name, count):
    """The paths the tools and the queries are measured with. 1: the first
    setting; 10: every third of the 30; more: spread evenly over the file's
    leaves."""
    with open(os.path.join(fix, "expected.tsv")) as f:
        targets = [line.split("\t")[0] for line in f if line.strip()]
    if count == 1:
        return targets[:1]
    if count <= 10:
        return targets[::3][:count]
    all_leaves = list(dict.fromkeys(leaves(fix, name)))
    return [all_leaves[k * len(all_leaves) // count] for k in range(count)]


def fixture_parts(src):
    """A fixture's text up to its root's start tag and that line's end, and
    the root's children."""
    with open(src) as f:
        text = f.read()
    head_end = text.index("\n", text.index("<config")) + 1
    tail = text.rindex("</config>")
    return text[:head_end], text[head_end:tail]


def big_file(src, dst, size):
    """src with its root's children repeated inside <bulk> until dst has size
    bytes: the elements of src still occur once each at their own paths."""
    head, body = fixture_parts(src)
    with open(dst, "w") as f:
        f.write(head + body + "<bulk>\n")
        written = len(head) + len(body)
        while written < size:
            f.write(body)
            written += len(body)
        f.write("</bulk>\n</config>\n")


# ---- Figures ----

def fmt_int(n):
    return "-" if n is None else "{:,}".format(n)


def ratio(a, b):
    return None if a is None or not b else a / b


def fmt_x(r):
    """A ratio as the report prints it."""
    return "-" if r is None else "%.2fx" % r


def fmt_ratio(a, b):
    return fmt_x(ratio(a, b))


# ---- The command line ----

def command_line(doc, only, runs, extra=None):
    """The options every script takes: --build, --arm-build, --fixtures,
    --out, --only (default only), --runs (default RUNS in the environment,
    else runs) and --print; extra(parser) adds a script's own."""
    parser = argparse.ArgumentParser(description=doc.split("\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--arm-build")
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--out")
    parser.add_argument("--only", default=only)
    parser.add_argument("--runs", type=int, default=int(os.environ.get("RUNS", str(runs))))
    parser.add_argument("--print", action="store_true")
    if extra is not None:
        extra(parser)
    return parser.parse_args()


def measure_parts(bench, parts):
    """Each part of --only, by the bench's measure_PART(); the bench closed after."""
    results = {}
    try:
        for part in parts.split(","):
            results[part] = getattr(bench, "measure_" + part)()
    finally:
        bench.close()
    return results


def write_results(args, results):
    """The results as JSON into --out, when given."""
    if args.out:
        with open(args.out, "w") as f:
            json.dump(results, f, indent=1)
