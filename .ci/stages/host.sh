# SPDX-License-Identifier: MIT
# Release build on the host and the whole CTest suite.
need_packages "${BASE_PACKAGES[@]}" googletest libgtest-dev util-linux
cmake -S . -B build/host -DCMAKE_BUILD_TYPE=Release -DTAVRELONIX_WERROR="${TAVRELONIX_WERROR:-OFF}"
cmake --build build/host -j"$(nproc)"
run_ctest build/host
