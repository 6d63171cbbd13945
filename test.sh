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

for stage in "${stages[@]}"; do
    echo "=== stage: $stage"
    SECONDS=0
    # Each stage runs in its own shell so that a failure names its stage.
    if ! bash -euo pipefail -c '. .ci/packages.sh; . ".ci/stages/$1.sh"' stage "$stage"; then
        echo "=== stage $stage FAILED after ${SECONDS}s" >&2
        exit 1
    fi
    echo "=== stage $stage passed in ${SECONDS}s"
done
echo "=== all stages passed: ${stages[*]}"
