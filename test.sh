#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the library and runs every test. Each stage is a script in
# .ci/stages/; name stages to run only those: ./test.sh host
set -euo pipefail
cd "$(dirname "$0")"
. .ci/packages.sh

ALL_STAGES=(host armhf consumer packaging release buildroot yocto bench sanitize valgrind tsan bindings fuzz)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=("${ALL_STAGES[@]}")

# Each stage's time limit in seconds, its package installs included; on two
# cores no stage takes a fifth of its limit. TAVRELONIX_STAGE_LIMIT, when
# set, is every stage's.
stage_limit() {
    local seconds
    case $1 in
        consumer | bench) seconds=600 ;;
        fuzz) seconds=$((5 * ${TAVRELONIX_FUZZ_SECONDS:-60} + 900)) ;;
        *) seconds=1200 ;;
    esac
    echo "${TAVRELONIX_STAGE_LIMIT:-$seconds}"
}

# Runs a stage in a shell of its own, so that a failure names its stage,
# under timeout: past its limit the stage's process group gets TERM, and
# KILL 30 s later. Each test ends its own process group (the suite's time
# limit), so nothing a stage started outlives it.
run_stage() {
    local stage=$1 limit pid status
    limit=$(stage_limit "$stage")
    timeout --kill-after=30 --signal=TERM "$limit" \
        bash -euo pipefail -c '. .ci/packages.sh; . ".ci/stages/$1.sh"' stage "$stage" &
    pid=$!
    # Interrupted, the stage is ended as if out of time (timeout passes
    # TERM on to its group).
    trap 'kill -TERM "$pid" 2>/dev/null; interrupted=1' INT TERM HUP
    while :; do
        status=0
        wait "$pid" || status=$?
        kill -0 "$pid" 2>/dev/null || break
    done
    trap - INT TERM HUP
    # timeout's KILL comes only while the stage's shell lives: whatever
    # outlived it in its process group goes now.
    kill -KILL -- -"$pid" 2>/dev/null || true
    if [ -n "${interrupted:-}" ]; then
        echo "=== stage $stage INTERRUPTED after ${SECONDS}s" >&2
        exit 130
    fi
    if [ "$status" -eq 0 ]; then
        echo "=== stage $stage passed in ${SECONDS}s"
        return
    fi
    if [ "$status" -eq 124 ] || { [ "$status" -eq 137 ] && [ "$SECONDS" -ge "$limit" ]; }; then
        echo "=== stage $stage FAILED: still running at its time limit of ${limit}s; its processes were ended" >&2
    else
        echo "=== stage $stage FAILED after ${SECONDS}s" >&2
    fi
    exit 1
}

for stage in "${stages[@]}"; do
    [ -f ".ci/stages/$stage.sh" ] || { echo "no stage $stage (stages: ${ALL_STAGES[*]})" >&2; exit 2; }
    echo "=== stage: $stage"
    SECONDS=0
    interrupted=
    run_stage "$stage"
done
echo "=== all stages passed: ${stages[*]}"
