# SPDX-License-Identifier: MIT
# libFuzzer targets (clang, ASan + UBSan), each run for a bounded time from the
# seed corpus in fuzz/corpus/. New inputs go to build/fuzz/corpus/, crashes to
# build/fuzz/artifacts/. A longer run: TAVRELONIX_FUZZ_SECONDS=3600 ./test.sh fuzz
need_packages "${BASE_PACKAGES[@]}" clang-14 libclang-rt-14-dev
CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVRELONIX_BUILD_FUZZ=ON -DTAVRELONIX_BUILD_TESTS=OFF \
    -DTAVRELONIX_BUILD_EXAMPLES=OFF -DTAVRELONIX_BUILD_TOOLS=OFF \
    -DTAVRELONIX_WERROR="${TAVRELONIX_WERROR:-OFF}"
cmake --build build/fuzz -j"$(nproc)" --target fuzz_table fuzz_file fuzz_scan fuzz_get fuzz_set fuzz_type
seconds=${TAVRELONIX_FUZZ_SECONDS:-60}
# A smaller quarantine keeps the resident size of long runs well below the limit.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=64}
rm -rf build/fuzz/artifacts && mkdir -p build/fuzz/artifacts
for target in fuzz_table fuzz_file fuzz_scan fuzz_get fuzz_set fuzz_type; do
    corpus=${target#fuzz_}
    # Typed values have words of their own; every other target reads XML.
    dict=fuzz/xml.dict
    [ "$corpus" != type ] || dict=fuzz/type.dict
    mkdir -p "build/fuzz/corpus/$corpus"
    echo "--- $target: ${seconds}s"
    # Standard error of the library (parse errors) is closed; libFuzzer keeps
    # its own reports.
    log=build/fuzz/$target.log
    status=0
    build/fuzz/fuzz/$target -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
        -dict="$dict" -close_fd_mask=2 -print_final_stats=1 \
        -artifact_prefix="build/fuzz/artifacts/$target-" \
        "build/fuzz/corpus/$corpus" "fuzz/corpus/$corpus" >"$log" 2>&1 || status=$?
    grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" || true
    if [ "$status" -ne 0 ] || ls build/fuzz/artifacts/"$target"-* >/dev/null 2>&1; then
        grep -v -E '^#[0-9]+' "$log" | tail -60 >&2
        echo "$target failed (status $status); inputs kept in build/fuzz/artifacts/" >&2
        exit 1
    fi
done
