#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks the dynamic interface of a built shared object:
#   check_interface.sh READELF LIBRARY VERSION_SCRIPT SONAME EXPAT
# The exported names are those under "global:" in the version script, so a
# change to the interface has to change that file on purpose. EXPAT says
# how the library gets expat: "program" (bound from the loading program:
# libc is the only needed library, and the calls stay undefined) or
# "needed" (libexpat.so.1 is needed beside libc). READELF may be any GNU
# readelf; it reads ELF files of every machine.
set -eu
readelf=$1 lib=$2 map=$3 want_soname=$4 expat=$5
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

dynamic=$("$readelf" -d -W "$lib")
symbols=$("$readelf" --dyn-syms -W "$lib")

soname=$(printf '%s\n' "$dynamic" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
[ "$soname" = "$want_soname" ] || fail "SONAME is '$soname', not $want_soname"

if printf '%s\n' "$dynamic" | grep -q TEXTREL; then
    fail "text relocations present"
fi

# Built with a stack protector for 32-bit ARM, a library takes the guard
# from glibc's dynamic loader: that much of libc lives there.
loader=
if printf '%s\n' "$symbols" | grep -q ' UND __stack_chk_guard@GLIBC_'; then
    loader=$(printf '%s\n' "$dynamic" | sed -n 's/.*(NEEDED).*\[\(ld-linux[^]]*\)\].*/\1/p')
fi
# Symbol versions may only be needed from libc.
verneed=$("$readelf" -V -W "$lib" | sed -n 's/.*File: \([^ ]*\).*/\1/p' | grep -vxF -e "$loader" | sort -u |
          tr '\n' ' ')
[ -z "$verneed" ] || [ "$verneed" = "libc.so.6 " ] || fail "versions needed from '$verneed'"

# Name column of the dynamic symbols (without "(N)" version indices),
# split into defined and undefined global or weak symbols.
table=$(printf '%s\n' "$symbols" | awk '$1 ~ /^[0-9]+:$/ && ($5 == "GLOBAL" || $5 == "WEAK") { print $5, $7, $8 }')
defined=$(printf '%s\n' "$table" | awk '$2 != "UND" { sub(/@.*/, "", $3); print $3 }' | sort)
undefined=$(printf '%s\n' "$table" | awk '$2 == "UND" { print $1, $3 }')

expected=$(sed -n '/global:/,/local:/p' "$map" | sed -n 's/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\);.*/\1/p' | sort)
[ -n "$expected" ] || fail "no exported names found in $map"
if [ "$defined" != "$expected" ]; then
    fail "defined dynamic symbols differ from $map:"
    printf '%s\n' "$expected" > "${TMPDIR:-/tmp}/tavrelonix-expected.$$"
    printf '%s\n' "$defined" | diff "${TMPDIR:-/tmp}/tavrelonix-expected.$$" - >&2 || true
    rm -f "${TMPDIR:-/tmp}/tavrelonix-expected.$$"
fi

# Every undefined symbol is an expat call (unversioned) or a versioned libc
# symbol; the weak hooks that every crtbegin references are allowed.
# Anything else (libstdc++, libgcc_s, unwinder) fails.
xml_seen=
while read -r bind name; do
    [ -n "$name" ] || continue
    case $name in
        XML_*@*) fail "expat symbol $name is versioned" ;;
        XML_*) xml_seen="$xml_seen $name" ;;
        *@GLIBC_*) ;;
        _ITM_deregisterTMCloneTable|_ITM_registerTMCloneTable|__gmon_start__)
            [ "$bind" = WEAK ] || fail "$name is not weak" ;;
        *) fail "undefined symbol $name comes from neither expat nor libc" ;;
    esac
done <<END
$undefined
END
needed=$(printf '%s\n' "$dynamic" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p' | grep -vxF -e "$loader" | sort |
         tr '\n' ' ')
case $expat in
    program)
        [ "$needed" = "libc.so.6 " ] || fail "needed libraries are '$needed', not libc.so.6 alone"
        for name in XML_ParserCreate XML_SetUserData XML_SetElementHandler \
                XML_SetCharacterDataHandler XML_Parse XML_GetErrorCode XML_ErrorString \
                XML_GetCurrentLineNumber XML_ParserFree; do
            case "$xml_seen " in
                *" $name "*) ;;
                *) fail "$name is not left undefined" ;;
            esac
        done ;;
    needed)
        # --as-needed names expat only once an expat call is linked in.
        if [ -n "$xml_seen" ]; then
            [ "$needed" = "libc.so.6 libexpat.so.1 " ] \
                || fail "needed libraries are '$needed', not libc.so.6 and libexpat.so.1"
        else
            echo "note: $lib calls no expat function yet, so it needs libc.so.6 alone"
            [ "$needed" = "libc.so.6 " ] || fail "needed libraries are '$needed', not libc.so.6 alone"
        fi ;;
    *) fail "EXPAT is '$expat', neither program nor needed" ;;
esac

[ $failed -eq 0 ] && echo "interface of $lib as expected"
exit $failed
