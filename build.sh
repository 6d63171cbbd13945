#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libraries, the tools and the examples, then reads a few
# settings of the example device configuration: with a table call, with
# libtavrelonix-edit's calls (which also change a setting, in a copy), and
# with one run of tavrelonix-get as a shell script would.
set -euo pipefail
cd "$(dirname "$0")"
. .ci/packages.sh
need_packages "${BASE_PACKAGES[@]}"

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTAVRELONIX_BUILD_TESTS=OFF \
    -DTAVRELONIX_BUILD_TOOLS=ON -DTAVRELONIX_BUILD_EXAMPLES=ON >/dev/null
cmake --build build/release -j"$(nproc)"

echo
echo "examples/read_config examples/device.xml (one table call):"
./build/release/examples/read_config examples/device.xml | sed 's/^/  /'

echo
if [ -x build/release/examples/edit_config ]; then
    echo "examples/edit_config build/release/device.xml (a copy of examples/device.xml):"
    cp examples/device.xml build/release/device.xml
    ./build/release/examples/edit_config build/release/device.xml | sed 's/^/  /'
else
    echo "examples/edit_config is not built: libtavrelonix-edit does not have all the calls it makes yet"
fi

echo
echo "tavrelonix-get examples/device.xml PATH... (one read of the file for all paths):"
paths=(/config/system/hostname /config/system/location /config/net/port)
i=0
./build/release/tools/tavrelonix-get examples/device.xml "${paths[@]}" | while IFS= read -r value; do
    printf '  %-24s %s\n' "${paths[i]}" "$value"
    i=$((i + 1))
done
