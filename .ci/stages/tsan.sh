# The concurrency tests (reader processes, reader threads, threads using every
# call at once) with the library and the tests under ThreadSanitizer.
need_packages "${BASE_PACKAGES[@]}" googletest libgtest-dev
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DTAVRELONIX_SANITIZE=thread \
    -DTAVRELONIX_BUILD_EXAMPLES=OFF -DTAVRELONIX_BUILD_TOOLS=OFF \
    -DTAVRELONIX_WERROR="${TAVRELONIX_WERROR:-OFF}"
cmake --build build/tsan -j"$(nproc)" --target tavrelonix_concurrency_tests tavrelonix_reader_helper
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
ctest --test-dir build/tsan --output-on-failure -L concurrency
