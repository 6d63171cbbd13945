#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds tests/consumer against an installed copy, once through pkg-config
# and once through find_package, runs the programs on the example
# configuration and compares their output:
#   tests/consumer/check.sh PREFIX BUILD_DIR [TOOLCHAIN_FILE TRIPLE]
# The programs: consumer (libtavrelonix), edit_consumer (libtavrelonix-edit,
# which changes a copy) and both (both libraries in one program). A prefix
# with the shared objects gets programs that load them; one with the static
# archives only (BUILD_SHARED_LIBS=OFF), programs that carry them. With the
# 32-bit ARM toolchain file and its triple (arm-linux-gnueabihf) the
# programs are cross-built and run under qemu-arm.
set -euo pipefail
prefix=$1 build=$2 toolchain=${3:-} triple=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/parts.sh"
doc=$here/../../examples/device.xml
cflags="-std=c99 -Wall -Wextra -Wpedantic"
[ "${TAVRELONIX_WERROR:-OFF}" != ON ] || cflags="$cflags -Werror"
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$build"

lib=$(find "$prefix" -name libtavrelonix.so.1 | head -n1)
static=
if [ -z "$lib" ]; then
    lib=$(find "$prefix" -name libtavrelonix.a | head -n1)
    static=1
fi
[ -n "$lib" ] || fail "no libtavrelonix under $prefix"
libdir=$(dirname "$lib")
edit_lib=$libdir/libtavrelonix-edit${static:+.a}
[ -n "$static" ] || edit_lib=$edit_lib.so.1
[ -e "$edit_lib" ] || fail "no $edit_lib"
cc=cc nm=nm pcvar=PKG_CONFIG_PATH pcdirs=$libdir/pkgconfig
cmake_args=(-DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$cflags")
if [ -n "$toolchain" ]; then
    cc=$triple-gcc nm=$triple-nm
    # The target's own expat.pc, never the host's.
    pcvar=PKG_CONFIG_LIBDIR pcdirs=$pcdirs:/usr/lib/$triple/pkgconfig:/usr/share/pkgconfig
    cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
fi
# Runs a program of the target, with run_libdir (when set) as LD_LIBRARY_PATH.
run_libdir=
run() {
    local env=(env)
    [ -z "$run_libdir" ] || env+=(LD_LIBRARY_PATH="$run_libdir")
    if [ -n "$toolchain" ]; then
        "${env[@]}" qemu-arm -L "/usr/$triple" "$@"
    else
        "${env[@]}" "$@"
    fi
}
pkgconfig() { env "$pcvar=$pcdirs" pkg-config ${static:+--static} --cflags --libs "$@"; }

consumer_parts "$nm" "$edit_lib"
cmake_args+=(-DTAVRELONIX_CONSUMER_PARTS="$consumer_cmake_parts")
consumer_expected "$here/edit-expected.txt" >"$build/edit-expected.txt"
consumer_expected "$here/both-expected.txt" >"$build/both-expected.txt"

# check_programs DIR [LIBDIR]: runs DIR's consumer, edit_consumer and both,
# with LIBDIR as LD_LIBRARY_PATH.
check_programs() {
    local dir=$1 program
    run_libdir=${2:-}
    run "$dir/consumer" "$doc" >"$dir/consumer.out"
    diff -u "$here/expected.txt" "$dir/consumer.out"
    cp "$doc" "$dir/device.xml"
    run "$dir/edit_consumer" "$doc" "$dir/device.xml" >"$dir/edit_consumer.out"
    diff -u "$build/edit-expected.txt" "$dir/edit_consumer.out"
    case " $consumer_parts " in
        *" change "*) sed 's|<mtu>1500</mtu>|<mtu>1400</mtu>|' "$doc" | cmp - "$dir/device.xml" \
                          || fail "edit_consumer's change of the copy is not the mtu alone" ;;
        *) cmp "$doc" "$dir/device.xml" || fail "edit_consumer changed the copy" ;;
    esac
    run "$dir/both" "$doc" >"$dir/both.out"
    diff -u "$build/both-expected.txt" "$dir/both.out"
    for program in consumer edit_consumer both; do
        if [ -n "$static" ] && readelf -d "$dir/$program" | grep -q 'NEEDED.*libtavrelonix'; then
            fail "$dir/$program, linked to the archives, needs a shared libtavrelonix"
        fi
    done
}

echo "--- pkg-config${static:+ --static}: $(pkgconfig tavrelonix) / $(pkgconfig tavrelonix-edit)"
rm -rf "$build/pc" && mkdir -p "$build/pc"
# shellcheck disable=SC2046
"$cc" $cflags -o "$build/pc/consumer" "$here/consumer.c" $(pkgconfig tavrelonix)
# shellcheck disable=SC2046
"$cc" $cflags $consumer_defs -o "$build/pc/edit_consumer" "$here/edit_consumer.c" $(pkgconfig tavrelonix-edit)
# shellcheck disable=SC2046
"$cc" $cflags $consumer_defs -o "$build/pc/both" "$here/both.c" $(pkgconfig tavrelonix tavrelonix-edit)
check_programs "$build/pc" "$libdir"
[ -n "$static" ] || readelf -d "$build/pc/edit_consumer" | grep -q 'NEEDED.*libtavrelonix-edit\.so\.1' \
    || fail "edit_consumer does not need libtavrelonix-edit.so.1"

echo "--- find_package"
rm -rf "$build/cmake"
cmake -S "$here" -B "$build/cmake" "${cmake_args[@]}"
cmake --build "$build/cmake"
# The imported libraries' directory is in the programs' RPATH.
check_programs "$build/cmake" ""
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
echo "--- consumers built and ran both ways${static:+ (static)}${toolchain:+ (cross)}"
