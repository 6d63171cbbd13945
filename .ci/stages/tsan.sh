# SPDX-License-Identifier: MIT
# The whole suite with the library and the tests under ThreadSanitizer: the
# concurrency tests (reader processes, reader threads, threads using every
# call at once) are what it is for; the rest runs too, so that nothing in the
# test programs needs it switched off.
need_packages "${BASE_PACKAGES[@]}" googletest libgtest-dev
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DTAVRELONIX_SANITIZE=thread \
    -DTAVRELONIX_WERROR="${TAVRELONIX_WERROR:-OFF}"
cmake --build build/tsan -j"$(nproc)"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
run_ctest build/tsan
