#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmark, generates the fixtures, measures every reader three
# ways and writes docs/BENCHMARKS.md and docs/benchmarks.svg:
#   wall time per read  Google Benchmark, median of 9 repetitions run in
#                       random order, so that a burst of load elsewhere on
#                       the machine spreads over all readers
#   instructions/read   callgrind, counting only inside BenchLoop; the
#                       difference of N and 2N reads, divided by N, so that
#                       start-up and first-call costs drop out; the same on
#                       armhf, cross-built and run under qemu-arm with the
#                       counting plugin bench/insn_count.c
#   stack per call      painted thread stacks (bench/stack_main.cpp), on
#                       the host and under qemu-arm, one process per case
#   the tools           whole processes against one table read
#                       (bench/tool_bench.py)
#   the changes         libtavrelonix-edit's commits in-process against one
#                       table read, their memory and stack
#                       (bench/change_bench.py)
#   peak RSS            one process per reader that loads only that
#                       reader's library (getrusage ru_maxrss), median of 5
#   library size        text+data of each shared object (size), and of
#                       this library by target and build type
# The figures in README.md and docs/tavrelonix.3 between "bench:NAME" and
# "/bench" markers are written by the same report.
# Usage: bench/run.sh [--quick]   (--quick: shorter timing, for trying out)
set -euo pipefail
cd "$(dirname "$0")/.."
. .ci/packages.sh
need_packages "${BASE_PACKAGES[@]}" libbenchmark-dev libpugixml-dev libtinyxml2-dev libmxml-dev \
    libxml2-dev valgrind gnuplot-nox python3 binutils
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    [ "$(id -u)" -eq 0 ] || { echo "run as root, or enable armhf: dpkg --add-architecture armhf" >&2; exit 1; }
    dpkg --add-architecture armhf
    apt-get update -qq
    # shellcheck disable=SC2034 # read by need_packages
    tavrelonix_apt_updated=1
fi
need_packages g++-arm-linux-gnueabihf qemu-user libc6-dev:armhf libexpat1-dev:armhf libxml2-dev:armhf

min_time=0.1
reps=9
tool_runs=31
change_runs=5
if [ "${1:-}" = "--quick" ]; then
    min_time=0.02
    reps=2
    tool_runs=3
    change_runs=1
fi
started=$(date +%s)

build=build/bench
out=$build/results
fix=$build/fixtures
jobs=${TAVRELONIX_BENCH_JOBS:-$(nproc)}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVRELONIX_BUILD_BENCH=ON \
    -DTAVRELONIX_BUILD_TESTS=OFF -DTAVRELONIX_BUILD_TOOLS=ON -DTAVRELONIX_BUILD_EXAMPLES=OFF \
    -DTAVRELONIX_WERROR="${TAVRELONIX_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j"$jobs"
arm=build/bench-armhf
cmake -S . -B "$arm" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake -DCMAKE_BUILD_TYPE=Release \
    -DTAVRELONIX_BUILD_BENCH=ON -DTAVRELONIX_BUILD_TESTS=OFF -DTAVRELONIX_BUILD_TOOLS=ON \
    -DTAVRELONIX_BUILD_EXAMPLES=OFF -DTAVRELONIX_WERROR="${TAVRELONIX_WERROR:-OFF}" >/dev/null
cmake --build "$arm" -j"$jobs"
# The library alone, smallest: its size by build type.
for t in host armhf; do
    toolchain=()
    [ $t = host ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake)
    cmake -S . -B "build/bench-size-$t" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=MinSizeRel \
        -DTAVRELONIX_BUILD_TESTS=OFF -DTAVRELONIX_BUILD_TOOLS=OFF -DTAVRELONIX_BUILD_EXAMPLES=OFF >/dev/null
    cmake --build "build/bench-size-$t" -j"$jobs" >/dev/null
done
rm -rf "$out"
mkdir -p "$out" docs
echo "$started" >"$out/started"
python3 bench/make_fixtures.py "$fix"
bin=$build/bench

echo "== wall time (Google Benchmark; checks every reader's values first)"
"$bin/tavrelonix_bench" --fixtures="$fix" --benchmark_min_time="$min_time" \
    --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true \
    --benchmark_out="$out/time.json" --benchmark_out_format=json >"$out/time.txt"

"$bin/tavrelonix_bench" --fixtures="$fix" --io-costs >"$out/io.txt"

echo "== instructions per read (callgrind; qemu-arm with bench/insn_count.c)"
# Reads per measurement, by fixture: enough that expat's random hash salt,
# new with every parser, averages out.
reads_for() {
    case "$1" in
        tiny) echo 200 ;; small) echo 50 ;; f8k) echo 20 ;; f32k) echo 4 ;; medium*) echo 3 ;; *) echo 1 ;;
    esac
}
readers="ReadAll ReadBuffer ReadContentEx expat-floor expat-64k pugixml tinyxml2 mxml libxml2-tree libxml2-reader"
growth_readers="ReadAll expat-floor pugixml tinyxml2"
# The typical device file: a short file, read with 5, 30 and 100 settings.
device_fixtures="tiny small f8k"
device_readers="ReadAll ReadBuffer ReadContentEx expat-floor libxml2-reader"
: >"$out/cases.txt"
for f in $(cut -f1 "$fix/fixtures.tsv" "$fix/variants.tsv"); do
    for r in $readers; do echo "$r $f 30 $(reads_for "$f")" >>"$out/cases.txt"; done
done
for e in 10 100 1000; do
    for r in $growth_readers; do echo "$r medium $e $(reads_for medium)" >>"$out/cases.txt"; done
done
: >"$out/cases-armhf.txt"
for f in $device_fixtures; do
    for e in 5 100; do
        for r in $device_readers; do echo "$r $f $e $(reads_for "$f")" >>"$out/cases.txt"; done
    done
    for e in 5 30 100; do
        for r in $device_readers; do echo "$r $f $e $(reads_for "$f")" >>"$out/cases-armhf.txt"; done
    done
done
for f in medium large; do
    for r in $device_readers; do echo "$r $f 30 $(reads_for "$f")" >>"$out/cases-armhf.txt"; done
done
callgrind_count() {  # reader fixture entries reads -> instructions inside BenchLoop
    valgrind --tool=callgrind --toggle-collect=BenchLoop --callgrind-out-file=/dev/null \
        "$bin/tavrelonix_count" --fixtures="$fix" --repeat="$1,$2,$3,$4" 2>&1 | sed -n 's/.*Collected : //p'
}
qemu_count() {  # the same under qemu-arm: every instruction of the process
    qemu-arm -L /usr/arm-linux-gnueabihf -E LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib \
        -plugin "$bin/libinsn_count.so" -d plugin \
        "$arm/bench/tavrelonix_count" --fixtures="$fix" --repeat="$1,$2,$3,$4" 2>&1 | sed -n 's/^insns: //p'
}
count_one() {  # counter reader fixture entries reads -> "reader fixture entries instructions"
    # Counts move by a percent or so from one process to the next; the short
    # files, where that matters most, take the median of three pairs.
    local c=$1 r=$2 f=$3 e=$4 n=$5 a b k pairs=1 all=()
    case $f in tiny | small | f8k) pairs=3 ;; esac
    for ((k = 0; k < pairs; k++)); do
        a=$("$c" "$r" "$f" "$e" "$n")
        b=$("$c" "$r" "$f" "$e" $((2 * n)))
        [ -n "$a" ] && [ -n "$b" ] || { echo "$c failed: $r $f $e" >&2; return 1; }
        all+=($(((b - a) / n)))
    done
    echo "$r $f $e $(printf '%s\n' "${all[@]}" | sort -n | sed -n "$(((pairs + 1) / 2))p")"
}
export -f callgrind_count qemu_count count_one
export bin arm fix
xargs -P "$jobs" -L 1 bash -c 'count_one callgrind_count "$@"' _ <"$out/cases.txt" >"$out/instructions.txt"
xargs -P "$jobs" -L 1 bash -c 'count_one qemu_count "$@"' _ <"$out/cases-armhf.txt" >"$out/instructions-armhf.txt"

echo "== stack per call (painted thread stacks, one process per case)"
stack_dir=$(mktemp -d)
qemu_run=(qemu-arm -L /usr/arm-linux-gnueabihf -E LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib)
stack_cases() {  # RUNNER... -> "CALL CASE BYTES" for every case, "room BYTES of MIN"
    "$@" --room
    for c in ReadAll ReadBuffer ReadContent ReadContentEx; do
        for k in short deep long malformed missing; do
            [ "$c/$k" != ReadBuffer/missing ] || continue
            "$@" "$stack_dir" "$c" "$k" 2>/dev/null
        done
    done
}
stack_cases "$bin/tavrelonix_stack" >"$out/stack.txt"
stack_cases "${qemu_run[@]}" "$arm/bench/tavrelonix_stack" >"$out/stack-armhf.txt"
rm -rf "$stack_dir"

echo "== the tools (whole processes against one table read)"
python3 bench/tool_bench.py --build "$build" --arm-build "$arm" --fixtures "$fix" --runs "$tool_runs" \
    --out "$out/tools.json"

echo "== the changes of libtavrelonix-edit (in-process, against one table read)"
python3 bench/change_bench.py --build "$build" --arm-build "$arm" --fixtures "$fix" --runs "$change_runs" \
    --jobs "$jobs" --out "$out/change.json"

echo "== peak RSS (one process per reader, median of 5 processes)"
# Where the loader places the libraries moves the figure by some pages.
: >"$out/rss.txt"
for f in $(cut -f1 "$fix/fixtures.tsv"); do
    for r in $readers; do
        for k in 1 2 3 4 5; do "$bin/tavrelonix_rss_$r" "$fix" "$f"; done |
            sort -n -k3 | sed -n 3p >>"$out/rss.txt"
    done
done

echo "== library sizes"
# reader library -> soname pattern; footprint adds what the library needs
# beyond libc, the dynamic loader and expat.
: >"$out/sizes.txt"
for lib in tavrelonix expat pugixml tinyxml2 mxml xml2; do
    case $lib in
        tavrelonix) path=$(readlink -f "$build/libtavrelonix.so.1") ;;
        *) path=$(ldd "$bin/tavrelonix_bench" | awk -v l="lib$lib.so" 'index($1, l) == 1 { print $3 }') ;;
    esac
    path=$(readlink -f "$path")
    own=$(size -B "$path" | awk 'NR == 2 { print $1 + $2 }')
    deps=$(ldd "$path" | awk '$3 ~ /^\// { print $3 }' |
        grep -vE '/(libc\.so|ld-linux|libexpat\.so)' || true)
    extra=0
    names=""
    for d in $deps; do
        d=$(readlink -f "$d")
        extra=$((extra + $(size -B "$d" | awk 'NR == 2 { print $1 + $2 }')))
        names="$names,$(basename "$d")"
    done
    echo "$lib $(basename "$path") $own $((own + extra)) ${names#,}" >>"$out/sizes.txt"
done

: >"$out/lib-sizes.txt"
while read -r target type dir tool; do
    echo "$target $type $("$tool" "$dir/libtavrelonix.so.1" | awk 'NR == 2 { print $1, $2, $3 }')" >>"$out/lib-sizes.txt"
done <<END
armhf Release $arm arm-linux-gnueabihf-size
armhf MinSizeRel build/bench-size-armhf arm-linux-gnueabihf-size
x86-64 Release $build size
x86-64 MinSizeRel build/bench-size-host size
END

{
    echo "cpu: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores"
    echo "system: $(. /etc/os-release && echo "$PRETTY_NAME"), Linux $(uname -r), $(uname -m)"
    echo "compiler: $(c++ --version | head -1)"
    echo "armhf: $(arm-linux-gnueabihf-g++ --version | head -1), run under $(qemu-arm --version | head -1)"
    echo "source: $(git describe --always --dirty 2>/dev/null || echo unknown)"
    for p in libexpat1 libexpat1:armhf libxml2:armhf libpugixml1v5 libtinyxml2-9 libmxml1 libxml2 libbenchmark1debian valgrind; do
        v=$(dpkg-query -W -f='${Version}\n' "$p" 2>/dev/null | head -1 || true)
        [ -z "$v" ] || echo "package: $p $v"
    done
} >"$out/machine.txt"

echo "== report"
python3 bench/report.py "$out" "$fix" docs/BENCHMARKS.md "$out/series.dat" README.md docs/tavrelonix.3
gnuplot -e "datafile='$out/series.dat'; outfile='docs/benchmarks.svg'" bench/plot.gp
echo "wrote docs/BENCHMARKS.md, docs/benchmarks.svg and the figures of README.md and docs/tavrelonix.3"
