#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tavrelonix-get's listing and every occurrence of a path on a file of some
# 20 MB under an address-space limit of 16 MB: a file is read twice under
# its lock, in memory that does not grow with it, and gives what it gives
# without the limit. Standard input through a pipe is held whole first: it
# fails there, with a clear message.
#   get_limit_test.sh TOOL
set -euo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
limit_kb=16384
blocks=28000

# 28,000 modules of the same name told apart by their ids, each with three
# groups of leaves; about 1 KB each.
big=$work/big.xml
xs=$(printf 'x%.0s' {1..300})
ys=$(printf 'y%.0s' {1..300})
{
    echo '<?xml version="1.0"?>'
    echo '<config>'
    for ((i = 0; i < blocks; i++)); do
        printf '  <m id="m%d"><g><a>%d</a><b>alpha %d</b><c unit="ms">%d</c></g><g><a>%d</a><b>bravo</b></g>' \
            "$i" "$i" "$i" $((i * 7)) $((i + 1))
        printf '<h><x>%s</x><y>%s</y><z/></h></m>\n' "$xs" "$ys"
    done
    echo '</config>'
} >"$big"
echo "$(wc -c <"$big") bytes"

failed=0
check() { # name expected-lines args...
    local name=$1 lines=$2
    shift 2
    "$tool" "$@" >"$work/want"
    local status=0
    bash -c 'ulimit -v "$0"; exec "$@"' "$limit_kb" "$tool" "$@" >"$work/got" || status=$?
    local count
    count=$(wc -l <"$work/got")
    if [ "$status" != 0 ] || ! cmp -s "$work/want" "$work/got" || [ "$count" != "$lines" ]; then
        echo "FAIL: $name: status $status, $count lines under the limit, $lines expected" >&2
        failed=1
    else
        echo "ok: $name ($count lines under a limit of $limit_kb KB)"
    fi
}
check "--list" $((blocks * 8)) --list "$big"
check "--all of a plain path" $((blocks * 2)) --all "$big" /config/m/g/a
check "--all with a selector" "$blocks" --all "$big" '/config/m/g[2]/b'
check "paths" 2 "$big" '/config/m[@id="m19999"]/g[1]/b' /config/m/h/z

status=0
err=$(cat "$big" | bash -c 'ulimit -v "$0"; exec "$@"' "$limit_kb" "$tool" --list - 2>&1 >/dev/null) && status=0 || status=$?
if [ "$status" != 1 ] || [ "$err" != "tavrelonix-get: Cannot allocate memory" ]; then
    echo "FAIL: --list of a pipe under the limit: status $status, '$err'" >&2
    failed=1
else
    echo "ok: --list of a pipe under the limit fails with: $err"
fi
exit $failed
