# SPDX-License-Identifier: MIT
# The language bindings: each section builds the project with its binding
# on, against Debian's own interpreter (never another one on PATH), runs
# the binding's tests against the built tools, and runs them again under
# valgrind for leaks and invalid accesses in the binding. Every run has a
# time limit that ends its whole process group.
jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6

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
