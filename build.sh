#!/usr/bin/env bash
# Builds the library and its tools, then reads a few settings of the example
# device configuration.
set -euo pipefail
cd "$(dirname "$0")"
. .ci/packages.sh
need_packages "${BASE_PACKAGES[@]}"

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTAVRELONIX_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)"
./build/release/examples/read_config examples/device.xml
