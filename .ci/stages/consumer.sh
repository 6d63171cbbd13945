# Installs the library to a scratch prefix and builds a program outside the
# tree against it, once through pkg-config and once through find_package.
need_packages "${BASE_PACKAGES[@]}" binutils
build=build/consumer
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
werror="${TAVRELONIX_WERROR:-OFF}"
cflags="-std=c99 -Wall -Wextra -Wpedantic"
[ "$werror" != ON ] || cflags="$cflags -Werror"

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
if [ -f tools/tavrelonix-get.c ]; then
    [ -x "$prefix/bin/tavrelonix-get" ] || { echo "not installed: bin/tavrelonix-get" >&2; exit 1; }
fi
[ ! -f docs/tavrelonix-get.1 ] || [ -f "$prefix/share/man/man1/tavrelonix-get.1" ] \
    || { echo "not installed: man1/tavrelonix-get.1" >&2; exit 1; }

expected=tests/consumer/expected.txt
doc=examples/device.xml

echo "--- pkg-config: $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs tavrelonix)"
# shellcheck disable=SC2046,SC2086
cc $cflags -o "$build/consumer-pc" tests/consumer/consumer.c \
    $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs tavrelonix)
LD_LIBRARY_PATH="$libdir" "$build/consumer-pc" "$doc" > "$build/consumer-pc.out"
diff -u "$expected" "$build/consumer-pc.out"

echo "--- find_package"
rm -rf "$build/cmake"
cmake -S tests/consumer -B "$build/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$cflags"
cmake --build "$build/cmake"
"$build/cmake/consumer" "$doc" > "$build/consumer-cmake.out"
diff -u "$expected" "$build/consumer-cmake.out"
readelf -d "$build/cmake/consumer" | grep -q 'NEEDED.*libexpat' \
    || { echo "find_package did not bring expat along" >&2; exit 1; }

# Same major version only.
rm -rf "$build/cmake2"
if cmake -S tests/consumer -B "$build/cmake2" -DCMAKE_PREFIX_PATH="$prefix" \
        -DTAVRELONIX_WANT_VERSION=2.0 >"$build/cmake2.log" 2>&1; then
    echo "find_package(tavrelonix 2.0) accepted version 1" >&2
    exit 1
fi
grep -q 'compatible with requested version "2.0"' "$build/cmake2.log" \
    || { cat "$build/cmake2.log" >&2; exit 1; }
echo "--- consumer built and ran both ways"
