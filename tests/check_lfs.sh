#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks that 32-bit objects were built with 64-bit file offsets: none may
# import a file call in its 32-bit form (open, lseek, fcntl, stat, ...),
# whose offsets, sizes and inode numbers end at 2 GB and 2^32.
#   check_lfs.sh READELF FILE...   (shared objects, programs, archives)
set -eu
readelf=$1
shift
# The calls that glibc has in two forms; the 64-bit form carries "64".
calls='open openat creat lseek fcntl stat fstat lstat fstatat ftruncate truncate pread pwrite preadv pwritev
mmap fopen freopen fseeko ftello fgetpos fsetpos tmpfile readdir scandir alphasort mkstemp mkostemp
mkstemps mkostemps posix_fadvise posix_fallocate statfs fstatfs statvfs fstatvfs sendfile getrlimit
setrlimit lockf glob globfree ftw nftw fallocate'
failed=0
for file in "$@"; do
    case $file in
        *.a | *.o) table=$("$readelf" -s -W "$file") ;;
        *) table=$("$readelf" --dyn-syms -W "$file") ;;
    esac
    undefined=$(printf '%s\n' "$table" | awk '$1 ~ /^[0-9]+:$/ && $7 == "UND" && $8 != "" { sub(/@.*/, "", $8); print $8 }' |
        sort -u)
    for call in $calls; do
        if printf '%s\n' "$undefined" | grep -qx "$call"; then
            echo "FAIL: $file imports $call, not ${call}64: built without 64-bit file offsets" >&2
            failed=1
        fi
    done
done
[ $failed -eq 0 ] && echo "64-bit file calls only: $*"
exit $failed
