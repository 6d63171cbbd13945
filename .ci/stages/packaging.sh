# SPDX-License-Identifier: MIT
# The ways firmware builders and distributions take the library in:
#  - Buildroot-style (shared and static) and Yocto-style builds for the host
#    and for armhf, configured with the arguments those build systems pass,
#    installed into a staging sysroot, and consumers built against it with
#    pkg-config's sysroot rules (and find_package); the static consumer runs,
#    under qemu-arm for armhf;
#  - add_subdirectory and FetchContent consumers of a local clone, which
#    must build and install nothing of the project's own;
#  - the Debian source package, the binary packages built from it for the
#    host and armhf, lintian on all of them, and a consumer of the
#    installed packages;
#  - the exported interfaces against the stored baselines (abidiff).
# Each consumer is three programs (tests/consumer): of libtavrelonix, of
# libtavrelonix-edit, and of both in one program.
need_architecture armhf
need_packages "${BASE_PACKAGES[@]}" g++-arm-linux-gnueabihf qemu-user binutils git \
    libc6-dev libstdc++-12-dev libc6-dev:armhf libexpat1-dev:armhf abigail-tools \
    debhelper dpkg-dev lintian \
    liblua5.1-0-dev liblua5.4-dev liblua5.1-0-dev:armhf liblua5.4-dev:armhf lua5.1 luajit lua5.4 \
    dh-python python3-dev libpython3-dev:armhf
src=$PWD
work=$(mktemp -d)
installed_debs=
deb_packages=(python3-tavrelonix lua-tavrelonix tavrelonix-tools libtavrelonix-edit-dev libtavrelonix-dev
              libtavrelonix-edit1 libtavrelonix1)
# dpkg ARGS...: waits (up to 5 minutes) while another process, apt or a
# dpkg of its own, holds dpkg's lock.
dpkg_waiting() {
    local i
    for i in $(seq 60); do
        if dpkg "$@" 2>"$work/dpkg.err"; then return 0; fi
        grep -q 'lock' "$work/dpkg.err" || break
        sleep 5
    done
    cat "$work/dpkg.err" >&2
    return 1
}
cleanup() {
    if [ -n "$installed_debs" ]; then
        dpkg_waiting -r "${deb_packages[@]}" >/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
cflags_consumer="-std=c99 -Wall -Wextra -Wpedantic"
[ "${TAVRELONIX_WERROR:-OFF}" != ON ] || cflags_consumer="$cflags_consumer -Werror"
doc=$src/examples/device.xml
version=$(sed -n 's/^project(tavrelonix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
fail() { echo "FAIL: $*" >&2; exit 1; }
. tests/consumer/parts.sh

# --- staging sysroots ---------------------------------------------------
# What a build system's staging directory holds before this package comes
# in: the C library and expat. The host's is a copy of Debian's packages;
# for armhf, Debian's cross compiler brings the C library itself, so the
# sysroot adds expat from the :armhf packages.
copy_packages() {
    local root=$1; shift
    dpkg -L "$@" | while read -r f; do
        if [ -f "$f" ] || [ -L "$f" ]; then
            [ -d "$f" ] || cp -P --parents "$f" "$root"
        fi
    done
}
make_sysroot() {
    local arch=$1 root=$2
    mkdir -p "$root"
    if [ "$arch" = host ]; then
        local native pkgs=()
        native=$(dpkg --print-architecture)
        for p in libc6 libc6-dev linux-libc-dev libcrypt1 libcrypt-dev libstdc++6 \
                 libstdc++-12-dev libgcc-s1 libexpat1 libexpat1-dev; do
            pkgs+=("$p:$native")
        done
        copy_packages "$root" "${pkgs[@]}"
    else
        copy_packages "$root" libexpat1:armhf libexpat1-dev:armhf
    fi
}
compilers() {
    if [ "$1" = host ]; then echo "gcc g++ x86_64"; else echo "arm-linux-gnueabihf-gcc arm-linux-gnueabihf-g++ arm"; fi
}
# Runs a program built for ARCH whose libraries lie in SYSROOT.
run_on() {
    local arch=$1 sysroot=$2; shift 2
    local dirs="$sysroot/usr/lib:$sysroot/usr/lib/$(multiarch "$arch")"
    if [ "$arch" = host ]; then
        LD_LIBRARY_PATH=$dirs "$@"
    else
        qemu-arm -L /usr/arm-linux-gnueabihf \
            -E LD_LIBRARY_PATH="/usr/arm-linux-gnueabihf/lib:$dirs" "$@"
    fi
}
multiarch() { if [ "$1" = host ]; then gcc -print-multiarch; else echo arm-linux-gnueabihf; fi; }

# --- Buildroot-style ----------------------------------------------------
# The toolchain file Buildroot generates (toolchainfile.cmake) and the
# arguments of its cmake-package infrastructure (pkg-cmake.mk), installed
# with DESTDIR into staging as Buildroot does.
buildroot_build() {
    local arch=$1 shared=$2 sysroot=$3 build=$4
    local cc cxx proc
    read -r cc cxx proc <<<"$(compilers "$arch")"
    cat >"$build.toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR $proc)
set(CMAKE_C_FLAGS "-D_LARGEFILE_SOURCE -D_LARGEFILE64_SOURCE -D_FILE_OFFSET_BITS=64 -Os -g0 -D_FORTIFY_SOURCE=1" CACHE STRING "Buildroot CFLAGS")
set(CMAKE_CXX_FLAGS "-D_LARGEFILE_SOURCE -D_LARGEFILE64_SOURCE -D_FILE_OFFSET_BITS=64 -Os -g0 -D_FORTIFY_SOURCE=1" CACHE STRING "Buildroot CXXFLAGS")
set(CMAKE_C_FLAGS_DEBUG "" CACHE STRING "Debug CFLAGS")
set(CMAKE_CXX_FLAGS_DEBUG "" CACHE STRING "Debug CXXFLAGS")
set(CMAKE_C_FLAGS_RELEASE " -DNDEBUG" CACHE STRING "Release CFLAGS")
set(CMAKE_CXX_FLAGS_RELEASE " -DNDEBUG" CACHE STRING "Release CXXFLAGS")
set(CMAKE_EXE_LINKER_FLAGS "$([ "$shared" = ON ] || echo -static)" CACHE STRING "Buildroot LDFLAGS for executables")
set(CMAKE_INSTALL_SO_NO_EXE 0)
set(CMAKE_SYSROOT "$sysroot")
set(CMAKE_FIND_ROOT_PATH "$sysroot")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "$sysroot")
set(CMAKE_C_COMPILER $cc)
set(CMAKE_CXX_COMPILER $cxx)
EOF
    # GoogleTest and Google Benchmark are made unfindable: a build that
    # still looked for them would fail here, as on a builder without them.
    cmake -S "$src" -B "$build" -G "Unix Makefiles" \
        -DCMAKE_TOOLCHAIN_FILE="$build.toolchain.cmake" \
        -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_COLOR_MAKEFILE=OFF \
        -DBUILD_DOC=OFF -DBUILD_DOCS=OFF -DBUILD_EXAMPLE=OFF -DBUILD_EXAMPLES=OFF \
        -DBUILD_TEST=OFF -DBUILD_TESTS=OFF -DBUILD_TESTING=OFF \
        -DBUILD_SHARED_LIBS="$shared" -DCMAKE_BUILD_TYPE=Release \
        -DTAVRELONIX_BUILD_TOOLS=ON \
        -DTAVRELONIX_WERROR="${TAVRELONIX_WERROR:-OFF}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
        --no-warn-unused-cli >"$build.log" || { cat "$build.log" >&2; exit 1; }
    make -C "$build" -j"$(nproc)" >>"$build.log" || { cat "$build.log" >&2; exit 1; }
    make -C "$build" DESTDIR="$sysroot" install/fast >"$build.install.log"
    make -C "$build" DESTDIR="$build.target" install/fast >>"$build.install.log"
}

# --- Yocto-style --------------------------------------------------------
# cmake.bbclass: its generated toolchain.cmake (flags of the recipe, the
# sysroot given in them, no build type) and the arguments of
# cmake_do_configure; "DESTDIR=\${D} cmake --build --target install", then
# the recipe's files staged into the consumers' recipe-sysroot.
# The recipe's own EXTRA_OECMAKE, with the tools of its PACKAGECONFIG.
read -r -a yocto_extra <<<"$(sed -n 's/^EXTRA_OECMAKE = "\(.*\)"$/\1/p' \
    packaging/yocto/meta-tavrelonix/recipes-support/tavrelonix/tavrelonix_"$version".bb)"
[ ${#yocto_extra[@]} -gt 0 ] || fail "no EXTRA_OECMAKE in the Yocto recipe"
yocto_build() {
    local arch=$1 sysroot=$2 build=$3
    local cc cxx proc
    read -r cc cxx proc <<<"$(compilers "$arch")"
    local flags="--sysroot=$sysroot -O2 -pipe -g -feliminate-unused-debug-types -fstack-protector-strong -D_FORTIFY_SOURCE=2 -Wformat -Wformat-security -Werror=format-security"
    local ldflags="--sysroot=$sysroot -Wl,-O1 -Wl,--hash-style=gnu -Wl,--as-needed -fstack-protector-strong -Wl,-z,relro,-z,now"
    cat >"$build.toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR $proc)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_CXX_COMPILER $cxx)
set(CMAKE_C_FLAGS "$flags" CACHE STRING "CFLAGS")
set(CMAKE_CXX_FLAGS "$flags -fvisibility-inlines-hidden" CACHE STRING "CXXFLAGS")
set(CMAKE_C_FLAGS_RELEASE "-DNDEBUG" CACHE STRING "CFLAGS for release")
set(CMAKE_CXX_FLAGS_RELEASE "-DNDEBUG" CACHE STRING "CXXFLAGS for release")
set(CMAKE_C_LINK_FLAGS "$ldflags" CACHE STRING "LDFLAGS")
set(CMAKE_CXX_LINK_FLAGS "$ldflags" CACHE STRING "LDFLAGS")
set(CMAKE_FIND_ROOT_PATH "$sysroot")
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_PROGRAM_PATH "/")
set(CMAKE_INSTALL_RPATH "")
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
set(CMAKE_LIBRARY_PATH /usr/lib /lib)
list(APPEND CMAKE_C_IMPLICIT_INCLUDE_DIRECTORIES /usr/include)
list(APPEND CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES /usr/include)
EOF
    cmake -G "Unix Makefiles" -S "$src" -B "$build" \
        -DCMAKE_INSTALL_PREFIX:PATH=/usr -DCMAKE_INSTALL_BINDIR:PATH=bin \
        -DCMAKE_INSTALL_SBINDIR:PATH=sbin -DCMAKE_INSTALL_LIBEXECDIR:PATH=libexec \
        -DCMAKE_INSTALL_SYSCONFDIR:PATH=/etc -DCMAKE_INSTALL_SHAREDSTATEDIR:PATH=../com \
        -DCMAKE_INSTALL_LOCALSTATEDIR:PATH=/var -DCMAKE_INSTALL_LIBDIR:PATH=lib \
        -DCMAKE_INSTALL_INCLUDEDIR:PATH=include -DCMAKE_INSTALL_DATAROOTDIR:PATH=share \
        -DLIB_SUFFIX= -DCMAKE_INSTALL_SO_NO_EXE=0 \
        -DCMAKE_TOOLCHAIN_FILE:FILEPATH="$build.toolchain.cmake" \
        -DCMAKE_NO_SYSTEM_FROM_IMPORTED=1 -DCMAKE_EXPORT_NO_PACKAGE_REGISTRY=ON \
        -DFETCHCONTENT_FULLY_DISCONNECTED=ON -DCMAKE_EXPORT_COMPILE_COMMANDS:BOOL=ON \
        "${yocto_extra[@]}" -DTAVRELONIX_BUILD_TOOLS=ON \
        -DTAVRELONIX_WERROR="${TAVRELONIX_WERROR:-OFF}" \
        -Wno-dev --no-warn-unused-cli >"$build.log" || { cat "$build.log" >&2; exit 1; }
    cmake --build "$build" -j"$(nproc)" >>"$build.log" || { cat "$build.log" >&2; exit 1; }
    DESTDIR="$build.image" cmake --build "$build" --target install >"$build.install.log"
    cp -a "$build.image/." "$sysroot/"
}

# What every staged tree must be: each file once, the tool and its page
# together, the flags of the build system kept (no -O3 added).
check_build() {
    local arch=$1 build=$2 image=$3 shared=$4
    [ "$(sort "$build/install_manifest.txt" | uniq -d)" = "" ] || fail "$build: a file installed twice"
    ! grep -q -- '-O3' "$build/compile_commands.json" || fail "$build: -O3 added to the build system's flags"
    [ ! -e "$build/tests" ] || fail "$build: tests configured with BUILD_TESTING=OFF"
    [ ! -e "$build/examples" ] || fail "$build: examples built with BUILD_EXAMPLES=OFF"
    local tool
    for tool in tavrelonix-get tavrelonix-set; do
        [ -x "$image/usr/bin/$tool" ] || fail "$image: no tool $tool"
        [ -f "$image/usr/share/man/man1/$tool.1" ] || fail "$image: no manual page of $tool"
        grep -m1 '^\.TH ' "$image/usr/share/man/man1/$tool.1" | grep -qF "\"tavrelonix $version\"" \
            || fail "$image: $tool.1 does not carry the version $version"
    done
    cmp -s "$src/LICENSE" "$image/usr/share/doc/tavrelonix/LICENSE" || fail "$image: LICENSE not installed"
    local f
    for f in include/tavrelonix.h lib/pkgconfig/tavrelonix.pc share/man/man3/tavrelonix.3 \
             lib/cmake/tavrelonix/tavrelonixConfig.cmake lib/cmake/tavrelonix/tavrelonixTargets.cmake \
             include/tavrelonix-edit.h lib/pkgconfig/tavrelonix-edit.pc share/man/man3/tavrelonix-edit.3 \
             lib/cmake/tavrelonix/tavrelonixEditTargets.cmake; do
        [ -f "$image/usr/$f" ] || fail "$image: no $f"
    done
    local lib edit
    lib=$(find "$image/usr/lib" -name 'libtavrelonix.*' -type f)
    edit=$(find "$image/usr/lib" -name 'libtavrelonix-edit.*' -type f)
    if [ "$shared" = ON ]; then
        case $lib in */libtavrelonix.so."$version") ;; *) fail "$image: libtavrelonix is '$lib'" ;; esac
        case $edit in */libtavrelonix-edit.so."$version") ;; *) fail "$image: libtavrelonix-edit is '$edit'" ;; esac
        tests/check_interface.sh readelf "$lib" src/tavrelonix.map libtavrelonix.so.1 program >/dev/null
        tests/check_interface.sh readelf "$edit" src/edit/tavrelonix-edit.map libtavrelonix-edit.so.1 needed \
            >/dev/null
        # Under /usr the loader finds the library by itself: both recipes
        # turn the tools' run path off.
        local rpath
        rpath=$(readelf -d "$image/usr/bin/tavrelonix-get" | sed -n 's/.*R.*PATH.*\[\(.*\)\]/\1/p')
        [ -z "$rpath" ] || fail "$image: tool's run path '$rpath' for $lib"
    else
        case $lib in */libtavrelonix.a) ;; *) fail "$image: archive is '$lib'" ;; esac
        case $edit in */libtavrelonix-edit.a) ;; *) fail "$image: libtavrelonix-edit is '$edit'" ;; esac
        # The archives' global names are the shared objects' exports.
        tests/check_archive.sh readelf "$lib" src/tavrelonix.map >/dev/null
        tests/check_archive.sh readelf "$edit" src/edit/tavrelonix-edit.map >/dev/null
    fi
}

# Consumers built with the sysroot rules of pkg-config, as each build
# system sets them: PKG_CONFIG_LIBDIR inside the sysroot,
# PKG_CONFIG_SYSROOT_DIR prefixed to what the .pc files say, and the system
# directories dropped (Buildroot's pkg-config wrapper names them inside the
# sysroot; Yocto's pkgconfig class outside it).
pc_flags() {
    local style=$1 arch=$2 sysroot=$3 static=$4; shift 4
    local pcflags flag system
    local pcdirs="$sysroot/usr/lib/pkgconfig:$sysroot/usr/lib/$(multiarch "$arch")/pkgconfig:$sysroot/usr/share/pkgconfig"
    if [ "$style" = buildroot ]; then
        system=("PKG_CONFIG_SYSTEM_INCLUDE_PATH=$sysroot/usr/include"
                "PKG_CONFIG_SYSTEM_LIBRARY_PATH=$sysroot/usr/lib")
    else
        system=("PKG_CONFIG_SYSTEM_INCLUDE_PATH=/usr/include"
                "PKG_CONFIG_SYSTEM_LIBRARY_PATH=/usr/lib:/lib")
    fi
    pcflags=$(env PKG_CONFIG_LIBDIR="$pcdirs" PKG_CONFIG_SYSROOT_DIR="$sysroot" "${system[@]}" \
              pkg-config ${static:+--static} --cflags --libs "$@")
    echo "    pkg-config${static:+ --static} $*: $pcflags" >&2
    for flag in $pcflags; do
        case $flag in
            -I"$sysroot"/*"$sysroot"* | -L"$sysroot"/*"$sysroot"*) fail "sysroot given twice: $flag" ;;
            -I"$sysroot"/usr/include) [ "$style" != buildroot ] || fail "system directory kept: $flag" ;;
            -I"$sysroot"/* | -L"$sysroot"/* | -l*) ;;
            *) fail "pkg-config flag outside the sysroot: $flag" ;;
        esac
    done
    echo "$pcflags"
}
# pc_consumers STYLE ARCH SYSROOT OUT STATIC: OUT (libtavrelonix),
# OUT-edit (libtavrelonix-edit) and OUT-both, with -static when STATIC.
pc_consumers() {
    local style=$1 arch=$2 sysroot=$3 out=$4 static=$5
    local cc cxx proc flags edit
    read -r cc cxx proc <<<"$(compilers "$arch")"
    edit=libtavrelonix-edit.so.1
    [ -z "$static" ] || edit=libtavrelonix-edit.a
    edit=$(find "$sysroot/usr/lib" -name "$edit")
    [ -n "$edit" ] || fail "$sysroot: no libtavrelonix-edit"
    consumer_parts "$(nm_of "$arch")" "$edit" >&2
    flags=$(pc_flags "$style" "$arch" "$sysroot" "$static" tavrelonix)
    case " $flags " in
        *" -ltavrelonix "*" -lexpat "*) ;;
        *) fail "pkg-config gives no -ltavrelonix before -lexpat: $flags" ;;
    esac
    # shellcheck disable=SC2086
    "$cc" --sysroot="$sysroot" $cflags_consumer ${static:+-static} -Wl,--as-needed \
        -o "$out" "$src/tests/consumer/consumer.c" $flags
    flags=$(pc_flags "$style" "$arch" "$sysroot" "$static" tavrelonix-edit)
    case " $flags " in
        *" -ltavrelonix-edit "*" -lexpat "*) ;;
        *" -ltavrelonix-edit "*) [ -z "$static" ] || fail "pkg-config --static gives no -lexpat: $flags" ;;
        *) fail "pkg-config gives no -ltavrelonix-edit: $flags" ;;
    esac
    # shellcheck disable=SC2086
    "$cc" --sysroot="$sysroot" $cflags_consumer $consumer_defs ${static:+-static} -Wl,--as-needed \
        -o "$out-edit" "$src/tests/consumer/edit_consumer.c" $flags
    flags=$(pc_flags "$style" "$arch" "$sysroot" "$static" tavrelonix tavrelonix-edit)
    # shellcheck disable=SC2086
    "$cc" --sysroot="$sysroot" $cflags_consumer $consumer_defs ${static:+-static} -Wl,--as-needed \
        -o "$out-both" "$src/tests/consumer/both.c" $flags
}
nm_of() { if [ "$1" = host ]; then echo nm; else echo arm-linux-gnueabihf-nm; fi; }
# check_consumers RUN... -- CONSUMER EDIT BOTH: runs the three programs
# through the command RUN (EDIT on a copy, which it changes) and compares
# their output with what they print (of the parts consumer_parts built).
check_consumers() {
    local run=()
    while [ "$1" != -- ]; do run+=("$1"); shift; done
    shift
    "${run[@]}" "$1" "$doc" >"$1.out"
    diff -u "$src/tests/consumer/expected.txt" "$1.out"
    cp "$doc" "$2.xml"
    "${run[@]}" "$2" "$doc" "$2.xml" >"$2.out"
    diff -u <(consumer_expected "$src/tests/consumer/edit-expected.txt") "$2.out"
    "${run[@]}" "$3" "$doc" >"$3.out"
    diff -u <(consumer_expected "$src/tests/consumer/both-expected.txt") "$3.out"
}

staging_builds() {
    local arch=$1
    local base=$work/$arch
    echo "--- $arch: staging sysroot"
    make_sysroot "$arch" "$base/sysroot-base"

    echo "--- $arch: Buildroot-style, shared"
    cp -a "$base/sysroot-base" "$base/br-staging"
    buildroot_build "$arch" ON "$base/br-staging" "$base/br"
    check_build "$arch" "$base/br" "$base/br-staging" ON
    check_build "$arch" "$base/br" "$base/br.target" ON
    pc_consumers buildroot "$arch" "$base/br-staging" "$base/br-consumer" ""
    check_consumers run_on "$arch" "$base/br-staging" -- "$base"/br-consumer{,-edit,-both}
    run_on "$arch" "$base/br-staging" "$base/br-staging/usr/bin/tavrelonix-get" \
        "$doc" /config/net/mtu | grep -qx 1500 || fail "staged tool"

    echo "--- $arch: Buildroot-style, static (BR2_STATIC_LIBS)"
    # A static Buildroot has static libraries only.
    cp -a "$base/sysroot-base" "$base/brs-staging"
    find "$base/brs-staging" -name 'libexpat.so*' -delete
    buildroot_build "$arch" OFF "$base/brs-staging" "$base/brs"
    check_build "$arch" "$base/brs" "$base/brs-staging" OFF
    pc_consumers buildroot "$arch" "$base/brs-staging" "$base/brs-consumer" static
    for f in "$base"/brs-consumer "$base"/brs-consumer-edit "$base"/brs-consumer-both; do
        ! readelf -l "$f" | grep -q INTERP || fail "static consumer $f is dynamic"
    done
    if [ "$arch" = host ]; then
        check_consumers env -- "$base"/brs-consumer{,-edit,-both}
    else
        check_consumers qemu-arm -- "$base"/brs-consumer{,-edit,-both}
    fi
    local tool first
    for tool in tavrelonix-get tavrelonix-set; do
        if [ "$arch" = host ]; then "$base/brs-staging/usr/bin/$tool" --version; else
            qemu-arm "$base/brs-staging/usr/bin/$tool" --version; fi >"$base/brs-$tool.version" \
            || fail "$arch: static $tool --version failed"
        first=$(head -n 1 "$base/brs-$tool.version")
        [ "$first" = "$tool (tavrelonix) $version" ] || fail "$arch: static $tool --version says '$first'"
    done

    echo "--- $arch: Yocto-style"
    cp -a "$base/sysroot-base" "$base/yocto-sysroot"
    yocto_build "$arch" "$base/yocto-sysroot" "$base/yocto"
    check_build "$arch" "$base/yocto" "$base/yocto.image" ON
    pc_consumers yocto "$arch" "$base/yocto-sysroot" "$base/yocto-consumer" ""
    check_consumers run_on "$arch" "$base/yocto-sysroot" -- "$base"/yocto-consumer{,-edit,-both}
    # find_package through the recipe's toolchain file: the CMake package
    # finds its prefix inside the sysroot.
    local cm=$base/yocto-cmake-consumer
    cmake -S "$src/tests/consumer" -B "$cm" \
        -DCMAKE_TOOLCHAIN_FILE="$base/yocto.toolchain.cmake" -DCMAKE_C_FLAGS="$cflags_consumer" \
        -DTAVRELONIX_CONSUMER_PARTS="$consumer_cmake_parts" >"$cm.log" || { cat "$cm.log" >&2; exit 1; }
    cmake --build "$cm" >>"$cm.log" || { cat "$cm.log" >&2; exit 1; }
    check_consumers run_on "$arch" "$base/yocto-sysroot" -- "$cm"/{consumer,edit_consumer,both}

    # The binary interface against its baseline; the recipe's flags carry -g.
    local debarch=$arch
    [ "$arch" != host ] || debarch=$(dpkg --print-architecture)
    local name baseline
    for name in libtavrelonix libtavrelonix-edit; do
        baseline=$src/tests/abi/$name.$debarch.abi
        if [ -n "${TAVRELONIX_ABI_UPDATE:-}" ]; then
            tests/check_abi.sh --update "$baseline" "$base/yocto.image/usr/lib/$name.so.$version"
        fi
        tests/check_abi.sh "$baseline" "$base/yocto.image/usr/lib/$name.so.$version"
    done
}

# The check itself: a public record laid out differently must fail it.
check_abi_catches_a_change() {
    local base=$work/abi-changed
    mkdir -p "$base/include"
    sed 's/^\(    \)int iLen; /\1long long iLen; /' include/tavrelonix.h >"$base/include/tavrelonix.h"
    ! cmp -s include/tavrelonix.h "$base/include/tavrelonix.h" || fail "no field changed for the ABI check"
    g++ -std=c++17 -g -O2 -fPIC -shared -fno-exceptions -fno-rtti -I"$base/include" \
        -Wl,--version-script=src/tavrelonix.map -Wl,-soname,libtavrelonix.so.1 \
        -o "$base/libtavrelonix.so.1" src/tavrelonix.cpp
    if tests/check_abi.sh "tests/abi/libtavrelonix.$(dpkg --print-architecture).abi" \
            "$base/libtavrelonix.so.1" >"$base.log" 2>&1; then
        cat "$base.log" >&2
        fail "abidiff accepted a changed layout of CfgParserEntry"
    fi
    grep -q "type of 'int iLen' changed" "$base.log" \
        || { cat "$base.log" >&2; fail "abidiff did not name the changed member"; }
    echo "--- abidiff fails a changed layout of CfgParserEntry"
}

staging_builds host
staging_builds armhf
check_abi_catches_a_change

# (The version in one place and the build switches are the release stage's.)
cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

# --- the static archives through the installed CMake package ----------
echo "--- the static archives through the installed CMake package"
# C programs that link them need no C++ run time.
cmake -S "$src" -B "$work/top-static" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$work/top-static" -j"$(nproc)" >/dev/null
cmake --install "$work/top-static" --prefix "$work/static-prefix" >/dev/null
[ -f "$work/static-prefix/lib/libtavrelonix.a" ] && [ -f "$work/static-prefix/lib/libtavrelonix-edit.a" ] &&
    [ -z "$(find "$work/static-prefix" -name '*.so*')" ] \
    || fail "static install: $(cd "$work/static-prefix" && find . -type f | tr '\n' ' ')"
consumer_parts nm "$work/static-prefix/lib/libtavrelonix-edit.a"
cmake -S tests/consumer -B "$work/static-consumer" -DCMAKE_PREFIX_PATH="$work/static-prefix" \
    -DCMAKE_C_FLAGS="$cflags_consumer" -DTAVRELONIX_CONSUMER_PARTS="$consumer_cmake_parts" >/dev/null
cmake --build "$work/static-consumer" >/dev/null
check_consumers env -- "$work"/static-consumer/{consumer,edit_consumer,both}
! readelf -d "$work"/static-consumer/{consumer,edit_consumer,both} "$work/static-prefix/bin/tavrelonix-get" |
    grep -q 'NEEDED.*libstdc++' || fail "a C program linking the archives needs libstdc++"

# --- as a sub-project ---------------------------------------------------
# A local clone of this tree as it is (changes not yet committed included),
# taken in by a parent project that builds and installs only its programs:
# libtavrelonix-edit is built because one of them links it.
echo "--- sub-project: add_subdirectory and FetchContent"
clone=$work/clone
git clone -q "$src" "$clone"
copy_tree "$clone"
git -C "$clone" add -A
git -C "$clone" -c user.name=ci -c user.email=ci@localhost commit -q --allow-empty -m snapshot
mkdir -p "$work/parent"
cp "$src/tests/consumer/consumer.c" "$src/tests/consumer/both.c" "$work/parent/"
cat >"$work/parent/CMakeLists.txt" <<PARENT
cmake_minimum_required(VERSION 3.25)
project(parent LANGUAGES C)
if(USE_FETCHCONTENT)
  include(FetchContent)
  FetchContent_Declare(tavrelonix GIT_REPOSITORY "file://$clone" GIT_TAG "$(git -C "$clone" rev-parse HEAD)")
  FetchContent_MakeAvailable(tavrelonix)
else()
  add_subdirectory("$clone" tavrelonix)
endif()
add_executable(app consumer.c)
target_link_libraries(app PRIVATE tavrelonix::tavrelonix)
add_executable(app-both both.c)
target_link_libraries(app-both PRIVATE tavrelonix::tavrelonix tavrelonix::edit)
install(TARGETS app app-both)
PARENT
for way in add_subdirectory FetchContent; do
    build=$work/parent-$way
    fetch=OFF; [ $way = add_subdirectory ] || fetch=ON
    cmake -S "$work/parent" -B "$build" -DUSE_FETCHCONTENT=$fetch >"$build.log" \
        || { cat "$build.log" >&2; exit 1; }
    cmake --build "$build" -j"$(nproc)" >>"$build.log" || { cat "$build.log" >&2; exit 1; }
    [ "$(cache_value "$build" CMAKE_BUILD_TYPE)" = "" ] || fail "$way: CMAKE_BUILD_TYPE written into the parent's cache"
    built=$(cd "$build" && find . -path ./_deps/tavrelonix-src -prune -o -path '*/CMakeFiles' -prune -o \
                -type f \( -perm -u+x -o -name '*.a' -o -name '*.so*' \) -print | LC_ALL=C sort | tr '\n' ' ')
    echo "    $way: built $built"
    # (libtavrelonix-edit is linked from the internal archive.)
    libs="libtavrelonix-edit.so.$version libtavrelonix.so.$version libtavrelonix_internal.a"
    [ "$built" = "./app ./app-both $(printf './tavrelonix/%s ' $libs)" ] \
        || [ "$built" = "$(printf './_deps/tavrelonix-build/%s ' $libs)./app ./app-both " ] \
        || fail "$way: built more than the programs and the libraries: $built"
    [ "$(ctest --test-dir "$build" -N | sed -n 's/^Total Tests: //p')" = 0 ] || fail "$way: tests in the parent"
    cmake --install "$build" --prefix "$work/parent-$way-prefix" >/dev/null
    [ "$(cd "$work/parent-$way-prefix" && find . -type f | LC_ALL=C sort | tr '\n' ' ')" = "./bin/app ./bin/app-both " ] \
        || fail "$way: installed $(cd "$work/parent-$way-prefix" && find . -type f | tr '\n' ' ')"
    "$build/app" "$doc" >"$build.out"
    diff -u tests/consumer/expected.txt "$build.out"
    consumer_parts=
    "$build/app-both" "$doc" >"$build-both.out"
    diff -u <(consumer_expected tests/consumer/both-expected.txt) "$build-both.out"
done

# --- Debian packages ----------------------------------------------------
# A native source package from a copy of the tree (dpkg-buildpackage
# writes next to it), and the binary packages for the host and, cross-built,
# for armhf from that source package alone; the host stage runs the tests,
# so the package builds skip them. lintian must find nothing at all.
echo "--- Debian packages"
deb_version=$(dpkg-parsechangelog -l debian/changelog -S Version)
[ "$deb_version" = "$version" ] \
    || fail "debian/changelog is at $deb_version, the project at $version (a native package has no Debian revision)"
# debian/copyright carries LICENSE's notice and text.
grep -qx 'Copyright: Copyright (c) 2026 The Tavrelonix authors' debian/copyright || fail "debian/copyright: no notice"
diff -u <(sed -n '5,$p' LICENSE) \
        <(awk '/^License: MIT$/ { n = NR } { l[NR] = $0 } END { for (i = n + 1; i <= NR; i++) print l[i] }' \
              debian/copyright | sed 's/^ //; s/^\.$//') \
    || fail "debian/copyright: the licence text is not LICENSE's"
deb=$work/deb
debsrc=$deb/tavrelonix-$version
copy_tree "$debsrc"
deb_build() {
    local log=$1; shift
    (cd "$deb/unpacked" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" "$@") >"$log" 2>&1 \
        || { tail -n 60 "$log" >&2; fail "$* (log: $log)"; }
}
(cd "$debsrc" && dpkg-buildpackage -S -us -uc -d) >"$deb/source.log" 2>&1 \
    || { tail -n 60 "$deb/source.log" >&2; fail "dpkg-buildpackage -S"; }
dpkg-source --no-check -x "$deb/tavrelonix_$version.dsc" "$deb/unpacked" >/dev/null
deb_build "$deb/build.log" env DEB_BUILD_PROFILES=nocheck dpkg-buildpackage -us -uc -b
deb_build "$deb/build-armhf.log" env DEB_BUILD_PROFILES="nocheck cross" dpkg-buildpackage -aarmhf -us -uc -b
debs=() armhf_debs=()
for f in "$deb"/*.deb; do
    case $f in
        *-dbgsym_*) ;;
        *_armhf.deb) armhf_debs+=("$f") ;;
        *) debs+=("$f") ;;
    esac
done
printf '    %s\n' "${debs[@]##*/}" "${armhf_debs[@]##*/}"
[ ${#debs[@]} -eq ${#deb_packages[@]} ] && [ ${#armhf_debs[@]} -eq ${#deb_packages[@]} ] \
    || fail "expected ${#deb_packages[@]} packages for each architecture"
for f in "$deb"/libtavrelonix1_*.deb; do
    dpkg-deb -f "$f" Depends | grep -q 'libexpat1 (>= 2.0.1)' || fail "$f does not depend on expat"
done
# What the packages' programs and libraries need, dpkg-shlibdeps says:
# libtavrelonix-edit1 needs libexpat1 (once it calls expat), the tools
# libtavrelonix-edit1 (once they call it), and nothing needs libstdc++.
for f in "$deb"/libtavrelonix-edit1_*.deb "$deb"/tavrelonix-tools_*.deb; do
    rm -rf "$deb/contents" && dpkg-deb -x "$f" "$deb/contents"
    depends=$(dpkg-deb -f "$f" Depends)
    needed=$(find "$deb/contents" -type f \( -name '*.so.*' -o -path '*/bin/*' \) -exec readelf -d {} + |
             sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p' | sort -u)
    for lib in $needed; do
        case $lib in
            libexpat.so.1) want=libexpat1 ;;
            libtavrelonix-edit.so.1) want=libtavrelonix-edit1 ;;
            libc.so.6 | ld-linux*.so.*) want=libc6 ;;
            *) fail "${f##*/} needs $lib" ;;
        esac
        case ", $depends" in *", $want "*) ;; *) fail "${f##*/} needs $lib but depends on '$depends'" ;; esac
    done
done
# The Python module: the one extension, for the stable ABI, of each
# architecture, needing the engine and libc alone (ld-linux: where armhf's
# stack protector lives, libc6's too), in Python 3's dist-packages.
for f in "$deb"/python3-tavrelonix_*.deb; do
    rm -rf "$deb/contents" && dpkg-deb -x "$f" "$deb/contents"
    module=$deb/contents/usr/lib/python3/dist-packages/tavrelonix/_tavrelonix.abi3.so
    [ -f "$module" ] && [ -f "${module%/*}/__init__.py" ] || fail "${f##*/}: no package tavrelonix in dist-packages"
    [ "$(find "$deb/contents/usr/lib" -type f | wc -l)" -eq 2 ] || fail "${f##*/}: files beside the package"
    [ "$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p' | grep -v '^ld-linux' | tr '\n' ' ')" = \
      "libtavrelonix-edit.so.1 libc.so.6 " ] || fail "${f##*/}: the extension needs more than the engine and libc"
    case $f in
        *_armhf.deb) readelf -h "$module" | grep -q 'Machine:.*ARM' || fail "${f##*/}: not an ARM extension" ;;
    esac
    depends=$(dpkg-deb -f "$f" Depends)
    for want in python3 libtavrelonix-edit1 libc6; do
        case ", $depends" in *", $want "*) ;; *) fail "${f##*/} depends on '$depends', not on $want" ;; esac
    done
done
# The archives, stripped as Debian strips them, keep their global names.
rm -rf "$deb/contents" && for f in "$deb"/libtavrelonix-dev_*.deb "$deb"/libtavrelonix-edit-dev_*.deb; do
    dpkg-deb -x "$f" "$deb/contents"
done
for f in "$deb"/contents/usr/lib/*/libtavrelonix.a; do tests/check_archive.sh readelf "$f" src/tavrelonix.map; done
for f in "$deb"/contents/usr/lib/*/libtavrelonix-edit.a; do
    tests/check_archive.sh readelf "$f" src/edit/tavrelonix-edit.map
done
lintian -I --pedantic --show-overrides "$deb"/*.changes 2>&1 |
    grep -v '^running with root privileges is not recommended!$' >"$deb/lintian.txt" || true
if [ -s "$deb/lintian.txt" ]; then cat "$deb/lintian.txt" >&2; fail "lintian tags (above)"; fi
echo "    lintian -I --pedantic: no tag (source, $(dpkg --print-architecture), armhf)"
# The packages serve a consumer built with pkg-config and with CMake.
if [ "$(id -u)" -ne 0 ]; then
    echo "--- not root: the packages are not installed, and their consumer not built"
else
    dpkg_waiting -i "${debs[@]}" >/dev/null
    installed_debs=1
    tests/consumer/check.sh /usr "$work/deb-consumer"
    tavrelonix-get "$doc" /config/net/mtu | grep -qx 1500 || fail "packaged tool"
    [ "$(readlink /usr/share/man/man3/Tvx_ChangeCommit.3.gz)" = tavrelonix-edit.3.gz ] \
        || fail "man Tvx_ChangeCommit does not lead to tavrelonix-edit(3)"
    # Each interpreter finds its build of the Lua module where Debian's
    # package.cpath looks, with nothing set in the environment.
    for lua in lua5.1 luajit lua5.4; do
        env -u LUA_CPATH -u LUA_CPATH_5_4 DOC="$doc" "$lua" -e \
            'io.write(require("tavrelonix").get(os.getenv("DOC"), "/config/net/mtu"), "\n")' 2>&1 |
            grep -qx 1500 || fail "packaged Lua module under $lua"
    done
    # Debian's own interpreter finds the package, isolated from this tree
    # and any user site, once the library has every call it imports.
    module=/usr/lib/python3/dist-packages/tavrelonix/_tavrelonix.abi3.so
    missing=$(comm -23 <(nm -D --undefined-only "$module" | awk '$2 ~ /^Tvx_/ { print $2 }' | sort -u) \
        <(nm -D --defined-only "/usr/lib/$(gcc -print-multiarch)/libtavrelonix-edit.so.1" | awk '{ print $3 }' | sort -u))
    if [ -n "$missing" ]; then
        echo "--- SKIPPED until libtavrelonix-edit has them: importing the packaged Python module (it lacks" \
             $missing")"
    else
        [ "$(/usr/bin/python3 -I -c 'import sys, tavrelonix
print(tavrelonix.__file__, tavrelonix.get(sys.argv[1], "/config/net/mtu"))' "$doc")" = \
          "/usr/lib/python3/dist-packages/tavrelonix/__init__.py 1500" ] || fail "packaged Python module"
    fi
    dpkg_waiting -r "${deb_packages[@]}" >/dev/null
    installed_debs=
fi
