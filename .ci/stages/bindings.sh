# SPDX-License-Identifier: MIT
# The language bindings: each section builds the project with its binding
# on, against Debian's own interpreter (never another one on PATH), runs
# the binding's tests against the built tools, and runs them again under
# valgrind for leaks and invalid accesses in the binding. Every run has a
# time limit that ends its whole process group.
jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6

# --- Python -------------------------------------------------------------
need_packages "${BASE_PACKAGES[@]}" python3 python3-dev python3-pytest python3-pytest-timeout valgrind
python=/usr/bin/python3
cmake -S . -B build/bindings-python -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRELONIX_BUILD_TESTS=OFF \
    -DTAVRELONIX_BUILD_PYTHON=ON -DPython3_EXECUTABLE="$python" -DTAVRELONIX_WERROR="${TAVRELONIX_WERROR:-OFF}"
cmake --build build/bindings-python -j"$jobs" --target all tavrelonix_python_faults
(
    export PYTHONPATH=$PWD/build/bindings-python/python PYTHONDONTWRITEBYTECODE=1
    export TAVRELONIX_GET=$PWD/build/bindings-python/tools/tavrelonix-get
    export TAVRELONIX_SET=$PWD/build/bindings-python/tools/tavrelonix-set
    export TAVRELONIX_TEST_PRELOAD=$PWD/build/bindings-python/python/libtavrelonix_python_faults.so
    pytest=("$python" -m pytest -p no:cacheprovider -q --timeout=300 bindings/python/tests)
    timeout -k 10 900 "${pytest[@]}"
    # The interpreter's own allocator is turned off so that valgrind sees
    # every object; only definite and indirect leaks count, since the
    # interpreter keeps the rest until exit. The fault tests' interpreters
    # would run outside valgrind: they run once, above.
    unset TAVRELONIX_TEST_PRELOAD
    log=build/bindings-python/valgrind.log
    if ! TAVRELONIX_TEST_SLOW=1 PYTHONMALLOC=malloc timeout -k 10 1800 valgrind --error-exitcode=99 \
        --leak-check=full --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
        --num-callers=40 --log-file="$log" \
        "${pytest[@]}"; then
        grep -E -A40 'lost in loss record|Invalid (read|write|free)|uninitialised|ERROR SUMMARY' "$log" >&2
        exit 1
    fi
)
