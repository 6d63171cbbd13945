# SPDX-License-Identifier: MIT
# The Yocto layer parsed by bitbake itself, offline, from the snapshots of
# .ci/third_party.sh (oe-core and its bitbake): the release recipe through
# "bitbake -e tavrelonix", every recipe of the layers through "bitbake -p",
# and the recipe again with the local.conf lines of the layer's README
# that build this tree (externalsrc) as a static library without the
# tools. Any warning fails. Nothing is built by bitbake: that needs the
# network; this tree, configured as each of those two runs of the recipe
# configures it, is built and installed instead, and its files split into
# the recipe's packages by oe-core's own code, where none may be left out.
# Root or not: as a normal user the sanity class is kept (it passes).
# Skipped without the snapshots.
. .ci/third_party.sh
third_party_find openembedded-core-wrynose.tar.xz bitbake-2.18.tar.xz || return 0
# What oe-core's HOSTTOOLS name: a missing one stops even a parse.
need_packages "${BASE_PACKAGES[@]}" build-essential python3 python3-dev gawk chrpath diffstat cpio file wget git zstd lz4 \
    xz-utils bzip2 patch rpcsvc-proto locales

src=$PWD
layer=$src/packaging/yocto/meta-tavrelonix
recipe=$layer/recipes-support/tavrelonix/tavrelonix_$(sed -n 's/^project(tavrelonix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt).bb
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$recipe" ] || fail "no recipe $recipe for the version of CMakeLists.txt"
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrelonix-yocto.XXXXXX")
trap 'if [ $? -eq 0 ]; then rm -rf "$work"; else echo "kept for inspection: $work" >&2; fi' EXIT

echo "--- unpacking the snapshots"
tar -C "$work" -xf "$third_party/openembedded-core-wrynose.tar.xz"
tar -C "$work" -xf "$third_party/bitbake-2.18.tar.xz"
oe=$work/openembedded-core-wrynose

# bitbake wants en_US.UTF-8; a private copy leaves the system's locales
# as they are.
mkdir -p "$work/locale"
localedef -i en_US -f UTF-8 "$work/locale/en_US.UTF-8"
bb_env=(LOCPATH="$work/locale" LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 BB_ENV_PASSTHROUGH_ADDITIONS=LOCPATH
        PATH="$work/bitbake-2.18/bin:$PATH")

build=$work/build
mkdir -p "$build/conf"
cat >"$build/conf/bblayers.conf" <<EOF
BBPATH = "\${TOPDIR}"
BBFILES ?= ""
BBLAYERS = "$oe/meta $layer"
EOF
# Offline: nothing is fetched, and the sanity class's connectivity check
# is not made.
cat >"$build/conf/local.conf" <<EOF
MACHINE = "qemuarm"
DL_DIR = "$work/downloads"
BB_NO_NETWORK = "1"
CONF_VERSION = "2"
EOF
# The sanity class refuses root; a parse needs none of its checks. A
# build runs as a normal user, with the class.
if [ "$(id -u)" -eq 0 ]; then
    echo 'INHERIT:remove = "sanity"' >>"$build/conf/local.conf"
fi

# Runs bitbake in the build directory; any warning or error fails.
bb() {
    local log=$work/bitbake-$1.log; shift
    if ! (cd "$build" && env "${bb_env[@]}" bitbake "$@") >"$log" 2>&1; then
        tail -n 60 "$log" >&2
        fail "bitbake $* (log: $log)"
    fi
    if grep -E '^(WARNING|ERROR):' "$log"; then fail "bitbake $* warned (log: $log)"; fi
}
# The value of a variable in "bitbake -e" output (exported or not).
bbvar() { sed -n "s/^\(export \)\?$2=\"\(.*\)\"\$/\2/p" "$work/bitbake-$1.log"; }
expect() {
    local log=$1 var=$2 want=$3 got
    got=$(bbvar "$log" "$var")
    [ "$got" = "$want" ] || fail "$log: $var is '$got', not '$want'"
}
expect_has() {
    local log=$1 var=$2 word got
    got=" $(bbvar "$log" "$var") "
    for word in "${@:3}"; do
        case $got in *" $word "*) ;; *) fail "$log: $var '$got' has no '$word'" ;; esac
    done
}

echo "--- bitbake -e tavrelonix (the release)"
SECONDS=0
bb release -e tavrelonix
echo "    ${SECONDS}s"
version=$(sed -n 's/^project(tavrelonix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
expect release PV "$version"
expect release LICENSE MIT
srcrev=$(bbvar release SRCREV)
case $(bbvar release SRC_URI) in
    git://*) ;; *) fail "release SRC_URI is '$(bbvar release SRC_URI)'" ;;
esac
expect_has release PACKAGECONFIG_CONFARGS -DTAVRELONIX_BUILD_TOOLS=ON
expect_has release EXTRA_OECMAKE -DTAVRELONIX_BUILD_TESTS=OFF
expect_has release PACKAGES tavrelonix tavrelonix-tools tavrelonix-dev tavrelonix-staticdev \
    tavrelonix-edit tavrelonix-edit-dev tavrelonix-edit-staticdev
# The checksum a build would verify, and the commit it would fetch: one of
# this project's, an ancestor of HEAD, at the recipe's version (the release
# stage checks the recipe file itself the same way).
lic=$(bbvar release LIC_FILES_CHKSUM)
[ "$lic" = "file://LICENSE;md5=$(md5sum <LICENSE | cut -d' ' -f1)" ] || fail "LIC_FILES_CHKSUM '$lic' is not LICENSE's"
if git cat-file -e "$srcrev^{commit}" 2>/dev/null; then
    git show "$srcrev:CMakeLists.txt" | grep -q "^project(tavrelonix VERSION $version " \
        || fail "SRCREV $srcrev is not at version $version"
    git show "$srcrev:LICENSE" | cmp -s - LICENSE || fail "LICENSE changed since SRCREV $srcrev"
    git merge-base --is-ancestor "$srcrev" HEAD || fail "SRCREV $srcrev is not an ancestor of HEAD"
elif [ "$(git rev-parse --is-shallow-repository)" = true ]; then
    echo "    a shallow clone: SRCREV $srcrev not checked"
else
    fail "SRCREV $srcrev is no commit of this repository"
fi

echo "--- bitbake -p (every recipe of oe-core and the layer)"
SECONDS=0
bb parse -p
echo "    ${SECONDS}s: $(grep -o 'Parsing of .*' "$work/bitbake-parse.log" | tail -n1)"

echo "--- bitbake -e tavrelonix (this tree through externalsrc; static, no tools)"
# The lines the layer's README gives for a local checkout, pointed at a
# copy of this tree (changes not yet committed included): externalsrc
# hashes a git checkout by adding it to a scratch index, which writes
# objects into its repository.
checkout=$work/tavrelonix
copy_tree "$checkout"
sed -n '/^    INHERIT += "externalsrc"/,/^$/p' "$layer/README.md" | sed 's/^    //' |
    sed "s|/path/to/tavrelonix|$checkout|" >"$work/externalsrc.conf"
grep -q '^EXTERNALSRC:pn-tavrelonix = ' "$work/externalsrc.conf" || fail "no externalsrc lines in the layer's README"
cat "$work/externalsrc.conf" >>"$build/conf/local.conf"
echo 'PACKAGECONFIG:pn-tavrelonix = "static"' >>"$build/conf/local.conf"
SECONDS=0
bb local -e tavrelonix
echo "    ${SECONDS}s"
expect local S "$checkout"
expect local EXTERNALSRC "$checkout"
case " $(bbvar local SRC_URI) " in *git://*) fail "externalsrc kept the git SRC_URI" ;; esac
expect_has local PACKAGECONFIG_CONFARGS -DTAVRELONIX_SHARED=OFF -DTAVRELONIX_BUILD_TOOLS=OFF

echo "--- bitbake -e tavrelonix (PACKAGECONFIG lua)"
# The Lua module: built against oe-core's lua, in a package of its own.
sed -i 's/^PACKAGECONFIG:pn-tavrelonix = .*/PACKAGECONFIG:pn-tavrelonix = "tools lua"/' "$build/conf/local.conf"
SECONDS=0
bb lua -e tavrelonix
echo "    ${SECONDS}s"
expect_has lua PACKAGECONFIG_CONFARGS -DTAVRELONIX_BUILD_LUA=ON -DTAVRELONIX_BUILD_TOOLS=ON
expect_has lua DEPENDS lua
expect_has lua PACKAGES tavrelonix-lua
expect lua FILES:tavrelonix-lua /usr/lib/lua

echo "--- bitbake -e tavrelonix (PACKAGECONFIG python)"
# The Python package: oe-core's python3 for the target, built with the
# native interpreter, in a package of its own.
sed -i 's/^PACKAGECONFIG:pn-tavrelonix = .*/PACKAGECONFIG:pn-tavrelonix = "tools python"/' "$build/conf/local.conf"
SECONDS=0
bb python -e tavrelonix
echo "    ${SECONDS}s"
python_dir=$(bbvar python PYTHON_SITEPACKAGES_DIR)
case $python_dir in /usr/lib/python3.*/site-packages) ;; *) fail "PYTHON_SITEPACKAGES_DIR is '$python_dir'" ;; esac
expect_has python PACKAGECONFIG_CONFARGS -DTAVRELONIX_BUILD_PYTHON=ON -DTAVRELONIX_BUILD_TOOLS=ON \
    "-DTAVRELONIX_PYTHON_DIR=$python_dir" "-DPython3_EXECUTABLE=$(bbvar python PYTHON)" \
    "-DPython3_INCLUDE_DIR=$(bbvar python STAGING_INCDIR)/$(bbvar python PYTHON_DIR)"
expect_has python DEPENDS python3 python3-native
expect_has python PACKAGES tavrelonix-python
expect python FILES:tavrelonix-python "$python_dir/tavrelonix"
expect python RDEPENDS:tavrelonix-python python3-core
expect_has release PACKAGECONFIG_CONFARGS -DTAVRELONIX_BUILD_PYTHON=OFF

# --- the packages ---------------------------------------------------------
# do_install's files, from this tree configured with the arguments of each
# run above (EXTRA_OECMAKE and PACKAGECONFIG), split by its PACKAGES and
# FILES; each file below must land in its package.
split_packages() {
    local log=$1 build=$work/install-$1 args
    read -r -a args <<<"$(bbvar "$log" EXTRA_OECMAKE) $(bbvar "$log" PACKAGECONFIG_CONFARGS)"
    # Nothing of the target's Python is built here: this machine's stands in.
    args=("${args[@]/#-DPython3_EXECUTABLE=*/-DPython3_EXECUTABLE=/usr/bin/python3}")
    args=("${args[@]/#-DPython3_INCLUDE_DIR=*/-DPython3_INCLUDE_DIR=$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_path("include"))')}")
    { cmake -S "$src" -B "$build" -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=lib \
          -DTAVRELONIX_WERROR="${TAVRELONIX_WERROR:-OFF}" "${args[@]}" &&
      cmake --build "$build" -j"$(nproc)" && DESTDIR="$build.image" cmake --install "$build"; } >"$build.log" 2>&1 \
        || { tail -n 40 "$build.log" >&2; fail "building and installing as $log configures (log: $build.log)"; }
    python3 "$src/.ci/yocto_split.py" "$work/bitbake-2.18/lib" "$oe/meta/lib" "$build.image" \
        "$work/bitbake-$log.log" >"$build.split" || fail "$log: files that no package ships (above)"
    echo "    $log: $(wc -l <"$build.split") files in $(cut -d' ' -f1 "$build.split" | sort -u | tr '\n' ' ')"
}
echo "--- do_install's files in the recipe's packages"
split_packages release
split_packages local
split_packages python
while read -r log pkg path; do
    grep -qx "$pkg $path" "$work/install-$log.split" \
        || fail "$log: $path is not in $pkg: $(grep " $path\$" "$work/install-$log.split" || echo nowhere)"
done <<EOF
release tavrelonix /usr/lib/libtavrelonix.so.$version
release tavrelonix /usr/lib/libtavrelonix.so.1
release tavrelonix-dev /usr/lib/libtavrelonix.so
release tavrelonix-dev /usr/include/tavrelonix.h
release tavrelonix-dev /usr/lib/pkgconfig/tavrelonix.pc
release tavrelonix-dev /usr/lib/cmake/tavrelonix/tavrelonixConfig.cmake
release tavrelonix-dev /usr/lib/cmake/tavrelonix/tavrelonixTargets.cmake
release tavrelonix-dev /usr/share/man/man3/tavrelonix.3
release tavrelonix-dev /usr/share/man/man3/Tavrelonix_ReadAll.3
release tavrelonix-edit /usr/lib/libtavrelonix-edit.so.$version
release tavrelonix-edit /usr/lib/libtavrelonix-edit.so.1
release tavrelonix-edit-dev /usr/lib/libtavrelonix-edit.so
release tavrelonix-edit-dev /usr/include/tavrelonix-edit.h
release tavrelonix-edit-dev /usr/lib/pkgconfig/tavrelonix-edit.pc
release tavrelonix-edit-dev /usr/lib/cmake/tavrelonix/tavrelonixEditTargets.cmake
release tavrelonix-edit-dev /usr/share/man/man3/tavrelonix-edit.3
release tavrelonix-edit-dev /usr/share/man/man3/Tvx_QueryFile.3
release tavrelonix-tools /usr/bin/tavrelonix-get
release tavrelonix-tools /usr/bin/tavrelonix-set
release tavrelonix-doc /usr/share/man/man1/tavrelonix-set.1
release tavrelonix-doc /usr/share/doc/tavrelonix/LICENSE
local tavrelonix-staticdev /usr/lib/libtavrelonix.a
local tavrelonix-edit-staticdev /usr/lib/libtavrelonix-edit.a
local tavrelonix-edit-dev /usr/include/tavrelonix-edit.h
local tavrelonix-edit-dev /usr/lib/pkgconfig/tavrelonix-edit.pc
python tavrelonix-python $python_dir/tavrelonix/__init__.py
python tavrelonix-python $python_dir/tavrelonix/_tavrelonix.abi3.so
python tavrelonix-tools /usr/bin/tavrelonix-get
EOF
