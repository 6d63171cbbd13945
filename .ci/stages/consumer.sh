# SPDX-License-Identifier: MIT
# Installs the libraries to a scratch prefix and builds programs outside the
# tree against them, once through pkg-config and once through find_package:
# of libtavrelonix, of libtavrelonix-edit, and of both in one program; from
# the shared objects, then again from the static archives.
need_packages "${BASE_PACKAGES[@]}" binutils
build=build/consumer
prefix=$(mktemp -d)
static_prefix=$(mktemp -d)
trap 'rm -rf "$prefix" "$static_prefix"' EXIT
werror="${TAVRELONIX_WERROR:-OFF}"
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake -S . -B "$build/lib" -DCMAKE_BUILD_TYPE=Release -DTAVRELONIX_WERROR="$werror" \
    -DTAVRELONIX_BUILD_TESTS=OFF -DTAVRELONIX_BUILD_EXAMPLES=OFF
cmake --build "$build/lib" -j"$(nproc)"
cmake --install "$build/lib" --prefix "$prefix"

libdir=$(dirname "$(find "$prefix" -name libtavrelonix.so.1 | head -n1)")
for f in include/tavrelonix.h include/tavrelonix-edit.h share/man/man3/tavrelonix.3 \
         share/man/man3/tavrelonix-edit.3 share/man/man3/Tvx_QueryFile.3 share/man/man3/Tvx_ChangeCommit.3; do
    [ -f "$prefix/$f" ] || fail "not installed: $f"
done
for name in tavrelonix tavrelonix-edit; do
    [ "$(readlink "$libdir/lib$name.so")" = "lib$name.so.1" ] || fail "bad lib$name.so link"
    [ -f "$libdir/$(readlink "$libdir/lib$name.so.1")" ] || fail "bad lib$name.so.1 link"
    [ -f "$libdir/pkgconfig/$name.pc" ] || fail "not installed: $name.pc"
done
[ "$(cat "$prefix/share/man/man3/Tvx_QueryFile.3")" = ".so man3/tavrelonix-edit.3" ] \
    || fail "man Tvx_QueryFile does not lead to tavrelonix-edit(3)"
if [ -n "$(find "$build/lib" -name tavrelonix-get -type f)" ]; then
    [ -x "$prefix/bin/tavrelonix-get" ] || fail "not installed: bin/tavrelonix-get"
fi
[ ! -f docs/tavrelonix-get.1 ] || [ -f "$prefix/share/man/man1/tavrelonix-get.1" ] \
    || fail "not installed: man1/tavrelonix-get.1"
if [ -n "$(find "$build/lib" -name tavrelonix-set -type f)" ]; then
    for f in bin/tavrelonix-set share/man/man1/tavrelonix-set.1; do
        [ -f "$prefix/$f" ] || fail "not installed: $f"
    done
fi
# Installed tools carry no run path (the build tree's is gone).
for tool in "$prefix"/bin/*; do
    if readelf -d "$tool" | grep -E 'R(UN)?PATH'; then fail "$tool has a run path"; fi
done

tests/consumer/check.sh "$prefix" "$build"

# The static archives: one program links both, and needs neither shared
# object.
cmake -S . -B "$build/static-lib" -DCMAKE_BUILD_TYPE=Release -DTAVRELONIX_WERROR="$werror" \
    -DBUILD_SHARED_LIBS=OFF -DTAVRELONIX_BUILD_TESTS=OFF -DTAVRELONIX_BUILD_EXAMPLES=OFF \
    -DTAVRELONIX_BUILD_TOOLS=OFF
cmake --build "$build/static-lib" -j"$(nproc)"
cmake --install "$build/static-lib" --prefix "$static_prefix"
tests/check_archive.sh readelf "$static_prefix/lib/libtavrelonix.a" src/tavrelonix.map
tests/check_archive.sh readelf "$static_prefix/lib/libtavrelonix-edit.a" src/edit/tavrelonix-edit.map
tests/consumer/check.sh "$static_prefix" "$build/static"
