# SPDX-License-Identifier: MIT
# Cross build for 32-bit ARM (the device) and the whole CTest suite under
# qemu-arm user emulation.
need_architecture armhf
need_packages "${BASE_PACKAGES[@]}" g++-arm-linux-gnueabihf qemu-user binutils \
    libc6-dev:armhf libexpat1-dev:armhf libgtest-dev:armhf
cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
    -DCMAKE_BUILD_TYPE=Release -DTAVRELONIX_WERROR="${TAVRELONIX_WERROR:-OFF}"
cmake --build build/armhf -j"$(nproc)"
run_ctest build/armhf

# A program of the device's own, cross-built against the installed library
# with pkg-config and with find_package, run under the emulator.
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build/armhf --prefix "$prefix" >/dev/null
tests/consumer/check.sh "$prefix" build/armhf/consumer "$PWD/cmake/toolchain-armhf.cmake" arm-linux-gnueabihf
