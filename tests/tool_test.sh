#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Output and exit status of tavrelonix-get.
# usage: tool_test.sh EMULATOR TOOL
#   EMULATOR: command prefix that runs target programs, as a CMake list
#             (empty when the tool runs natively), e.g. "qemu-arm;-L;/usr/arm-linux-gnueabihf"
#   TOOL:     path of the tavrelonix-get program
set -u

[ $# -eq 2 ] || { echo "usage: $0 EMULATOR TOOL" >&2; exit 2; }
emulator=()
[ -z "$1" ] || IFS=';' read -r -a emulator <<<"$1"
tool=$2
examples=$(cd "$(dirname "$0")/../examples" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/tavrelonix-tool.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# run NAME STATUS STDOUT STDERR ARGS...: runs the tool and compares exactly.
run() {
    local name=$1 want_status=$2 want_out=$3 want_err=$4 status
    shift 4
    "${emulator[@]}" "$tool" "$@" >"$work/out" 2>"$work/err"
    status=$?
    [ "$status" -eq "$want_status" ] || fail "$name: status $status, expected $want_status"
    printf '%s' "$want_out" | cmp -s - "$work/out" || fail "$name: stdout was:
$(cat "$work/out")
expected:
$want_out"
    printf '%s' "$want_err" | cmp -s - "$work/err" || fail "$name: stderr was:
$(cat "$work/err")
expected:
$want_err"
}

nl=$'\n'
usage="usage: tavrelonix-get [-d TEXT] [-w SECONDS] FILE PATH...
       tavrelonix-get [-w SECONDS] --list FILE | --check FILE... | --help | --version$nl"

printf '%s' '<config>
  <net>
    <port>8080</port>
	<name>  two
	  lines </name>
    <dns>1.1.1.1</dns>
    <dns>9.9.9.9</dns>
    <empty/>
  </net>
  <motd>before<b>child</b>after</motd>
</config>
' >"$work/good.xml"
printf '<config>\n<a>1</a>\n<b>2</a>\n</config>\n' >"$work/bad.xml"
long=$(printf 'x%.0s' $(seq 1025))
printf '<config><short>ok</short><long>%s</long><after>z</after></config>' "$long" >"$work/long.xml"
cp "$work/good.xml" "$work/%s%n.xml"
cp "$work/good.xml" "$work/-dash.xml"
: >"$work/empty.xml"
g=$work/good.xml
missing=$work/missing.xml

# Reading paths.
run "one path" 0 "8080$nl" "" "$g" /config/net/port
# The name's line break and tab are removed, its spaces kept.
run "paths in order, empty element" 0 "9.9.9.9$nl  two  lines $nl${nl}8080$nl" "" \
    "$g" /config/net/dns /config/net/name /config/net/empty /config/net/port
run "own text only, last stretch" 0 "after${nl}child$nl" "" "$g" /config/motd /config/motd/b
run "example device configuration" 0 "gw-0042${nl}8080${nl}1500$nl" "" \
    "$examples/device.xml" /config/system/hostname /config/net/port /config/net/mtu
run "standard input" 0 "8080$nl" "" - /config/net/port <"$g"
run "prefixed name" 0 "v$nl" "" - /a/x:b <<<'<a><x:b>v</x:b></a>'

# Absent elements: an empty line in place, status 3 after all lines; -d fills in.
run "absent element" 3 "8080${nl}${nl}9.9.9.9$nl" "" "$g" /config/net/port /config/net/nope /config/net/dns
run "absent only" 3 "$nl" "" "$g" /nope
run "absent prefix of a path" 3 "$nl" "" "$g" /config/ne
run "default for absent" 0 "8080${nl}none${nl}$nl" "" -d none "$g" /config/net/port /config/nope /config/net/empty
run "--default=" 0 "80$nl" "" --default=80 "$g" /config/net/nope
run "empty default" 0 "$nl" "" -d '' "$g" /config/nope

# Failures name their cause; reading stops at the failing path.
run "missing file" 1 "" "tavrelonix-get: $missing: No such file or directory$nl" \
    "$missing" /config/net/port /config/net/mtu
run "malformed file" 1 "" "tavrelonix-get: $work/bad.xml: mismatched tag at line 3$nl" \
    "$work/bad.xml" /config/a
run "empty file" 1 "" "tavrelonix-get: $work/empty.xml: no element found at line 1$nl" \
    "$work/empty.xml" /config
run "malformed standard input" 1 "" "tavrelonix-get: -: not well-formed (invalid token) at line 1$nl" \
    - /a <<<'<a><</a>'
run "text over the limit" 1 "ok$nl$nl" "tavrelonix-get: $work/long.xml: /config/long: text over the limit of 1024 characters$nl" \
    "$work/long.xml" /config/short /config/nope /config/long /config/after
run "directory" 1 "" "tavrelonix-get: $work: Is a directory$nl" "$work" /config
if [ "$(id -u)" -ne 0 ]; then
    printf '<a/>' >"$work/secret.xml"
    chmod 000 "$work/secret.xml"
    run "unreadable file" 1 "" "tavrelonix-get: $work/secret.xml: Permission denied$nl" "$work/secret.xml" /a
fi

# File and path are printed as they are, never taken as formats.
run "format characters" 1 "" "tavrelonix-get: $work/%s%n/x.xml: No such file or directory$nl" \
    "$work/%s%n/x.xml" "/c/n"
run "format characters read" 3 "$nl" "" "$work/%s%n.xml" "/c/n"
run "-- before a file with a dash" 0 "8080$nl" "" -- "$work/-dash.xml" /config/net/port

# A lock held elsewhere: -w gives up after its time, without it the tool waits.
if command -v flock >/dev/null; then
    flock "$g" sleep 3 &
    holder=$!
    sleep 0.5
    run "lock held" 1 "" "tavrelonix-get: $g: locked by another process, gave up after 0.2 seconds$nl" \
        -w 0.2 "$g" /config/net/port
    run "lock waited for" 0 "8080$nl" "" "$g" /config/net/port
    wait "$holder"
    run "lock free, -w 0" 0 "8080$nl" "" -w 0 "$g" /config/net/port
fi

# --list: every element without children, first occurrence first.
run "list" 0 "/config/net/port=8080
/config/net/name=  two  lines 
/config/net/dns=9.9.9.9
/config/net/empty=
/config/motd/b=child
" "" --list "$g"
run "list, element with and without children" 0 "/r/x/y=
/r/z=1
/r/x=t
" "" --list - <<<'<r><x><y/></x><z>1</z><x>t</x></r>'
run "list malformed" 1 "" "tavrelonix-get: $work/bad.xml: mismatched tag at line 3$nl" --list "$work/bad.xml"
run "list missing" 1 "" "tavrelonix-get: $missing: No such file or directory$nl" --list "$missing"
run "list text over the limit" 1 "/config/short=ok$nl" \
    "tavrelonix-get: $work/long.xml: /config/long: text over the limit of 1024 characters$nl" --list "$work/long.xml"

# --check: Tavrelonix_ReadAll's verdict on each file; all files are checked.
run "check good" 0 "" "" --check "$g"
run "check several" 0 "" "" --check "$g" "$examples/device.xml" "$work/long.xml"
run "check malformed" 1 "" "tavrelonix-get: $work/bad.xml: mismatched tag at line 3$nl" --check "$work/bad.xml"
run "check goes on after a failure" 1 "" "tavrelonix-get: $missing: No such file or directory
tavrelonix-get: $work/empty.xml: no element found at line 1$nl" --check "$missing" "$g" "$work/empty.xml"
run "check standard input" 0 "" "" --check - <"$g"

# Usage: what was wrong, then the usage lines; the file is not read.
run "no arguments" 2 "" "tavrelonix-get: no FILE$nl$usage"
run "file without path" 2 "" "tavrelonix-get: $g: no PATH after FILE$nl$usage" "$g"
run "-- alone" 2 "" "tavrelonix-get: no FILE$nl$usage" --
run "unknown option" 2 "" "tavrelonix-get: -x: unknown option$nl$usage" -x "$g" /config/net/port
run "unknown long option" 2 "" "tavrelonix-get: --port: unknown option$nl$usage" --port "$g" /config/net/port
run "option after FILE" 2 "" "tavrelonix-get: -d: options go before FILE$nl$usage" "$g" /config/net/port -d x
run "missing argument" 2 "" "tavrelonix-get: -d: needs an argument$nl$usage" -d
run "bad seconds" 2 "" "tavrelonix-get: soon: not a number of seconds for -w$nl$usage" -w soon "$g" /config
run "check without file" 2 "" "tavrelonix-get: --check takes at least one FILE$nl$usage" --check
run "list with two files" 2 "" "tavrelonix-get: --list takes one FILE$nl$usage" --list "$g" "$g"
run "list and check" 2 "" "tavrelonix-get: --list, --check, --help and --version go alone$nl$usage" --list --check "$g"
run "default with list" 2 "" "tavrelonix-get: -d goes with PATH arguments only$nl$usage" -d x --list "$g"
run "help with argument" 2 "" "tavrelonix-get: --help: takes no other argument$nl$usage" --help x
run "version with argument" 2 "" "tavrelonix-get: --version: takes no other argument$nl$usage" --version x
# Malformed paths are refused before FILE is read: the missing file is never named.
for path in config /config/ //config /config//net /config/@id '/config/net[1]' /config/a=b '/config/a b' \
    /config/1st '/'; do
    run "malformed path $path" 2 "" "tavrelonix-get: $path: not an element path$nl$usage" \
        "$missing" /config/net/port "$path"
done

# --help and --version.
"${emulator[@]}" "$tool" --help >"$work/out" 2>"$work/err"
status=$?
[ $status -eq 0 ] || fail "help: status $status"
[ -s "$work/err" ] && fail "help: wrote to stderr"
head -n 1 "$work/out" | grep -qx 'usage: tavrelonix-get \[-d TEXT\] \[-w SECONDS\] FILE PATH\.\.\.' || fail "help: no usage on stdout"
for word in --check --list --default --wait --version; do
    grep -q -- "$word" "$work/out" || fail "help: $word not described"
done
run "version" 0 "tavrelonix-get (tavrelonix) 1.1.0$nl\$Id: 1.1.0.2 tavrelonix 2018/07/31 16:00:00 \$$nl" "" --version
run "version, short" 0 "tavrelonix-get (tavrelonix) 1.1.0$nl\$Id: 1.1.0.2 tavrelonix 2018/07/31 16:00:00 \$$nl" "" -V

# A full standard output is an error, not a silent loss.
if [ -w /dev/full ]; then
    "${emulator[@]}" "$tool" "$g" /config/net/port >/dev/full 2>"$work/err"
    status=$?
    [ $status -eq 1 ] || fail "full stdout: status $status, expected 1"
    grep -qx 'tavrelonix-get: cannot write standard output' "$work/err" || fail "full stdout: no message"
fi

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "all tool checks passed"
