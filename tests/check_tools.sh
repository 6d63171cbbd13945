#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks what the built tools need at run time:
#   check_tools.sh READELF TOOL...
# libc and libtavrelonix-edit.so.1 only, which each must call: the engine
# reads the files, and carries expat's calls and the first library's rules,
# so no tool needs expat or carries any of libtavrelonix's code itself. No
# C++ run time (libstdc++), no unwinder (libgcc_s), as for the libraries.
# And no empty entry in a run path, which the loader takes for the current
# directory.
set -eu
readelf=$1
shift
failed=0
for tool in "$@"; do
    dynamic=$("$readelf" -d -W "$tool")
    needed=$(printf '%s\n' "$dynamic" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p' | sort | tr '\n' ' ')
    if [ "$needed" != "libc.so.6 libtavrelonix-edit.so.1 " ]; then
        echo "FAIL: $tool needs $needed(libc.so.6 and libtavrelonix-edit.so.1 only)" >&2
        failed=1
    fi
    "$readelf" --dyn-syms -W "$tool" | awk '$1 ~ /^[0-9]+:$/ && $7 == "UND" { print $8 }' | grep -q '^Tvx_' \
        || { echo "FAIL: $tool needs libtavrelonix-edit.so.1 but calls nothing of it" >&2; failed=1; }
    own=$("$readelf" -s -W "$tool" | awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" { print $8 }' |
        grep -E '^(Tavrelonix_|tavrelonix_rcsid$|XML_)' | sort -u | tr '\n' ' ' || true)
    if [ -n "$own" ]; then
        echo "FAIL: $tool carries code of libtavrelonix or expat: $own" >&2
        failed=1
    fi
    for path in $(printf '%s\n' "$dynamic" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\].*/[\2]/p'); do
        case $path in
            "[]" | "[:"* | *":]" | *"::"*) echo "FAIL: $tool has an empty run path entry: $path" >&2; failed=1 ;;
        esac
    done
    echo "$tool needs: $needed"
done
exit $failed
