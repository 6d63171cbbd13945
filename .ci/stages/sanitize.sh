# SPDX-License-Identifier: MIT
# The library and the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer; the first finding stops the test that made it.
need_packages "${BASE_PACKAGES[@]}" googletest libgtest-dev
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug \
    -DTAVRELONIX_SANITIZE=address,undefined -DTAVRELONIX_WERROR="${TAVRELONIX_WERROR:-OFF}"
cmake --build build/sanitize -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
run_ctest build/sanitize
