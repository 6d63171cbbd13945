# SPDX-License-Identifier: MIT
# Sourced by the stages that build the consumers of libtavrelonix-edit. The
# parts of them in "#ifdef TVX_CONSUMER_PART" blocks call what the library
# may not export yet; each is built once the library defines every call
# that its blocks make, so the consumers check more by themselves as calls
# land, and say what they leave out meanwhile.
#   consumer_parts NM LIBRARY  sets consumer_parts (the lower-case names of
#                              the parts built: "query change"),
#                              consumer_defs (-DTVX_CONSUMER_QUERY ...) and
#                              consumer_cmake_parts ("QUERY;CHANGE", for
#                              -DTAVRELONIX_CONSUMER_PARTS)
#   consumer_expected FILE     FILE's lines of the parts built, and those of
#                              no part ("PART: " starts each line)
consumer_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
consumer_all=$(sed -n 's/^#ifdef TVX_CONSUMER_\([A-Z]*\)$/\1/p' "$consumer_dir"/*.c | sort -u | tr '\n' ' ')

consumer_parts() {
    local nm=$1 lib=$2 defined part calls call missing
    case $lib in
        *.a) defined=$("$nm" -g --defined-only "$lib") ;;
        *) defined=$("$nm" -D --defined-only "$lib") ;;
    esac
    defined=$(printf '%s\n' "$defined" | awk 'NF >= 3 { print $3 }')
    consumer_parts= consumer_defs= consumer_cmake_parts=
    for part in $consumer_all; do
        calls=$(awk -v part="$part" '$0 == "#ifdef TVX_CONSUMER_" part { on = 1 } on && /^#endif/ { on = 0 } on' \
                    "$consumer_dir"/*.c | grep -o 'Tvx_[A-Za-z0-9_]*(' | tr -d '(' | sort -u)
        missing=
        for call in $calls; do
            printf '%s\n' "$defined" | grep -qx "$call" || missing="$missing $call"
        done
        if [ -n "$missing" ]; then
            echo "--- SKIPPED until libtavrelonix-edit has them: the consumers' calls of" \
                 "$(echo "$part" | tr 'A-Z' 'a-z') (${lib##*/} lacks$missing)"
            continue
        fi
        consumer_parts="$consumer_parts $(echo "$part" | tr 'A-Z' 'a-z')"
        consumer_defs="$consumer_defs -DTVX_CONSUMER_$part"
        consumer_cmake_parts="$consumer_cmake_parts${consumer_cmake_parts:+;}$part"
    done
}

consumer_expected() {
    awk -v all="$(echo "$consumer_all" | tr 'A-Z' 'a-z')" -v built="$consumer_parts" '
        BEGIN { n = split(all, a); for (i = 1; i <= n; i++) part[a[i]] = 1
                n = split(built, b); for (i = 1; i <= n; i++) keep[b[i]] = 1 }
        { p = $0; sub(/:.*/, "", p) }
        !(p in part) || (p in keep)' "$1"
}
