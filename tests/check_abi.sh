#!/bin/sh
# SPDX-License-Identifier: MIT
# Compares a shared object's binary interface (the exported calls and
# data, and the types and layout of everything they take, read from its
# debug information) with a stored baseline:
#   check_abi.sh BASELINE LIBRARY           compare
#   check_abi.sh --update BASELINE LIBRARY  write the baseline
# LIBRARY must be built with -g. A deliberate change of the interface
# updates the baseline in the same commit (TAVRELONIX_ABI_UPDATE=1
# ./test.sh packaging).
set -eu
update=
if [ "${1:-}" = --update ]; then update=1; shift; fi
baseline=$1 lib=$2
if [ -n "$update" ]; then
    # Where the tree was built plays no part.
    abidw --no-corpus-path --no-comp-dir-path --no-show-locs "$lib" |
        sed "s|path='[^']*/src/|path='src/|" >"$baseline"
    echo "baseline $baseline written from $lib"
    exit 0
fi
status=0
abidiff --no-show-locs "$baseline" "$lib" >&2 || status=$?
if [ $status -ne 0 ]; then
    echo "FAIL: the interface of $lib differs from $baseline (abidiff status $status)" >&2
    exit 1
fi
echo "interface of $lib matches $baseline"
