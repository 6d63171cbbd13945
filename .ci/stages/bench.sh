# SPDX-License-Identifier: MIT
# Builds the benchmark so that it cannot rot, and runs it once on the small
# fixture: every reader's values are checked (a wrong value fails the stage);
# the timings are printed and never judged.
need_packages "${BASE_PACKAGES[@]}" libbenchmark-dev libpugixml-dev libtinyxml2-dev libmxml-dev libxml2-dev python3
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTAVRELONIX_BUILD_BENCH=ON \
    -DTAVRELONIX_BUILD_TESTS=OFF -DTAVRELONIX_BUILD_TOOLS=OFF -DTAVRELONIX_BUILD_EXAMPLES=OFF \
    -DTAVRELONIX_WERROR="${TAVRELONIX_WERROR:-OFF}"
cmake --build build/bench -j"$(nproc)"
python3 bench/make_fixtures.py build/bench/fixtures
build/bench/bench/tavrelonix_bench --fixtures=build/bench/fixtures --only=small --benchmark_min_time=0.01
build/bench/bench/tavrelonix_count --fixtures=build/bench/fixtures --repeat=ReadAll,small,30,3
for rss in build/bench/bench/tavrelonix_rss_*; do
    "$rss" build/bench/fixtures small
done
stack_dir=$(mktemp -d)
build/bench/bench/tavrelonix_stack "$stack_dir"
rm -rf "$stack_dir"
