#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks what the built tools need at run time:
#   check_tools.sh READELF TOOL...
# Only libc, expat and the library: no C++ run time (libstdc++), no
# unwinder (libgcc_s), as for the library itself.
set -eu
readelf=$1
shift
failed=0
for tool in "$@"; do
    needed=$("$readelf" -d -W "$tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')
    for lib in $needed; do
        case $lib in
            libc.so.6 | libexpat.so.1 | libtavrelonix.so.1) ;;
            *) echo "FAIL: $tool needs $lib" >&2; failed=1 ;;
        esac
    done
    [ $failed -ne 0 ] || echo "$tool needs: $(echo $needed)"
done
exit $failed
