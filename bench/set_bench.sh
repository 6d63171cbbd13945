#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tavrelonix-set against one Tavrelonix_ReadAll of the same file, on the
# small and medium fixtures, with and without the fsyncs:
#   instructions  callgrind; the tool counted inside main (its whole work:
#                 lock, read, edit, parse again, read back, write, rename),
#                 the read inside Tavrelonix_ReadAll (tavrelonix-get --check,
#                 which makes exactly one); the fsyncs cost no instructions
#                 of the process, only waiting
#   wall time     median of RUNS whole processes (default 200), each setting
#                 a value on a copy of the fixture in the build tree (a disk,
#                 not a tmpfs, so that fsync waits as it would)
# Usage: bench/set_bench.sh [BUILD]   (BUILD: a Release build with the tools,
# default build/host); prints a Markdown table.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/host}
runs=${RUNS:-200}
set_tool=$build/tools/tavrelonix-set
get_tool=$build/tools/tavrelonix-get
[ -x "$set_tool" ] && [ -x "$get_tool" ] || { echo "build the tools in $build first" >&2; exit 1; }
work=$(mktemp -d "$build/set-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 bench/make_fixtures.py "$work/fixtures" >/dev/null

# instructions PROGRAM_FUNCTION ARGS...: instructions counted inside the function.
instructions() {
    local fn=$1 out
    shift
    out=$work/callgrind.out
    valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect="$fn" "$@" >/dev/null 2>&1
    awk '/^summary:/ { print $2 }' "$out"
    rm -f "$out"
}

# wall_us ENV COMMAND...: median wall time of one run, in microseconds.
wall_us() {
    python3 - "$runs" "$@" <<'EOF'
import os, subprocess, sys, time
runs = int(sys.argv[1]); env = dict(os.environ)
if sys.argv[2]: k, v = sys.argv[2].split("=", 1); env[k] = v
cmd = sys.argv[3:]
times = []
for i in range(runs + 5):
    t = time.perf_counter()
    subprocess.run(cmd, env=env, check=True, stdout=subprocess.DEVNULL)
    if i >= 5:
        times.append(time.perf_counter() - t)
times.sort()
print("%.0f" % (times[len(times) // 2] * 1e6))
EOF
}

echo "| Fixture | Bytes | ReadAll instructions | set instructions (main) | set / ReadAll | get --check wall | set wall, fsync | set wall, no fsync |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
for name in small medium; do
    file=$work/$name.xml
    cp "$work/fixtures/$name.xml" "$file"
    bytes=$(stat -c %s "$file")
    read_ir=$(instructions Tavrelonix_ReadAll "$get_tool" --check "$file")
    set_ir=$(instructions main "$set_tool" "$file" /config/net/port 8081)
    ratio=$(awk -v a="$set_ir" -v b="$read_ir" 'BEGIN { printf "%.2f", a / b }')
    get_wall=$(wall_us "" "$get_tool" --check "$file")
    sync_wall=$(wall_us "" "$set_tool" "$file" /config/net/port 8082)
    nosync_wall=$(wall_us "TAVRELONIX_SET_NO_FSYNC=1" "$set_tool" "$file" /config/net/port 8083)
    echo "| $name.xml | $bytes | $read_ir | $set_ir | ${ratio}x | ${get_wall} µs | ${sync_wall} µs | ${nosync_wall} µs |"
done
