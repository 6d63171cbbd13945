#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks what the built tools need at run time:
#   check_tools.sh READELF TOOL...
# Only libc, expat and the engine, libtavrelonix-edit (the first library is
# linked in): no C++ run time (libstdc++), no unwinder (libgcc_s), as for
# the library. And no empty entry in a run path, which the loader takes for
# the current directory.
set -eu
readelf=$1
shift
failed=0
for tool in "$@"; do
    dynamic=$("$readelf" -d -W "$tool")
    needed=$(printf '%s\n' "$dynamic" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')
    for lib in $needed; do
        case $lib in
            libc.so.6 | libexpat.so.1 | libtavrelonix-edit.so.1) ;;
            *) echo "FAIL: $tool needs $lib" >&2; failed=1 ;;
        esac
    done
    for path in $(printf '%s\n' "$dynamic" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\].*/[\2]/p'); do
        case $path in
            "[]" | "[:"* | *":]" | *"::"*) echo "FAIL: $tool has an empty run path entry: $path" >&2; failed=1 ;;
        esac
    done
    echo "$tool needs: $(echo $needed)"
done
exit $failed
