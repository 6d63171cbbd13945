#!/usr/bin/env bash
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
usage="usage: tavrelonix-get FILE PATH... | --check FILE | --help | --version$nl"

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
printf '<config><short>ok</short><long>%s</long><after>z</after></config>' \
    "$(printf 'x%.0s' $(seq 1025))" >"$work/long.xml"
cp "$work/good.xml" "$work/%s%n.xml"
cp "$work/good.xml" "$work/-dash.xml"
: >"$work/empty.xml"
g=$work/good.xml

# Reading paths.
run "one path" 0 "8080$nl" "" "$g" /config/net/port
# The name's line break and tab are removed, its spaces kept.
run "paths in order, absent ones empty" 0 "9.9.9.9$nl$nl  two  lines $nl${nl}8080$nl" "" \
    "$g" /config/net/dns /config/net/nope /config/net/name /config/net/empty /config/net/port
run "own text only, last stretch" 0 "after${nl}child$nl" "" "$g" /config/motd /config/motd/b
run "example device configuration" 0 "gw-0042${nl}8080${nl}1500$nl" "" \
    "$examples/device.xml" /config/system/hostname /config/net/port /config/net/mtu

# Failures stop at the failing path.
missing=$work/missing.xml
run "missing file" 1 "" "tavrelonix-get: $missing: cannot read /config/net/port$nl" \
    "$missing" /config/net/port /config/net/mtu
run "malformed file" 1 "" "mismatched tag at line 3${nl}tavrelonix-get: $work/bad.xml: cannot read /config/a$nl" \
    "$work/bad.xml" /config/a
run "empty file" 1 "" "no element found at line 1${nl}tavrelonix-get: $work/empty.xml: cannot read /config$nl" \
    "$work/empty.xml" /config
run "text over the limit" 1 "ok$nl" "tavrelonix-get: $work/long.xml: cannot read /config/long$nl" \
    "$work/long.xml" /config/short /config/long /config/after
run "directory" 1 "" "tavrelonix-get: $work: cannot read /config$nl" "$work" /config

# File and path are printed as they are, never taken as formats.
run "format characters" 1 "" "tavrelonix-get: $work/%s%n/x.xml: cannot read /c/%s%n$nl" \
    "$work/%s%n/x.xml" "/c/%s%n"
run "format characters read" 0 "$nl" "" "$work/%s%n.xml" "/c/%n"
run "-- before a file with a dash" 0 "8080$nl" "" -- "$work/-dash.xml" /config/net/port

# --check.
run "check good" 0 "" "" --check "$g"
run "check example" 0 "" "" --check "$examples/device.xml"
run "check malformed" 1 "" "mismatched tag at line 3${nl}tavrelonix-get: $work/bad.xml: cannot read or not well formed$nl" \
    --check "$work/bad.xml"
run "check missing" 1 "" "tavrelonix-get: $missing: cannot read or not well formed$nl" --check "$missing"
run "check long text" 0 "" "" --check "$work/long.xml"

# Usage.
run "no arguments" 2 "" "$usage"
run "file without path" 2 "" "$usage" "$g"
run "-- alone" 2 "" "$usage" --
run "-- with file only" 2 "" "$usage" -- "$g"
run "unknown option" 2 "" "$usage" -x "$g" /config/net/port
run "check without file" 2 "" "$usage" --check
run "check with two files" 2 "" "$usage" --check "$g" "$g"
run "help with argument" 2 "" "$usage" --help x
run "version with argument" 2 "" "$usage" --version x

# --help and --version.
"${emulator[@]}" "$tool" --help >"$work/out" 2>"$work/err"
status=$?
[ $status -eq 0 ] || fail "help: status $status"
[ -s "$work/err" ] && fail "help: wrote to stderr"
head -n 1 "$work/out" | grep -qx 'usage: tavrelonix-get FILE PATH\.\.\.' || fail "help: no usage on stdout"
grep -q -- '--check FILE' "$work/out" || fail "help: --check not described"
run "version" 0 "\$Id: 1.1.0.2 tavrelonix 2018/07/31 16:00:00 \$$nl" "" --version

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
