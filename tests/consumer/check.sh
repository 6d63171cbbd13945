#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds tests/consumer against an installed library, once through
# pkg-config and once through find_package, runs it on the example
# configuration and compares its output:
#   tests/consumer/check.sh PREFIX BUILD_DIR [TOOLCHAIN_FILE TRIPLE]
# With the 32-bit ARM toolchain file and its triple (arm-linux-gnueabihf)
# the program is cross-built and run under qemu-arm.
set -euo pipefail
prefix=$1 build=$2 toolchain=${3:-} triple=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
doc=$here/../../examples/device.xml
cflags="-std=c99 -Wall -Wextra -Wpedantic"
[ "${TAVRELONIX_WERROR:-OFF}" != ON ] || cflags="$cflags -Werror"
mkdir -p "$build"

libdir=$(dirname "$(find "$prefix" -name libtavrelonix.so.1 | head -n1)")
cc=cc pcvar=PKG_CONFIG_PATH pcdirs=$libdir/pkgconfig
cmake_args=(-DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$cflags")
if [ -n "$toolchain" ]; then
    cc=$triple-gcc
    # The target's own expat.pc, never the host's.
    pcvar=PKG_CONFIG_LIBDIR pcdirs=$pcdirs:/usr/lib/$triple/pkgconfig:/usr/share/pkgconfig
    cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
fi
run() {
    if [ -n "$toolchain" ]; then
        qemu-arm -L "/usr/$triple" "$@"
    else
        "$@"
    fi
}

pcflags=$(env "$pcvar=$pcdirs" pkg-config --cflags --libs tavrelonix)
echo "--- pkg-config: $pcflags"
# shellcheck disable=SC2086
"$cc" $cflags -o "$build/consumer-pc" "$here/consumer.c" $pcflags
LD_LIBRARY_PATH=$libdir run "$build/consumer-pc" "$doc" > "$build/consumer-pc.out"
diff -u "$here/expected.txt" "$build/consumer-pc.out"

echo "--- find_package"
rm -rf "$build/cmake"
cmake -S "$here" -B "$build/cmake" "${cmake_args[@]}"
cmake --build "$build/cmake"
# The imported library's directory is in the program's RPATH.
run "$build/cmake/consumer" "$doc" > "$build/consumer-cmake.out"
diff -u "$here/expected.txt" "$build/consumer-cmake.out"
readelf -d "$build/cmake/consumer" | grep -q 'NEEDED.*libexpat' \
    || { echo "find_package did not bring expat along" >&2; exit 1; }

# Same major version only.
rm -rf "$build/cmake2"
if cmake -S "$here" -B "$build/cmake2" "${cmake_args[@]}" \
        -DTAVRELONIX_WANT_VERSION=2.0 >"$build/cmake2.log" 2>&1; then
    echo "find_package(tavrelonix 2.0) accepted version 1" >&2
    exit 1
fi
grep -q 'compatible with requested version "2.0"' "$build/cmake2.log" \
    || { cat "$build/cmake2.log" >&2; exit 1; }
echo "--- consumer built and ran both ways${toolchain:+ (cross)}"
