# SPDX-License-Identifier: MIT
# The Buildroot package built by Buildroot itself, offline, from the
# snapshots of .ci/third_party.sh: "make tavrelonix" for 32-bit ARM
# (cortex-a7, EABIhf) with Debian's cross compiler as an external toolchain,
#  - through BR2_EXTERNAL (packaging/buildroot), shared with the tools; the
#    tools run under qemu-arm; then, in the same output, the static
#    libraries without the tools, and programs linked to them (of
#    libtavrelonix, of libtavrelonix-edit, and of both);
#  - copied into Buildroot's package/, as a release recipe would be;
# and "make legal-info" in both. Skipped without the snapshots.
. .ci/third_party.sh
third_party_find buildroot-2026.02.3.tar.xz expat-2.8.1-git.tar.xz pkgconf-2.3.0-git.tar.xz || return 0
need_packages "${BASE_PACKAGES[@]}" build-essential g++-arm-linux-gnueabihf qemu-user binutils \
    rsync cpio unzip bc file wget perl python3 python3-magic python3-flake8 patch autoconf automake libtool xz-utils

# Outside the tree: legal-info archives the whole source tree of a local
# package, and Buildroot takes its version from the git tree it lies in.
# Kept when the stage fails.
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrelonix-buildroot.XXXXXX")
trap 'if [ $? -eq 0 ]; then rm -rf "$work"; else echo "kept for inspection: $work" >&2; fi' EXIT
mkdir -p "$work/src" "$work/bin"
# A clean checkout of this tree (changes not yet committed included), as a
# user would have it.
src=$work/tavrelonix
copy_tree "$src"
fail() { echo "FAIL: $*" >&2; exit 1; }
version=$(sed -n 's/^project(tavrelonix VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
doc=$src/examples/device.xml
triple=arm-linux-gnueabihf
# Long output goes to a log, shown when a step fails.
logged() {
    local log=$1; shift
    "$@" >"$log" 2>&1 || { tail -n 80 "$log" >&2; fail "$* (log: $log)"; }
}

echo "--- unpacking the snapshots"
for t in buildroot-2026.02.3 expat-2.8.1-git pkgconf-2.3.0-git; do
    tar -C "$work/src" -xf "$third_party/$t.tar.xz"
done
br=$work/src/buildroot-2026.02.3
# Git trees, not release tarballs: Buildroot neither generates their
# configure scripts nor patches an overridden package, so both are done
# here as a release and Buildroot's own patch would have them.
(cd "$work/src/expat-2.8.1" && logged "$work/expat-buildconf.log" ./buildconf.sh)
(cd "$work/src/pkgconf-2.3.0" &&
    logged "$work/pkgconf-patch.log" patch -p1 -i "$br/package/pkgconf/0001-Only-prefix-with-the-sysroot-a-subset-of-variables.patch" &&
    logged "$work/pkgconf-autogen.log" ./autogen.sh)

# The recipe passes Buildroot's own style checks (system python: the
# checker needs python3-magic).
(cd "$src/packaging/buildroot" && logged "$work/check-package.log" \
    /usr/bin/python3 "$br/utils/check-package" -b Config.in external.mk package/tavrelonix/*)

# --- toolchain --------------------------------------------------------
# Buildroot refuses a compiler configured --with-sysroot=/ (a
# distribution's). A copy of Debian's, found relative to itself, whose -v
# leaves that out, is a "custom, pre-installed" external toolchain; its
# sysroot is the copy's arm-linux-gnueabihf folder.
echo "--- external toolchain from Debian's cross compiler"
tc=$work/toolchain
mkdir -p "$tc/bin" "$tc/lib/gcc-cross"
gcc_version=$($triple-gcc -dumpversion)
for tool in "/usr/bin/$triple"-*; do
    ln -s "$tool" "$tc/bin/"
done
for drv in gcc g++ cpp; do
    rm "$tc/bin/$triple-$drv" "$tc/bin/$triple-$drv-$gcc_version"
    cp "/usr/bin/$triple-$drv-$gcc_version" "$tc/bin/"
    cat >"$tc/bin/$triple-$drv" <<EOF
#!/bin/bash
# $triple-$drv-$gcc_version, but -v does not report --with-sysroot=/.
set -o pipefail
real=\$(dirname "\$0")/$triple-$drv-$gcc_version
for arg; do
    if [ "\$arg" = -v ]; then
        { "\$real" "\$@" 2>&1 1>&3 3>&- | sed 's| --with-sysroot=/ | |' >&2; } 3>&1
        exit
    fi
done
exec "\$real" "\$@"
EOF
    chmod +x "$tc/bin/$triple-$drv"
done
cp -a "/usr/lib/gcc-cross/$triple" "$tc/lib/gcc-cross/"
cp -a "/usr/$triple" "$tc/"
mkdir -p "$tc/$triple/usr"
cp -a "/usr/$triple/include" "$tc/$triple/usr/"
# Buildroot wants GNU tar 1.35 and would build its own (a download, and a
# configure that refuses root without FORCE_UNSAFE_CONFIGURE=1). Here it
# unpacks, which 1.34 does as well, and packs the release's git download,
# which packaging/tar-1.35 gives 1.35's headers. Nothing else built here
# minds root.
ln -s "$src/packaging/tar-1.35" "$work/bin/tar"

# --- configuration ------------------------------------------------------
# Nothing but the toolchain and this package (and what it needs): no
# init, no busybox, no file system image.
defconfig=$work/defconfig
cat >"$defconfig" <<EOF
BR2_arm=y
BR2_cortex_a7=y
BR2_ARM_EABIHF=y
BR2_ARM_FPU_VFPV4=y
BR2_ARM_INSTRUCTIONS_THUMB2=y
BR2_DL_DIR="$work/dl"
BR2_TOOLCHAIN_EXTERNAL=y
BR2_TOOLCHAIN_EXTERNAL_CUSTOM=y
BR2_TOOLCHAIN_EXTERNAL_PREINSTALLED=y
BR2_TOOLCHAIN_EXTERNAL_PATH="$tc"
BR2_TOOLCHAIN_EXTERNAL_CUSTOM_PREFIX="$triple"
BR2_TOOLCHAIN_EXTERNAL_GCC_12=y
BR2_TOOLCHAIN_EXTERNAL_HEADERS_6_1=y
BR2_TOOLCHAIN_EXTERNAL_CUSTOM_GLIBC=y
BR2_TOOLCHAIN_EXTERNAL_CXX=y
BR2_TOOLCHAIN_EXTERNAL_OPENMP=y
# BR2_TOOLCHAIN_EXTERNAL_INET_RPC is not set
BR2_INIT_NONE=y
BR2_SYSTEM_BIN_SH_NONE=y
# BR2_PACKAGE_BUSYBOX is not set
# BR2_TARGET_ROOTFS_TAR is not set
BR2_PACKAGE_TAVRELONIX=y
EOF
# OUT [make arguments...]: a new output directory from the configuration,
# its sources the unpacked trees.
br_configure() {
    local out=$1; shift
    logged "$out.defconfig.log" make -C "$br" O="$out" BR2_DEFCONFIG="$defconfig" "$@" defconfig
    staging=$(br_var "$out" STAGING_DIR)
    cat >"$out/local.mk" <<EOF
EXPAT_OVERRIDE_SRCDIR = $work/src/expat-2.8.1
HOST_PKGCONF_OVERRIDE_SRCDIR = $work/src/pkgconf-2.3.0
EOF
}
br_make() {
    local out=$1; shift
    make -C "$out" TAR="$work/bin/tar" "$@"
}
br_var() { br_make "$1" -s VARS="$2" "${@:3}" printvars | sed -n "s/^$2=//p"; }
br_config_set() {
    local out=$1 line
    for line in "${@:2}"; do
        sed -i "/^\(# \)\?${line%%[= ]*}[= ]/d" "$out/.config"
        echo "$line" >>"$out/.config"
    done
    logged "$out.olddefconfig.log" br_make "$out" olddefconfig
}
# ARM programs run with the libraries of staging/ (STAGING_DIR: the link
# staging/ only comes with a full build).
run_arm() { qemu-arm -L "$staging" "$@"; }

# What a build of the shared libraries with the tools leaves in staging/
# and target/, and the tools at work under the emulator.
check_shared() {
    local out=$1 dir f name
    for dir in "$staging" "$out/target"; do
        for f in usr/lib/libtavrelonix.so.1 "usr/lib/libtavrelonix.so.$version" \
                 usr/include/tavrelonix.h usr/lib/pkgconfig/tavrelonix.pc \
                 usr/lib/libtavrelonix-edit.so.1 "usr/lib/libtavrelonix-edit.so.$version" \
                 usr/include/tavrelonix-edit.h usr/lib/pkgconfig/tavrelonix-edit.pc \
                 usr/bin/tavrelonix-get usr/bin/tavrelonix-set usr/share/doc/tavrelonix/LICENSE; do
            [ -e "$dir/$f" ] || fail "no $dir/$f"
        done
    done
    for name in tavrelonix tavrelonix-edit; do
        [ "$(readlink "$staging/usr/lib/lib$name.so")" = "lib$name.so.1" ] \
            || fail "$out: no lib$name.so link in staging"
        grep -qx "Version: $version" "$staging/usr/lib/pkgconfig/$name.pc" \
            || fail "$out: $name.pc without Version: $version"
    done
    "$src/tests/check_interface.sh" readelf "$out/target/usr/lib/libtavrelonix-edit.so.$version" \
        "$src/src/edit/tavrelonix-edit.map" libtavrelonix-edit.so.1 needed
    # The tools find libtavrelonix-edit in /usr/lib: no run path.
    for f in "$out"/target/usr/bin/tavrelonix-*; do
        if readelf -d "$f" | grep -E 'R(UN)?PATH'; then fail "$f has a run path"; fi
        readelf -h "$f" | grep -q 'Machine:.*ARM' || fail "$f is not an ARM program"
    done
    local conf=$work/device.xml
    cp "$doc" "$conf"
    run_arm "$out/target/usr/bin/tavrelonix-set" "$conf" /config/net/mtu 1400
    [ "$(run_arm "$out/target/usr/bin/tavrelonix-get" "$conf" /config/net/mtu)" = 1400 ] \
        || fail "$out: tavrelonix-get does not read what tavrelonix-set wrote"
    run_arm "$out/target/usr/bin/tavrelonix-get" --version | grep -q "$version" \
        || fail "$out: tavrelonix-get --version"
}

# legal-info names the licence and saves the file itself. It covers what
# "make tavrelonix" built: every configuration also has host-patchelf,
# which only a full build uses and whose source is not among the snapshots.
# check_legal_info OUT DIRVERSION [VERSION]: VERSION is the manifest's (by
# default this tree's).
check_legal_info() {
    local out=$1 dirver=$2 manifest_version=${3:-$version}
    logged "$out.legal-info.log" br_make "$out" legal-info PACKAGES=tavrelonix
    grep -q "^\"tavrelonix\",\"$manifest_version\",\"MIT\",\"LICENSE\"" "$out/legal-info/manifest.csv" \
        || { grep tavrelonix "$out/legal-info/manifest.csv" >&2; fail "$out: legal-info manifest"; }
    cmp "$src/LICENSE" "$out/legal-info/licenses/tavrelonix-$dirver/LICENSE" \
        || fail "$out: legal-info did not save LICENSE"
}

# --- through BR2_EXTERNAL -------------------------------------------------
out=$work/out-external
echo "--- BR2_EXTERNAL: make tavrelonix (shared, tools)"
br_configure "$out" BR2_EXTERNAL="$src/packaging/buildroot"
[ "$(br_var "$out" TAVRELONIX_SITE)" = "$src" ] || fail "TAVRELONIX_SITE is '$(br_var "$out" TAVRELONIX_SITE)'"
[ "$(br_var "$out" TAVRELONIX_VERSION)" = "$version" ] \
    || fail "TAVRELONIX_VERSION is '$(br_var "$out" TAVRELONIX_VERSION)', not $version"
SECONDS=0
logged "$out.make.log" br_make "$out" tavrelonix
echo "    built in ${SECONDS}s"
check_shared "$out"
check_legal_info "$out" "$version"

# The Lua module's option, as configured (no build: no Lua source among
# the snapshots): the interpreter's version and place for C modules.
br_config_set "$out" BR2_PACKAGE_LUA=y BR2_PACKAGE_LUA_5_4=y BR2_PACKAGE_TAVRELONIX_LUA=y
lua_opts=" $(br_var "$out" TAVRELONIX_CONF_OPTS) "
for opt in -DTAVRELONIX_BUILD_LUA=ON -DTAVRELONIX_LUA_VERSIONS=5.4 -DTAVRELONIX_LUA54_CMODDIR=lib/lua/5.4; do
    case $lua_opts in *" $opt "*) ;; *) fail "BR2_PACKAGE_TAVRELONIX_LUA: no $opt in$lua_opts" ;; esac
done
case " $(br_var "$out" TAVRELONIX_FINAL_DEPENDENCIES) " in
    *" luainterpreter "*) ;; *) fail "BR2_PACKAGE_TAVRELONIX_LUA: tavrelonix does not depend on luainterpreter" ;;
esac
br_config_set "$out" "# BR2_PACKAGE_TAVRELONIX_LUA is not set" "# BR2_PACKAGE_LUA is not set"
case " $(br_var "$out" TAVRELONIX_FINAL_DEPENDENCIES) " in
    *" luainterpreter "*) fail "luainterpreter still a dependency" ;;
esac

# The Python module's option, as configured (no build: no Python source
# among the snapshots): the target's headers, its site directory, and the
# dependency on python3.
br_config_set "$out" BR2_PACKAGE_PYTHON3=y BR2_PACKAGE_TAVRELONIX_PYTHON=y
python_version=$(br_var "$out" PYTHON3_VERSION_MAJOR)
[ -n "$python_version" ] || fail "BR2_PACKAGE_PYTHON3: no PYTHON3_VERSION_MAJOR"
python_opts=" $(br_var "$out" TAVRELONIX_CONF_OPTS) "
for opt in -DTAVRELONIX_BUILD_PYTHON=ON "-DPython3_EXECUTABLE=$(br_var "$out" HOST_DIR)/bin/python3" \
           "-DPython3_INCLUDE_DIR=$staging/usr/include/python$python_version" \
           "-DTAVRELONIX_PYTHON_DIR=lib/python$python_version/site-packages"; do
    case $python_opts in *" $opt "*) ;; *) fail "BR2_PACKAGE_TAVRELONIX_PYTHON: no $opt in$python_opts" ;; esac
done
case " $(br_var "$out" TAVRELONIX_FINAL_DEPENDENCIES) " in
    *" python3 "*) ;; *) fail "BR2_PACKAGE_TAVRELONIX_PYTHON: tavrelonix does not depend on python3" ;;
esac
br_config_set "$out" "# BR2_PACKAGE_TAVRELONIX_PYTHON is not set" "# BR2_PACKAGE_PYTHON3 is not set"
case " $(br_var "$out" TAVRELONIX_CONF_OPTS) " in
    *" -DTAVRELONIX_BUILD_PYTHON=OFF "*) ;; *) fail "no -DTAVRELONIX_BUILD_PYTHON=OFF without the option" ;;
esac

echo "--- BR2_EXTERNAL: static libraries, no tools"
# Buildroot removes nothing that an earlier build installed.
rm -f "$staging"/usr/lib/libtavrelonix*.so* "$out"/target/usr/lib/libtavrelonix*.so* \
    "$staging"/usr/bin/tavrelonix-* "$out"/target/usr/bin/tavrelonix-*
br_config_set "$out" BR2_PACKAGE_TAVRELONIX_STATIC=y "# BR2_PACKAGE_TAVRELONIX_TOOLS is not set"
logged "$out.static.log" br_make "$out" tavrelonix-dirclean tavrelonix
for f in libtavrelonix.a libtavrelonix-edit.a; do
    [ -f "$staging/usr/lib/$f" ] || fail "no $f in staging"
done
"$src/tests/check_archive.sh" readelf "$staging/usr/lib/libtavrelonix-edit.a" "$src/src/edit/tavrelonix-edit.map"
leftover=$(find "$staging" "$out/target" -name 'libtavrelonix*.so*' -o -name 'tavrelonix-*' -path '*/bin/*')
[ -z "$leftover" ] || fail "static build without tools installed: $leftover"
# Programs of the device's, built with Buildroot's compiler and pkg-config
# as a package of its would be: of each library, and of both.
consumer=$work/consumer-static
cflags="-std=c99 -Wall -Wextra"
[ "${TAVRELONIX_WERROR:-OFF}" != ON ] || cflags="$cflags -Werror"
. "$src/tests/consumer/parts.sh"
consumer_parts "$triple-nm" "$staging/usr/lib/libtavrelonix-edit.a"
for program in consumer edit_consumer both; do
    case $program in
        consumer) modules=tavrelonix ;;
        edit_consumer) modules=tavrelonix-edit ;;
        both) modules="tavrelonix tavrelonix-edit" ;;
    esac
    # shellcheck disable=SC2046,SC2086
    "$out/host/bin/$triple-gcc" $cflags $consumer_defs -o "$consumer-$program" \
        "$src/tests/consumer/$program.c" $("$out/host/bin/pkg-config" --cflags --libs $modules)
    if readelf -d "$consumer-$program" | grep -q 'NEEDED.*libtavrelonix'; then
        fail "$program needs a shared libtavrelonix"
    fi
done
run_arm "$consumer-consumer" "$doc" >"$consumer.out"
diff -u "$src/tests/consumer/expected.txt" "$consumer.out"
cp "$doc" "$consumer.xml"
run_arm "$consumer-edit_consumer" "$doc" "$consumer.xml" >"$consumer-edit.out"
diff -u <(consumer_expected "$src/tests/consumer/edit-expected.txt") "$consumer-edit.out"
run_arm "$consumer-both" "$doc" >"$consumer-both.out"
diff -u <(consumer_expected "$src/tests/consumer/both-expected.txt") "$consumer-both.out"

# --- copied into package/ -------------------------------------------------
# As a recipe of Buildroot's own: the release TAVRELONIX_RELEASE (this
# tree's version), fetched by git at its commit TAVRELONIX_VERSION (at that
# version). Buildroot downloads that commit here, from this clone, and
# checks the tarball against tavrelonix.hash; the build then takes this
# tree through local.mk.
echo "--- package/: the release's download, then make tavrelonix (shared, tools)"
cp -r "$src/packaging/buildroot/package/tavrelonix" "$br/package/"
sed -i 's|^\tsource "package/tinyxml/Config.in"|\tsource "package/tavrelonix/Config.in"\n&|' "$br/package/Config.in"
grep -q 'package/tavrelonix/Config.in' "$br/package/Config.in" || fail "package/Config.in not extended"
out=$work/out-package
br_configure "$out"
echo "TAVRELONIX_OVERRIDE_SRCDIR = $src" >>"$out/local.mk"
release_var() { br_var "$out" "$1" TAVRELONIX_OVERRIDE_SRCDIR= "${@:2}"; }
release=$(release_var TAVRELONIX_RELEASE)
commit=$(release_var TAVRELONIX_VERSION)
[ "$release" = "$version" ] || fail "package/: TAVRELONIX_RELEASE is '$release', the tree is at $version"
[ "$(release_var TAVRELONIX_SITE_METHOD)" = git ] || fail "package/: TAVRELONIX_SITE_METHOD is not git"
[ "$(release_var TAVRELONIX_SITE)" = "https://github.com/tavrelonix/tavrelonix.git" ] \
    || fail "package/: TAVRELONIX_SITE is '$(release_var TAVRELONIX_SITE)'"
git show "$commit:CMakeLists.txt" 2>/dev/null | grep -q "^project(tavrelonix VERSION $release " \
    || fail "package/: TAVRELONIX_VERSION $commit is no commit of this clone at version $release"
# The clone as Buildroot's git helper fetches it: a repository whose one
# branch is the commit, on this clone's objects. No backup site: nothing
# comes from the network.
clone=$work/clone.git
git -c init.defaultBranch=release init -q --bare "$clone"
echo "$(git rev-parse --path-format=absolute --git-common-dir)/objects" >"$clone/objects/info/alternates"
git -C "$clone" update-ref refs/heads/release "$commit"
tarball=$(release_var TAVRELONIX_SOURCE)
logged "$out.source.log" br_make "$out" tavrelonix-source TAVRELONIX_OVERRIDE_SRCDIR= \
    TAVRELONIX_SITE="file://$clone" BR2_BACKUP_SITE=
grep -q "^$tarball: OK (sha256: " "$out.source.log" \
    || { tail -n 20 "$out.source.log" >&2; fail "package/: Buildroot did not check $tarball against tavrelonix.hash"; }
echo "    $tarball: its hash checked by Buildroot"
SECONDS=0
logged "$out.make.log" br_make "$out" tavrelonix
echo "    built in ${SECONDS}s"
check_shared "$out"
# An overridden tree's files are filed under the version "custom"; the
# manifest names the release's commit, as it does for any git download.
check_legal_info "$out" custom "$commit"
(cd "$br" && logged "$work/check-package-in-tree.log" /usr/bin/python3 utils/check-package package/tavrelonix/*)
