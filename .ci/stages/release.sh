# SPDX-License-Identifier: MIT
# What a release of this tree promises:
#  - the build switches at top level (build type, flags, install, tools,
#    libtavrelonix-edit) and a prefix that works when copied elsewhere;
#  - its version in one place: project() in CMakeLists.txt, which the
#    installed files, the tools, the packages and the recipes take, and no
#    other file writes by hand; libtavrelonix.so.1's bytes the same at any
#    version (tavrelonix_rcsid names its own revision); the Debian symbols
#    at versions that were released;
#  - the release recipes (packaging/pin-release.sh --check): each names a
#    commit of this clone, an ancestor of HEAD, whose CMakeLists.txt has the
#    recipe's version, and every download has its hash, the Buildroot
#    tarball's the one Buildroot's own git helper makes of that commit
#    (from the snapshot of .ci/third_party.sh; without it, that hash alone
#    is left unchecked), through packaging/tar-1.35, which must make what
#    GNU tar 1.35 makes.
need_packages "${BASE_PACKAGES[@]}" git xz-utils dpkg-dev python3
src=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
version=$(sed -n 's/^project(tavrelonix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in project() of CMakeLists.txt"
doc=$src/examples/device.xml

# --- top level: build type and install switch ---------------------------
echo "--- top level: build type, flags, install switch, a copied prefix"
cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }
cmake -S "$src" -B "$work/top-default" -DTAVRELONIX_BUILD_TESTS=OFF >/dev/null
[ "$(cache_value "$work/top-default" CMAKE_BUILD_TYPE)" = Release ] || fail "no Release by default"
CFLAGS=-Os CXXFLAGS=-Os cmake -S "$src" -B "$work/top-flags" -DTAVRELONIX_BUILD_TESTS=OFF \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
[ "$(cache_value "$work/top-flags" CMAKE_BUILD_TYPE)" = "" ] || fail "a build type set over CFLAGS"
grep -q -- '-Os' "$work/top-flags/compile_commands.json" && ! grep -q -- '-O3' "$work/top-flags/compile_commands.json" \
    || fail "CFLAGS=-Os not kept alone"
cmake -S "$src" -B "$work/top-noinstall" -DTAVRELONIX_BUILD_TESTS=OFF -DTAVRELONIX_INSTALL=OFF >/dev/null
cmake --install "$work/top-noinstall" --prefix "$work/noinstall" >/dev/null
[ ! -e "$work/noinstall" ] || fail "TAVRELONIX_INSTALL=OFF installed: $(find "$work/noinstall" -type f)"
# Tools off: no tool and no manual page of one.
cmake -S "$src" -B "$work/top-notools" -DTAVRELONIX_BUILD_TESTS=OFF -DTAVRELONIX_BUILD_TOOLS=OFF >/dev/null
cmake --build "$work/top-notools" -j"$(nproc)" >/dev/null
cmake --install "$work/top-notools" --prefix "$work/notools" >/dev/null
[ -z "$(find "$work/notools" -path '*/bin/*' -o -path '*/man1/*')" ] || fail "tool or its page installed without the tools"
# libtavrelonix-edit off: nothing of it, and the tools and tests it carries
# are off by default; asked for anyway, configuring says why it cannot.
cmake -S "$src" -B "$work/top-noengine" -DTAVRELONIX_BUILD_EDIT=OFF >/dev/null
[ "$(cache_value "$work/top-noengine" TAVRELONIX_BUILD_TOOLS)$(cache_value "$work/top-noengine" TAVRELONIX_BUILD_TESTS)" = OFFOFF ] \
    || fail "TAVRELONIX_BUILD_EDIT=OFF left the tools or the tests on"
cmake --build "$work/top-noengine" -j"$(nproc)" >/dev/null
cmake --install "$work/top-noengine" --prefix "$work/noengine" >/dev/null
[ -z "$(find "$work/noengine" -name '*edit*' -o -name 'Tvx_*' -o -path '*/bin/*')" ] \
    || fail "installed without libtavrelonix-edit: $(cd "$work/noengine" && find . -name '*edit*' -o -name 'Tvx_*')"
if cmake -S "$src" -B "$work/top-noengine-tools" -DTAVRELONIX_BUILD_EDIT=OFF -DTAVRELONIX_BUILD_TOOLS=ON \
        -DTAVRELONIX_BUILD_TESTS=OFF >"$work/top-noengine-tools.log" 2>&1 ||
   ! grep -q "TAVRELONIX_BUILD_TOOLS needs libtavrelonix-edit" "$work/top-noengine-tools.log"; then
    cat "$work/top-noengine-tools.log" >&2
    fail "the tools were configured without libtavrelonix-edit"
fi

# A prefix of its own, copied elsewhere: the tool, which has no run path,
# runs with the copy's libraries, and pkgconf --define-prefix finds the
# copy.
cmake --build "$work/top-default" -j"$(nproc)" >/dev/null
cmake --install "$work/top-default" --prefix "$work/prefix-a" >/dev/null
cp -a "$work/prefix-a" "$work/prefix-b" && rm -rf "$work/prefix-a"
LD_LIBRARY_PATH=$work/prefix-b/lib "$work/prefix-b/bin/tavrelonix-get" "$doc" /config/net/mtu | grep -qx 1500 \
    || fail "the tool of a copied prefix does not run"
for name in tavrelonix tavrelonix-edit; do
    case " $(PKG_CONFIG_PATH=$work/prefix-b/lib/pkgconfig pkg-config --define-prefix --cflags --libs $name) " in
        *" -I$work/prefix-b/include "*" -L$work/prefix-b/lib -l$name "*) ;;
        *) fail "pkgconf --define-prefix does not find the copy of $name.pc" ;;
    esac
done


# --- the version in one place --------------------------------------------
# project() in CMakeLists.txt holds it; the installed files take it from
# there, and the sources that show it hold no copy.
echo "--- the version in one place: $version"
prefix=$work/prefix-b
for name in tavrelonix tavrelonix-edit; do
    grep -qx "Version: $version" "$prefix/lib/pkgconfig/$name.pc" || fail "$name.pc is not at Version: $version"
    [ -f "$prefix/lib/lib$name.so.$version" ] && [ "$(readlink "$prefix/lib/lib$name.so.1")" = "lib$name.so.$version" ] \
        || fail "lib$name.so.1 is not a link to lib$name.so.$version: $(ls "$prefix/lib")"
    readelf -d "$prefix/lib/lib$name.so.$version" | grep -q "(SONAME).*\[lib$name\.so\.1\]" \
        || fail "lib$name.so.$version has not the soname lib$name.so.1"
done
grep -q "set(PACKAGE_VERSION \"$version\")" "$prefix/lib/cmake/tavrelonix/tavrelonixConfigVersion.cmake" \
    || fail "the CMake package is not at $version"
for page in "$prefix"/share/man/man1/*.1 "$prefix"/share/man/man3/tavrelonix{,-edit}.3; do
    grep -m1 "^\.TH " "$page" | grep -qF "\"tavrelonix $version\"" || fail "$page: its .TH line is not at $version"
done
# The tools' --version: the release, then the library's own revision.
rcsid=$(sed -n 's/^const char tavrelonix_rcsid\[\] = "\(.*\)";$/\1/p' src/tavrelonix.cpp)
for tool in tavrelonix-get tavrelonix-set; do
    LD_LIBRARY_PATH=$prefix/lib "$prefix/bin/$tool" --version >"$work/$tool.version" || fail "$tool --version failed"
    [ "$(cat "$work/$tool.version")" = "$tool (tavrelonix) $version"$'\n'"$rcsid" ] \
        || fail "$tool --version says '$(cat "$work/$tool.version")', not '$tool (tavrelonix) $version' and '$rcsid'"
done
# The Debian packages at this version (the recipes' commits: below).
deb_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
[ "$deb_version" = "$version" ] || fail "debian/changelog is at $deb_version, the project at $version"

# No file but those that must carry it writes the version, and the
# documents write no other: take it from project() in CMakeLists.txt.
# (find_package(tavrelonix 1.1) asks for a least version: not this one.)
if grep -n -E "tavrelonix\)? [0-9]+\.[0-9]+|libtavrelonix\.so\.[0-9]+\.[0-9]+" README.md docs/*.1 docs/*.3 |
        grep -v 'find_package(tavrelonix'; then
    fail "a version written by hand in a document (above): take it from project() in CMakeLists.txt"
fi
version_re="(^|[^0-9.])${version//./\\\\?\\.}(\$|[^0-9])"
if git grep -n -E "$version_re" -- . ':!CHANGES' ':!debian/changelog' ':!debian/*.symbols' ':!docs/BENCHMARKS.md' \
        ':!fuzz/corpus' | grep -v -E "^CMakeLists.txt:[0-9]+:project\(tavrelonix VERSION $version |^packaging/buildroot/package/tavrelonix/tavrelonix.mk:[0-9]+:TAVRELONIX_RELEASE = $version\$"; then
    fail "the version $version written by hand (above): take it from project() in CMakeLists.txt"
fi

# libtavrelonix.so.1 does not follow the release: the same bytes at another
# project version (built at one place, so that its file names are the
# same), with the same soname; only its file's name changes.
echo "--- libtavrelonix.so.1 the same at any project version"
lib=$work/lib
copy_tree "$lib/src"
build_first_library() {
    rm -rf "$lib/build"
    { cmake -S "$lib/src" -B "$lib/build" -DTAVRELONIX_BUILD_EDIT=OFF -DTAVRELONIX_BUILD_TESTS=OFF \
          -DTAVRELONIX_BUILD_TOOLS=OFF -DTAVRELONIX_BUILD_EXAMPLES=OFF -DTAVRELONIX_INSTALL=OFF &&
      cmake --build "$lib/build" --target tavrelonix; } >"$lib/build.log" 2>&1 \
        || { cat "$lib/build.log" >&2; fail "building libtavrelonix alone"; }
}
build_first_library
mv "$lib/build/libtavrelonix.so.$version" "$lib/libtavrelonix.so.$version"
sed -i 's/^project(tavrelonix VERSION [0-9.]*/project(tavrelonix VERSION 9.9.9/' "$lib/src/CMakeLists.txt"
build_first_library
[ -f "$lib/build/libtavrelonix.so.9.9.9" ] || fail "at version 9.9.9, libtavrelonix is $(ls "$lib/build"/libtavrelonix.so*)"
cmp "$lib/libtavrelonix.so.$version" "$lib/build/libtavrelonix.so.9.9.9" \
    || fail "libtavrelonix.so.1's bytes change with the project's version"
echo "    libtavrelonix.so.$version and libtavrelonix.so.9.9.9: the same $(wc -c <"$lib/build/libtavrelonix.so.9.9.9") bytes"

# A symbol's version in debian/*.symbols is the first release that had
# it: a version of debian/changelog, not before its package's first
# entry, not after this release.
echo "--- the Debian symbols at released versions"
for symbols in debian/*.symbols; do
    package=$(basename "$symbols" .symbols)
    first=$(awk -v p="$package" '/^tavrelonix \(/ { v = $2; gsub(/[()]/, "", v) }
                                 /^  / && index($0, p) { f = v } END { print f }' debian/changelog)
    [ -n "$first" ] || fail "debian/changelog names no $package"
    while read -r symbol at; do
        dpkg --compare-versions "$at" ge "$first" && dpkg --compare-versions "$at" le "$version" \
            || fail "$symbols: $symbol at $at, but $package came with $first and this release is $version"
    done < <(sed -n 's/^ \([^ ]*@[^ ]*\) \([^ ]*\)$/\1 \2/p' "$symbols")
done

# --- the release recipes --------------------------------------------------
# packaging/tar-1.35, through which the Buildroot tarball is made, makes
# what GNU tar 1.35 makes, with the options of Buildroot's archives: a
# small tree's archive has the sha256 that 1.35 itself gave it.
echo "--- packaging/tar-1.35 archives as GNU tar 1.35"
fixture=$work/fixture
mkdir -p "$fixture/sub"
printf 'text\n' >"$fixture/file"
printf '#!/bin/sh\n' >"$fixture/run"
: >"$fixture/empty"
long=$(printf 'n%.0s' $(seq 150))
printf 'long\n' >"$fixture/sub/$long"
chmod 644 "$fixture/file" "$fixture/empty" "$fixture/sub/$long"
chmod 755 "$fixture/run"
ln -s file "$fixture/link"
(cd "$fixture" && find . -not -type d | LC_ALL=C sort >"$work/fixture.list" &&
    "$src/packaging/tar-1.35" cf - --transform="s#^\./#fixture/#S" --numeric-owner --owner=0 --group=0 \
        --mtime="2027-01-01T00:00:00+00:00" --format=posix --mode='go=u,go-w' -T "$work/fixture.list" \
        --pax-option="delete=atime,delete=ctime,delete=mtime,exthdr.name=%d/PaxHeaders/%f,exthdr.mtime={2027-01-01T00:00:00+00:00}") \
    >"$work/fixture.tar" || fail "packaging/tar-1.35 made no archive"
tar -tf "$work/fixture.tar" >/dev/null || fail "tar cannot read what packaging/tar-1.35 wrote"
[ "$(sha256sum <"$work/fixture.tar" | cut -d' ' -f1)" = da562c52374f60a950337a12fc44810dd62846352533635eb475848d21f118bc ] \
    || fail "packaging/tar-1.35 ($(tar --version | head -n 1)) does not make GNU tar 1.35's archive"

echo "--- the release recipes: their commits and hashes"
packaging/pin-release.sh --check | sed 's/^/    /'
