#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks that a manual page has every call that a header declares, no more:
#   check_manual.sh HEADER PAGE
# The calls are the header's TVX_API declarations; the page names each in
# its NAME section (which man's index reads, and whose names lead to it)
# and declares it in its SYNOPSIS.
set -eu
header=$1 page=$2
failed=0
calls=$(sed -n 's/^TVX_API .*\(Tvx_[A-Za-z0-9_]*\)(.*/\1/p' "$header" | sort)
[ -n "$calls" ] || { echo "FAIL: no TVX_API calls in $header" >&2; exit 1; }
# section NAME: the text of the page's section NAME.
section() { awk -v name="$1" '/^\.SH / { here = ($0 == ".SH " name) ; next } here' "$page"; }
named=$(section NAME | sed 's/\\-.*//' | tr ', ' '\n\n' | grep '^Tvx_' | sort)
declared=$(section SYNOPSIS | sed -n 's/^\.BI "[^(]*[ *]\(Tvx_[A-Za-z0-9_]*\)(.*/\1/p' | sort)
for list in named declared; do
    eval "got=\$$list"
    if [ "$got" != "$calls" ]; then
        echo "FAIL: the calls $list in $page differ from those of $header:" >&2
        printf '%s\n' "$calls" >"${TMPDIR:-/tmp}/tavrelonix-calls.$$"
        printf '%s\n' "$got" | diff "${TMPDIR:-/tmp}/tavrelonix-calls.$$" - >&2 || true
        rm -f "${TMPDIR:-/tmp}/tavrelonix-calls.$$"
        failed=1
    fi
done
[ $failed -eq 0 ] && echo "$page names and declares the $(echo "$calls" | wc -l) calls of $header"
exit $failed
