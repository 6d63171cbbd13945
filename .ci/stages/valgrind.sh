# SPDX-License-Identifier: MIT
# The whole suite under valgrind memcheck: any invalid access, use of an
# undefined value or leak fails the test. Tests that stream large documents
# read TAVRELONIX_TEST_SLOW and use smaller ones here. Valgrind puts its own
# allocator in place of the test programs' (tests/support/interpose.c), so
# the tests of allocation faults skip here; valgrind checks the leaks.
need_packages "${BASE_PACKAGES[@]}" googletest libgtest-dev valgrind
cmake -S . -B build/valgrind -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVRELONIX_WERROR="${TAVRELONIX_WERROR:-OFF}"
cmake --build build/valgrind -j"$(nproc)"
export TAVRELONIX_TEST_SLOW=1
if ! ctest --test-dir build/valgrind --output-on-failure -j"$(nproc)" -T memcheck \
    --overwrite MemoryCheckCommand=/usr/bin/valgrind \
    --overwrite "MemoryCheckCommandOptions=--error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible --show-leak-kinds=definite,indirect,possible --num-callers=30"; then
    # Valgrind's reports are in ctest's log files, not in the test output.
    grep -l -E 'ERROR SUMMARY: [1-9]|lost: [1-9]' \
        build/valgrind/Testing/Temporary/MemoryChecker.*.log | xargs -r cat >&2
    exit 1
fi
