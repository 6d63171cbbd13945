# SPDX-License-Identifier: MIT
# The whole suite under valgrind memcheck: any invalid access, use of an
# undefined value or leak fails the test. Tests that stream large documents
# read TAVRELONIX_TEST_SLOW and use smaller ones here. Valgrind puts its own
# allocator in place of the test programs' (tests/support/interpose.c), so
# the tests of allocation faults skip here; valgrind checks the leaks.
# Valgrind runs each test program inside the test's time limit
# (TAVRELONIX_TEST_MEMCHECK), not around it as ctest -T memcheck would, where
# it would also run the scripts' shells and the limits they set; its
# findings are in the failed test's output.
need_packages "${BASE_PACKAGES[@]}" googletest libgtest-dev valgrind util-linux
memcheck=(/usr/bin/valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible
          --show-leak-kinds=definite,indirect,possible --num-callers=30)
cmake -S . -B build/valgrind -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVRELONIX_WERROR="${TAVRELONIX_WERROR:-OFF}" "-DTAVRELONIX_TEST_MEMCHECK=$(IFS=';'; echo "${memcheck[*]}")"
cmake --build build/valgrind -j"$(nproc)"
export TAVRELONIX_TEST_SLOW=1
# Valgrind is really there: it names the test program it runs.
out=$(ctest --test-dir build/valgrind -R '^CHeader\.CompilesAsC99$' -V 2>&1)
grep -q '== Command: .*/tavrelonix_c_header_test$' <<<"$out" ||
    { echo "$out" >&2; echo "the test programs do not run under valgrind" >&2; exit 1; }
run_ctest build/valgrind
