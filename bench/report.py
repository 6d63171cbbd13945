#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Turns the measurements of bench/run.sh into docs/BENCHMARKS.md and the
plot data: report.py RESULTS_DIR FIXTURE_DIR REPORT.md SERIES.dat

Everything from the heading "## Command-line tools" on in the report that
is there already is kept as it stands: other sections are written by hand."""
import json
import os
import sys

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
KEPT_FROM = "## Command-line tools"
DEVICE_FIXTURES = [("tiny", 1.15), ("small", 1.05), ("f8k", 1.00)]
DEVICE_READERS = ["ReadAll", "ReadBuffer", "ReadContentEx", "libxml2-reader"]
DEVICE_ENTRIES = [5, 30, 100]
ARCHES = [("x86-64", "callgrind"), ("armhf", "qemu-arm")]
STACK_CALLS = ["ReadAll", "ReadBuffer", "ReadContent", "ReadContentEx"]
STACK_CASES = ["short", "deep", "malformed", "missing"]


def load_counts(path):
    counts = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                reader, fixture, entries, n = line.split()
                counts[(reader, fixture, int(entries))] = int(n)
    return counts


def load_stack(path):
    stack = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                call, case, n = line.split()
                stack[(call, case)] = int(n)
    return stack


def kept_tail(report):
    """The hand-written sections at the end of the report as it is now."""
    if not os.path.exists(report):
        return ""
    with open(report) as f:
        text = f.read()
    at = text.find("\n" + KEPT_FROM + "\n")
    if at < 0:
        return "" if not text.startswith(KEPT_FROM + "\n") else text
    return text[at + 1:]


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
    stack = {"x86-64": load_stack(os.path.join(results, "stack.txt")),
             "armhf": load_stack(os.path.join(results, "stack-armhf.txt"))}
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
    return data, fixtures, variants, times, instr, stack, rss, sizes, machine, io


def fmt_time(us):
    if us is None:
        return "-"
    if us >= 1000:
        return "%.2f ms" % (us / 1000)
    return "%.1f µs" % us


def fmt_int(n):
    return "-" if n is None else "{:,}".format(n)


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def fmt_ratio(r):
    return "-" if r is None else "%.2fx" % r


def kb(n):
    return "{:,} KB".format(n)


def main():
    results, fixdir, report, series = sys.argv[1:5]
    data, fixtures, variants, times, instr, stack, rss, sizes, machine, io = load(results, fixdir)
    tail = kept_tail(report)
    sizeof = {name: size for name, size, _ in fixtures}
    leaves = {name: n for name, _, n in fixtures}
    lines = []
    w = lines.append

    def t(r, f, e=30):
        return times.get((r, f, e))

    def i(r, f, e=30, arch="x86-64"):
        return instr[arch].get((r, f, e))

    # The goals, each with what was measured.
    goals = []
    for f, bound in (("small", 1.25), ("medium", 1.10), ("large", 1.10)):
        ri = ratio(i("ReadAll", f), i(FLOOR, f))
        rt = ratio(t("ReadAll", f), t(FLOOR, f))
        goals.append(("`Tavrelonix_ReadAll` instructions ≤ %.2fx the floor, %s" % (bound, f),
                      fmt_ratio(ri), ri is not None and ri <= bound))
        goals.append(("`Tavrelonix_ReadAll` wall time ≤ %.2fx the floor, %s" % (bound, f),
                      fmt_ratio(rt), rt is not None and rt <= bound))
    for peer in ("mxml", "libxml2-tree", "libxml2-reader"):
        worst_i = max(ratio(i("ReadAll", f), i(peer, f)) or 9 for f, _, _ in fixtures)
        worst_t = max(ratio(t("ReadAll", f), t(peer, f)) or 9 for f, _, _ in fixtures)
        goals.append(("faster than %s on every fixture (instructions; wall time)" % peer,
                      "ReadAll/%s at most %.2fx; %.2fx" % (peer, worst_i, worst_t),
                      worst_i < 1 and worst_t < 1))
    for arch, _ in ARCHES:
        for f, bound in DEVICE_FIXTURES:
            rs = [ratio(i("ReadAll", f, e, arch), i(FLOOR, f, e, arch)) for e in DEVICE_ENTRIES]
            goals.append(("`Tavrelonix_ReadAll` instructions ≤ %.2fx the floor, %s, 5/30/100 settings, %s" % (
                bound, f, arch), " / ".join(fmt_ratio(r) for r in rs),
                all(r is not None and r <= bound for r in rs)))
        worst = [ratio(i(r, f, e, arch), i("libxml2-reader", f, e, arch))
                 for r in ("ReadAll", "ReadContentEx") for f, _ in DEVICE_FIXTURES for e in DEVICE_ENTRIES]
        worst = [w for w in worst if w is not None]
        goals.append(("fewer instructions than libxml2-reader, device fixtures and table sizes, %s" % arch,
                      "at most %.2fx" % max(worst) if worst else "-", bool(worst) and max(worst) < 1))
    ours = rss.get(("ReadAll", "large"), (0, 0))[0]
    for peer in ("pugixml", "tinyxml2"):
        theirs = rss.get((peer, "large"), (0, 0))[0]
        r = theirs / ours if ours else 0
        goals.append(("peak RSS on large at least 10x below %s" % peer,
                      "%s vs %s: %.1fx" % (kb(ours), kb(theirs), r), r >= 10))
        fo, fp = sizes["tavrelonix"][2], sizes[LIBRARY[peer]][2]
        goals.append(("footprint smaller than %s" % peer,
                      "{:,} vs {:,} bytes".format(fo, fp), fo < fp))
    small_rss = rss.get(("ReadAll", "small"), (0, 0))[0]
    goals.append(("peak RSS on large within 64 KB of small",
                  "%s vs %s: %+d KB" % (kb(ours), kb(small_rss), ours - small_rss), ours - small_rss <= 64))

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
                    fmt_ratio(ratio(i(r, f, e, arch), floor)) for r in DEVICE_READERS)))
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
    w("Where the remaining cost of a short file goes: the zero-filled context (one allocation of")
    w("some 3.4 KB per call, which callgrind counts as one instruction per byte cleared, since")
    w("glibc clears it with `rep stosb`; on armhf the same clearing is a loop of block stores and")
    w("costs a fraction of that), and the index of the table's paths, about 50 instructions per")
    w("entry (its length and two of its bytes). The floor is handed the paths' lengths ready made.")
    w("In wall time a short file also pays two system calls that the floor does not make: a")
    w("`stat` of the path, which tells whether `open()` may wait for ever (only there may a")
    w("cancellation act), and the read of 0 bytes that ends every document; together some")
    w("2 µs per call here.")
    w("")
    w("## Stack per call")
    w("")
    w("Bytes of stack below the caller's frame that each call used, measured by painting a")
    w("thread's stack (`bench/stack_main.cpp`; its table has a callback that does nothing):")
    w("a short document, a deep one (200 levels, texts of 1,000 characters), a malformed one")
    w("(the parse error's messages) and a missing file (the system-log message).")
    w("")
    w("| Call | " + " | ".join("%s %s" % (c, arch) for arch, _ in ARCHES for c in STACK_CASES) + " |")
    w("|---|" + "---:|" * (len(STACK_CASES) * len(ARCHES)))
    for call in STACK_CALLS:
        w("| %s | %s |" % (call, " | ".join(fmt_int(stack[arch].get((call, c))) for arch, _ in ARCHES
                                           for c in STACK_CASES)))
    w("")
    w("Most of the malformed case is glibc's: `fprintf` to the unbuffered standard error formats")
    w("into an 8 KB buffer on the stack. The figure that README.md and tavrelonix(3) state, 13 KB")
    w("plus what the caller's callbacks use, covers every case on both; `tests/stack_test.cpp`")
    w("reads a deep document and a malformed one with every call on a thread that has only 13 KB")
    w("plus 4 KB for a callback that uses 3 KB.")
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
                r, f, fmt_time(t(r, f)), fmt_int(i(r, f)), fmt_ratio(ratio(t(r, f), t(FLOOR, f))),
                fmt_ratio(ratio(i(r, f), i(FLOOR, f))), kb(peak[0]) if peak else "-",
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
                                                        fmt_ratio(ratio(i(r, n), i(FLOOR, n))))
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
                                          fmt_ratio(ratio(i(r, "medium", e), i(FLOOR, "medium", e)))))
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
    w("reads no more of its path than that and compares one chain, and a path length that no")
    w("entry has is told at once; the matched entry is remembered per open element, and an")
    w("element end restores its parent's path length instead of searching for the slash; text")
    w("is cleaned a word at a time, and not at all while no open element has an entry; the")
    w("context is as small as the call's mode and table allow, since all of it is cleared.")
    w("")
    w("## How these were made")
    w("")
    w("    bench/run.sh          # as root on Debian 12: installs what it needs, about 15 minutes")
    w("")
    w("Single counts, as run.sh makes them (the difference of N and 2N reads, divided by N):")
    w("")
    w("    valgrind --tool=callgrind --toggle-collect=BenchLoop --callgrind-out-file=/dev/null \\")
    w("        build/bench/bench/tavrelonix_count --fixtures=build/bench/fixtures --repeat=ReadAll,tiny,30,200")
    w("    qemu-arm -L /usr/arm-linux-gnueabihf -E LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib \\")
    w("        -plugin build/bench/bench/libinsn_count.so -d plugin \\")
    w("        build/bench-armhf/bench/tavrelonix_count --fixtures=build/bench/fixtures --repeat=ReadAll,tiny,30,200")
    w("    build/bench/bench/tavrelonix_stack DIR   # and build/bench-armhf/bench/tavrelonix_stack under qemu-arm")
    w("")
    text = "\n".join(lines)
    if tail:
        text += "\n" + tail
    with open(report, "w") as f:
        f.write(text)

    with open(series, "w") as f:
        f.write("bytes " + " ".join(READERS) + " " + " ".join(READERS) + "\n")
        for n, s, _ in fixtures:
            f.write("%d %s %s\n" % (s, " ".join(str(i(r, n) or "NaN") for r in READERS),
                                    " ".join(str(t(r, n) or "NaN") for r in READERS)))


if __name__ == "__main__":
    main()
