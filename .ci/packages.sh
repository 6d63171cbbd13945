# SPDX-License-Identifier: MIT
# Sourced by the build and test scripts: make sure Debian packages are there.
# As root, missing packages are installed; otherwise the script says what to
# install and stops. Also copy_tree, for the stages.

tavrelonix_apt_updated=
# With a foreign architecture enabled, a name without ":arch" may be
# installed for several; only the native one (or "all") counts then.
package_installed() {
    case $1 in
        *:*) dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q '^install ok installed$' ;;
        *) dpkg-query -W -f='${Status} ${Architecture}\n' "$1" 2>/dev/null |
               grep -Eq "^install ok installed ($(dpkg --print-architecture)|all)\$" ;;
    esac
}
need_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        package_installed "$pkg" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing Debian packages; run as root, or install them first:" >&2
        echo "  sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
    if [ -z "$tavrelonix_apt_updated" ]; then
        apt-get update -qq
        tavrelonix_apt_updated=1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# need_architecture ARCH: dpkg takes packages of the foreign ARCH (":ARCH");
# as root it is enabled, otherwise the script says how and stops.
need_architecture() {
    dpkg --print-foreign-architectures | grep -qx "$1" && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "run as root, or enable $1 first: sudo dpkg --add-architecture $1 && sudo apt-get update" >&2
        exit 1
    fi
    dpkg --add-architecture "$1"
    apt-get update -qq
    tavrelonix_apt_updated=1
}

# Packages that every build of the library needs.
BASE_PACKAGES=(cmake make g++ libexpat1-dev pkg-config)

# copy_tree DIR: this tree's files as a checkout of it has them (changes not
# yet committed included), without build output, into DIR.
copy_tree() {
    mkdir -p "$1"
    git ls-files -z --cached --others --exclude-standard |
        xargs -0 sh -c 'for f; do [ -e "$f" ] && cp -P --parents "$f" "$0"; done' "$1"
}

# run_ctest BUILD_DIR [ARGUMENTS...]: the whole CTest suite of a build. Each
# test has its own time limit (tests/CMakeLists.txt); one added without it
# still gets CTest's 6 minutes.
run_ctest() {
    local dir=$1
    shift
    ctest --test-dir "$dir" --output-on-failure -j"$(nproc)" --timeout 360 "$@"
}
