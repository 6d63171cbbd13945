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

# Programs of the device's own, cross-built against the installed libraries
# with pkg-config and with find_package, run under the emulator; then
# against the static archives of a build of the libraries alone.
prefix=$(mktemp -d)
static_prefix=$(mktemp -d)
trap 'rm -rf "$prefix" "$static_prefix"' EXIT
cmake --install build/armhf --prefix "$prefix" >/dev/null
tests/consumer/check.sh "$prefix" build/armhf/consumer "$PWD/cmake/toolchain-armhf.cmake" arm-linux-gnueabihf
cmake -S . -B build/armhf-static -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
    -DCMAKE_BUILD_TYPE=Release -DTAVRELONIX_WERROR="${TAVRELONIX_WERROR:-OFF}" -DBUILD_SHARED_LIBS=OFF \
    -DTAVRELONIX_BUILD_TESTS=OFF -DTAVRELONIX_BUILD_TOOLS=OFF -DTAVRELONIX_BUILD_EXAMPLES=OFF >/dev/null
cmake --build build/armhf-static -j"$(nproc)" >/dev/null
cmake --install build/armhf-static --prefix "$static_prefix" >/dev/null
tests/check_archive.sh readelf "$static_prefix/lib/libtavrelonix-edit.a" src/edit/tavrelonix-edit.map
tests/consumer/check.sh "$static_prefix" build/armhf-static/consumer "$PWD/cmake/toolchain-armhf.cmake" \
    arm-linux-gnueabihf
