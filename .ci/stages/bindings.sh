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
# pytest on the package, then again under valgrind. The interpreter's own
# allocator is turned off there so that valgrind sees every object; only
# definite and indirect leaks count, since the interpreter keeps the rest
# until exit. The fault tests' interpreters would run outside valgrind:
# they run once, in the first run.
python_tests() (
    export PYTHONPATH=$PWD/build/bindings-python/python PYTHONDONTWRITEBYTECODE=1
    export TAVRELONIX_GET=$PWD/build/bindings-python/tools/tavrelonix-get
    export TAVRELONIX_SET=$PWD/build/bindings-python/tools/tavrelonix-set
    export TAVRELONIX_TEST_PRELOAD=$PWD/build/bindings-python/python/libtavrelonix_python_faults.so
    pytest=("$python" -m pytest -p no:cacheprovider -q --timeout=120 bindings/python/tests)
    timeout -k 10 300 "${pytest[@]}"
    unset TAVRELONIX_TEST_PRELOAD
    log=build/bindings-python/valgrind.log
    if ! TAVRELONIX_TEST_SLOW=1 PYTHONMALLOC=malloc timeout -k 10 600 valgrind --error-exitcode=99 \
        --leak-check=full --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
        --num-callers=40 --log-file="$log" \
        "${pytest[@]}"; then
        grep -E -A40 'lost in loss record|Invalid (read|write|free)|uninitialised|ERROR SUMMARY' "$log" >&2
        exit 1
    fi
)
# The library's calls that the extension imports and the library built
# does not define yet: until they land, the package cannot be imported,
# and its tests wait (as the consumers' parts do, tests/consumer/parts.sh).
python_missing=$(comm -23 \
    <(nm -D --undefined-only build/bindings-python/python/tavrelonix/_tavrelonix.abi3.so | awk '$2 ~ /^Tvx_/ { print $2 }' | sort -u) \
    <(nm -D --defined-only build/bindings-python/libtavrelonix-edit.so.1 | awk '{ print $3 }' | sort -u) | tr '\n' ' ')
if [ -n "$python_missing" ]; then
    echo "--- SKIPPED until libtavrelonix-edit has them: the Python package's tests (it lacks $python_missing)"
else
    python_tests
fi

# --- Lua ----------------------------------------------------------------
# The module for Lua 5.1 and 5.4 (LuaJIT loads the 5.1 build); the test
# script runs under lua5.1, luajit and lua5.4 (ctest's tests lua.NAME,
# each with its time limit), then again under valgrind with each; the
# tools it runs to compare with stay outside valgrind.
need_packages "${BASE_PACKAGES[@]}" googletest libgtest-dev valgrind util-linux \
    lua5.1 liblua5.1-0-dev lua5.4 liblua5.4-dev luajit
lua_build=build/bindings-lua
cmake -S . -B "$lua_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRELONIX_WERROR="${TAVRELONIX_WERROR:-OFF}" \
    -DTAVRELONIX_BUILD_LUA=ON -DTAVRELONIX_LUA_VERSIONS="5.1;5.4"
cmake --build "$lua_build" -j"$jobs" --target tavrelonix_lua51 tavrelonix_lua54 tavrelonix-get tavrelonix-set
for interpreter in lua5.1 luajit lua5.4; do
    timeout -k 10 900 ctest --test-dir "$lua_build" -R "^lua\\.$interpreter\$" --no-tests=error --output-on-failure
done
if ! timeout -k 10 1800 ctest --test-dir "$lua_build" -L lua --no-tests=error --output-on-failure -j"$jobs" \
    -T memcheck --overwrite MemoryCheckCommand=/usr/bin/valgrind \
    --overwrite "MemoryCheckCommandOptions=--error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible --show-leak-kinds=definite,indirect,possible --num-callers=30"; then
    grep -l -E 'ERROR SUMMARY: [1-9]|lost: [1-9]' \
        "$lua_build"/Testing/Temporary/MemoryChecker.*.log | xargs -r cat >&2
    exit 1
fi
