#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check_time_limit.sh BUILD_DIR: shows that a test's time limit ends a hung
# test and everything it started. Runs TimeLimit.HangingTestIsEnded (which
# ctest has only with TAVRELONIX_TEST_HANG set): a test program that starts
# two programs through the launcher, one ignoring SIGTERM, and waits for
# them for ever, under a limit of 10 s. It must fail within the limit and
# the KILL that follows, by a message naming it, and leave no process.
set -u
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrelonix-limit.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

SECONDS=0
TAVRELONIX_TEST_HANG=1 TAVRELONIX_TEST_HANG_PIDS=$work/pids \
    ctest --test-dir "$build" -R '^TimeLimit\.HangingTestIsEnded$' --output-on-failure >"$work/out" 2>&1
status=$?
elapsed=$SECONDS
cat "$work/out"
[ "$status" -ne 0 ] || fail "the hanging test passed"
grep -q '^1/1 Test' "$work/out" || fail "no TimeLimit test in $build (is it built?)"
grep -q 'TIME LIMIT: TimeLimit.HangingTestIsEnded still running after 10s' "$work/out" ||
    fail "no message naming the test"
# 10 s, then 10 s for the program that ignores TERM, and the starts.
[ "$elapsed" -lt 40 ] || fail "took ${elapsed}s"
# The test, two programs, and the launcher of each.
pids=$(sort -u "$work/pids" 2>/dev/null | grep -v '^-1$')
[ "$(echo "$pids" | wc -w)" -eq 6 ] || fail "expected 6 processes in the tree, recorded: $pids"
for pid in $pids; do
    state=$(sed 's/.*) \(.\).*/\1/' "/proc/$pid/stat" 2>/dev/null) || continue
    # A zombie has ended; one whose parent does not reap is harmless.
    [ "$state" = Z ] && continue
    fail "process $pid still runs: $(tr '\0' ' ' <"/proc/$pid/cmdline")"
done
echo "PASS: the hung test failed after ${elapsed}s, naming itself; none of its 6 processes is left"
