#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks a static archive of the project:
#   check_archive.sh READELF ARCHIVE VERSION_SCRIPT
# Its global names are exactly the shared object's exports (the names under
# "global:" in the version script), so that nothing internal meets the
# names of a program or of the other library linked beside it; and nothing
# in it needs the C++ run time.
set -eu
readelf=$1 archive=$2 map=$3
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

table=$("$readelf" -s -W "$archive" |
        awk '$1 ~ /^[0-9]+:$/ && ($5 == "GLOBAL" || $5 == "WEAK") && $8 != "" { print $7, $8 }')
defined=$(printf '%s\n' "$table" | awk '$1 != "UND" { print $2 }' | sort)
expected=$(sed -n '/global:/,/local:/p' "$map" | sed -n 's/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\);.*/\1/p' | sort)
[ -n "$expected" ] || fail "no exported names found in $map"
if [ "$defined" != "$expected" ]; then
    fail "global names of $archive differ from $map:"
    printf '%s\n' "$expected" > "${TMPDIR:-/tmp}/tavrelonix-expected.$$"
    printf '%s\n' "$defined" | diff "${TMPDIR:-/tmp}/tavrelonix-expected.$$" - >&2 || true
    rm -f "${TMPDIR:-/tmp}/tavrelonix-expected.$$"
fi
cxx=$(printf '%s\n' "$table" | awk '$1 == "UND" && $2 ~ /^(_Z|__cxa_|__gxx_)/ { print $2 }' | sort -u | tr '\n' ' ')
[ -z "$cxx" ] || fail "$archive needs the C++ run time: $cxx"

[ $failed -eq 0 ] && echo "global names of $archive as expected: $(echo $expected)"
exit $failed
