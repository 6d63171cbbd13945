#!/usr/bin/env python3
"""Turns the measurements of bench/run.sh into docs/BENCHMARKS.md and the
plot data: report.py RESULTS_DIR FIXTURE_DIR REPORT.md SERIES.dat"""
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
    instr = {}
    with open(os.path.join(results, "instructions.txt")) as f:
        for line in f:
            reader, fixture, entries, n = line.split()
            instr[(reader, fixture, int(entries))] = int(n)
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
    return data, fixtures, variants, times, instr, rss, sizes, machine, io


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
    data, fixtures, variants, times, instr, rss, sizes, machine, io = load(results, fixdir)
    sizeof = {name: size for name, size, _ in fixtures}
    leaves = {name: n for name, _, n in fixtures}
    lines = []
    w = lines.append

    def t(r, f, e=30):
        return times.get((r, f, e))

    def i(r, f, e=30):
        return instr.get((r, f, e))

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
    w("Numbers are from x86-64, not the 32-bit ARM target; instruction counts carry over better")
    w("than times. The machine is shared, so wall times wander by some percent; instruction")
    w("counts (callgrind) repeat.")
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
    w("")
    w("What keeps `ReadAll` near the floor while doing everything the library promises (reset at")
    w("each element start, text cleaned of control characters and accumulated, re-applied per")
    w("piece, integers checked at element end, first match in table order): the entries' paths")
    w("are indexed once per call by a hash that the element handlers keep up to date as elements")
    w("open and close, so an element start costs one bucket probe instead of a string comparison")
    w("per entry; the matched entry is remembered per open element, and an element end restores")
    w("its parent's path length instead of searching for the slash; text is cleaned a word at a")
    w("time while it holds no control character.")
    w("")
    with open(report, "w") as f:
        f.write("\n".join(lines))

    with open(series, "w") as f:
        f.write("bytes " + " ".join(READERS) + " " + " ".join(READERS) + "\n")
        for n, s, _ in fixtures:
            f.write("%d %s %s\n" % (s, " ".join(str(i(r, n) or "NaN") for r in READERS),
                                    " ".join(str(t(r, n) or "NaN") for r in READERS)))


if __name__ == "__main__":
    main()
