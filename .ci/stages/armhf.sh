# SPDX-License-Identifier: MIT
# Cross build for 32-bit ARM (the device) and the whole CTest suite under
# qemu-arm user emulation.
if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "run as root, or enable armhf first: sudo dpkg --add-architecture armhf && sudo apt-get update" >&2
        exit 1
    fi
    dpkg --add-architecture armhf
    apt-get update -qq
    # shellcheck disable=SC2034 # read by need_packages
    tavrelonix_apt_updated=1
fi
need_packages "${BASE_PACKAGES[@]}" g++-arm-linux-gnueabihf qemu-user binutils \
    libc6-dev:armhf libexpat1-dev:armhf libgtest-dev:armhf
cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
    -DCMAKE_BUILD_TYPE=Release -DTAVRELONIX_WERROR="${TAVRELONIX_WERROR:-OFF}"
cmake --build build/armhf -j"$(nproc)"
ctest --test-dir build/armhf --output-on-failure -j"$(nproc)"

# A program of the device's own, cross-built against the installed library
# with pkg-config and with find_package, run under the emulator.
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build/armhf --prefix "$prefix" >/dev/null
tests/consumer/check.sh "$prefix" build/armhf/consumer "$PWD/cmake/toolchain-armhf.cmake" arm-linux-gnueabihf
