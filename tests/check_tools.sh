#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks what the built tools need at run time:
#   check_tools.sh READELF TOOL...
# libc, and libtavrelonix-edit.so.1 for the engine; expat only for a tool
# that calls it itself, libtavrelonix-edit only for one that calls it (the
# link is --as-needed). No C++ run time (libstdc++), no unwinder
# (libgcc_s), as for the libraries. And no empty entry in a run path, which
# the loader takes for the current directory.
set -eu
readelf=$1
shift
failed=0
for tool in "$@"; do
    dynamic=$("$readelf" -d -W "$tool")
    needed=$(printf '%s\n' "$dynamic" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')
    imports=$("$readelf" --dyn-syms -W "$tool" | awk '$1 ~ /^[0-9]+:$/ && $7 == "UND" { print $8 }')
    for lib in $needed; do
        case $lib in
            libc.so.6) continue ;;
            libexpat.so.1) prefix=XML_ ;;
            libtavrelonix-edit.so.1) prefix=Tvx_ ;;
            *) echo "FAIL: $tool needs $lib" >&2; failed=1; continue ;;
        esac
        printf '%s\n' "$imports" | grep -q "^$prefix" \
            || { echo "FAIL: $tool needs $lib but calls nothing of it" >&2; failed=1; }
    done
    for path in $(printf '%s\n' "$dynamic" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\].*/[\2]/p'); do
        case $path in
            "[]" | "[:"* | *":]" | *"::"*) echo "FAIL: $tool has an empty run path entry: $path" >&2; failed=1 ;;
        esac
    done
    echo "$tool needs: $(echo $needed)"
done
exit $failed
