#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tavrelonix-set FILE /config/net/port VALUE against a process that makes
# one Tavrelonix_ReadAll of the same file and path (bench/read_paths.c), on
# the small and medium fixtures: instructions of the whole process
# (callgrind), and wall time with and without the fsyncs, the file in the
# build tree (a disk, not a tmpfs, so that fsync waits as it would). The
# set part of bench/tool_bench.py, which bench/run.sh runs for the report.
# Usage: bench/set_bench.sh [BUILD]   (BUILD: a Release build with the tools
# and -DTAVRELONIX_BUILD_BENCH=ON, default build/bench); prints a Markdown
# table. RUNS (default 31) runs per wall time.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
for program in tools/tavrelonix-set bench/tavrelonix_read_paths; do
    [ -x "$build/$program" ] || { echo "build $program in $build first (tools and benchmark on)" >&2; exit 1; }
done
fixtures=$(mktemp -d "$build/set-bench.XXXXXX")
trap 'rm -rf "$fixtures"' EXIT
python3 bench/make_fixtures.py "$fixtures"
python3 bench/tool_bench.py --build "$build" --fixtures "$fixtures" --only set --runs "${RUNS:-31}" --print
