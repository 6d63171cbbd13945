# SPDX-License-Identifier: MIT
# Installs the library to a scratch prefix and builds a program outside the
# tree against it, once through pkg-config and once through find_package.
need_packages "${BASE_PACKAGES[@]}" binutils
build=build/consumer
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
werror="${TAVRELONIX_WERROR:-OFF}"

cmake -S . -B "$build/lib" -DCMAKE_BUILD_TYPE=Release -DTAVRELONIX_WERROR="$werror" \
    -DTAVRELONIX_BUILD_TESTS=OFF -DTAVRELONIX_BUILD_EXAMPLES=OFF
cmake --build "$build/lib" -j"$(nproc)"
cmake --install "$build/lib" --prefix "$prefix"

libdir=$(dirname "$(find "$prefix" -name libtavrelonix.so.1 | head -n1)")
for f in include/tavrelonix.h share/man/man3/tavrelonix.3; do
    [ -f "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
[ "$(readlink "$libdir/libtavrelonix.so")" = libtavrelonix.so.1 ] || { echo "bad libtavrelonix.so link" >&2; exit 1; }
[ -f "$libdir/$(readlink "$libdir/libtavrelonix.so.1")" ] || { echo "bad libtavrelonix.so.1 link" >&2; exit 1; }
if [ -n "$(find "$build/lib" -name tavrelonix-get -type f)" ]; then
    [ -x "$prefix/bin/tavrelonix-get" ] || { echo "not installed: bin/tavrelonix-get" >&2; exit 1; }
fi
[ ! -f docs/tavrelonix-get.1 ] || [ -f "$prefix/share/man/man1/tavrelonix-get.1" ] \
    || { echo "not installed: man1/tavrelonix-get.1" >&2; exit 1; }
if [ -n "$(find "$build/lib" -name tavrelonix-set -type f)" ]; then
    for f in bin/tavrelonix-set share/man/man1/tavrelonix-set.1; do
        [ -f "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
    done
fi

tests/consumer/check.sh "$prefix" "$build"
