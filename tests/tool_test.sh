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
usage="usage: tavrelonix-get [-t TYPE] [-d TEXT] [-w SECONDS] [--defaults LOWER]... [--follow] FILE PATH...
       tavrelonix-get [-t TYPE] [-w SECONDS] [--defaults LOWER]... [--follow] --all FILE PATH
       tavrelonix-get [-w SECONDS] [--defaults LOWER]... [--follow] --list [--origin] FILE
       tavrelonix-get [-w SECONDS] [--defaults LOWER]... --check FILE...
       tavrelonix-get --help | --version$nl"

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
printf '<c><t>ok</t><t>%s</t><t>z</t></c>' "$long" >"$work/long2.xml"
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

# Selectors and attributes, on the example configuration: a step's [N] and
# [@ATTR='VALUE'] pick among its parent's children of that name, in order;
# such a path names one element, or fails; /@ATTR is an attribute's value.
d=$examples/device.xml
while IFS='|' read -r status out path; do
    err=
    [ "$status" = 1 ] && err="tavrelonix-get: $d: $path names more than one element (use --all)$nl"
    [ "$status" = 1 ] || out=$out$nl
    run "selector $path" "$status" "$out" "$err" "$d" "$path"
done <<'END'
0|192.168.10.1|/config/net/dns[1]
0|9.9.9.9|/config/net/dns[2]
3||/config/net/dns[3]
3||/config/net/dns[999999999]
0|9.9.9.9|/config/net/dns[000000002]
0|19200|/config/serial/port[@name='rs485']/baud
0|/dev/ttyS0|/config/serial/port[@name="debug"]/device
0|19200|/config/serial/port[@name='rs485'][1]/baud
3||/config/serial/port[1][@name='debug']/baud
0|115200|/config/serial/port[2][@name='debug']/baud
0|115200|/config/serial/port/baud
3||/config/serial/port[@name='can0']/baud
0|outlet|/config/sensors/sensor[@id='2']/name
0|yes|/config/system/watchdog/@enabled
0|3|/config/@version
3||/config/system/watchdog/@interval
3||/config/nope/@x
1||/config/serial/port/@name
1||/config/sensors/sensor/interval[1]
END
run "absent selector line" 3 "${nl}8080$nl" "" "$d" "/config/net/dns[9]" /config/net/port
run "default for a selector" 0 "none${nl}none$nl" "" -d none "$d" "/config/net/dns[9]" /config/net/port/@x
run "lines before a path that names several" 1 "192.168.10.1$nl" \
    "tavrelonix-get: $d: /config/serial/port/@name names more than one element (use --all)$nl" \
    "$d" "/config/net/dns[1]" /config/serial/port/@name /config/net/port
# Values as the document reads them: references resolved; a control
# character in a value printed is removed, as from a text.
run "attribute values as the document reads them" 0 "1${nl}3${nl}a&b${nl}tabx$nl" "" - \
    "/c/p[@n='a&b']" "/c/p[@n='<\">']" "/c/p[1]/@n" "/c/p[4]/@n" \
    <<<'<c><p n="a&#38;b">1</p><p n="x">2</p><p n="&lt;&quot;&gt;">3</p><p n="tab&#9;x">4</p></c>'
run "list with selectors from attribute values" 0 "/c/p[@n='a&b']=1
/c/p[@n='c&quot;']=2
/c/p[@n=\"d'\"]=3
" "" --list - <<<'<c><p k="1" n="a&amp;b">1</p><p k="1" n="c&amp;quot;">2</p><p n="d&apos;" k="2">3</p></c>'
run "list falls back to positions" 0 "/c/p[1]=1
/c/p[2]=2
/c/q=3
" "" --list - <<<'<c><p n="x">1</p><p n="x">2</p><q>3</q></c>'

# --all: every element a path names, each one's own text, in document order.
run "all" 0 "192.168.10.1${nl}9.9.9.9$nl" "" --all "$d" /config/net/dns
run "all attributes" 0 "rs485${nl}debug$nl" "" --all "$d" /config/serial/port/@name
run "all under a selector" 0 "115200$nl" "" --all "$d" "/config/serial/port[@name='debug']/baud"
run "all, each alone" 0 "x${nl}${nl}z$nl" "" --all - /r/a <<<'<r><a>x</a><a><b>y</b></a><a>q<b/>z</a></r>'
run "all, none" 3 "" "" --all "$d" /config/net/vlan
run "all over the limit" 1 "ok$nl" "tavrelonix-get: $work/long2.xml: /c/t: text over the limit of 1024 characters$nl" \
    --all "$work/long2.xml" /c/t

# -t TYPE: each text checked by the library's rules and printed in
# canonical form; the lines before a text not of TYPE, then its line.
printf '<c><port> 0x1F90 </port><dhcp>Yes</dhcp><mode>auto</mode><bad>80 80</bad><dns>1</dns><dns>x</dns><dns>3</dns></c>' \
    >"$work/typed.xml"
t=$work/typed.xml
run "typed" 0 "8080${nl}8080$nl" "" -t uint16:1..65535 "$t" /c/port /c/port
run "typed choice, the word as written" 0 "Yes${nl}auto$nl" "" --type=choice:Yes,auto "$t" /c/dhcp /c/mode
run "typed flag" 0 "1$nl" "" -t bool "$t" /c/dhcp
run "typed, lines before the refused text" 1 "8080$nl" \
    "tavrelonix-get: $t: /c/bad: '80 80' is not a number in 1..65535$nl" -t uint16:1..65535 "$t" /c/port /c/bad /c/mode
run "typed, absent and default" 0 "8080${nl}443$nl" "" -t uint16 -d 0x1bb "$t" /c/port /c/nope
run "typed, absent" 3 "$nl" "" -t uint16 "$t" /c/nope
run "typed all, up to the refused occurrence" 1 "1$nl" "tavrelonix-get: $t: /c/dns: 'x' is not a number in 0..7$nl" \
    -t uint8:0..7 --all "$t" /c/dns
run "typed all" 0 "1${nl}x${nl}3$nl" "" -t string:1 --all "$t" /c/dns
run "typed, text quoted as data" 1 "" "tavrelonix-get: -: /c/a: 'it\\'s\\\\%s' is not a number in 0..255$nl" \
    -t uint8 - /c/a <<<'<c><a>it'"'"'s\%s</a></c>'
run "bad type" 2 "" "tavrelonix-get: bad type 'int8:5..1': MIN is above MAX$nl$usage" -t int8:5..1 "$missing" /c/a
run "default not of the type" 2 "" "tavrelonix-get: -d: 'auto' is not one of on, off$nl$usage" \
    -t choice:on,off -d auto "$t" /c/a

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

# --list: every element without children, in document order; where siblings
# share a name, each step of theirs says which one it is.
run "list" 0 "/config/net/port=8080
/config/net/name=  two  lines 
/config/net/dns[1]=1.1.1.1
/config/net/dns[2]=9.9.9.9
/config/net/empty=
/config/motd/b=child
" "" --list "$g"
run "list, element with and without children" 0 "/r/x[1]/y=
/r/z=1
/r/x[2]=t
" "" --list - <<<'<r><x><y/></x><z>1</z><x>t</x></r>'
run "list malformed" 1 "" "tavrelonix-get: $work/bad.xml: mismatched tag at line 3$nl" --list "$work/bad.xml"
run "list missing" 1 "" "tavrelonix-get: $missing: No such file or directory$nl" --list "$missing"
run "list text over the limit" 1 "/config/short=ok$nl" \
    "tavrelonix-get: $work/long.xml: /config/long: text over the limit of 1024 characters$nl" --list "$work/long.xml"

# --check: Tavrelonix_ReadAll's verdict on each file; all files are checked.
run "check good" 0 "" "" --check "$g"
run "check several" 0 "" "" --check "$g" "$examples/device.xml" "$work/long.xml"

# Defaults under the file: the merged settings, the file each line comes
# from, a missing file, a broken layer named.
defaults=$examples/defaults.xml
printf '<config><net><port>1</port></net><serial><port name="can0"><baud>5</baud></port></serial></config>' \
    >"$work/top.xml"
run "defaults under the file" 0 "1.pool.ntp.org${nl}8080${nl}none$nl" "" --defaults "$defaults" "$d" \
    /config/system/ntp[2] /config/net/port "/config/serial/port[@name='debug']/parity"
run "defaults under a missing file" 0 "80${nl}8.8.8.8$nl" "" --defaults "$defaults" "$missing" \
    /config/net/port /config/net/dns[2]
"${emulator[@]}" "$tool" --defaults "$defaults" --list --origin "$work/top.xml" >"$work/out" 2>"$work/err" ||
    fail "list with origins: status $?"
for line in "$defaults	/config/system/ntp[2]=1.pool.ntp.org" "$work/top.xml	/config/net/port=1" \
    "$defaults	/config/serial/port[@name='rs485']/baud=9600" "$work/top.xml	/config/serial/port[@name='can0']/baud=5"; do
    grep -qxF "$line" "$work/out" || fail "list with origins: no line '$line' in:
$(cat "$work/out")"
done
run "check over defaults" 0 "" "" --defaults "$defaults" --check "$work/top.xml" "$missing"
run "a broken layer, named" 1 "" "tavrelonix-get: $work/bad.xml: mismatched tag at line 3$nl" \
    --defaults "$work/bad.xml" "$work/top.xml" /config/net/port
run "origin without list" 2 "" "tavrelonix-get: --origin goes with --list$nl$usage" --origin "$g" /config/net/port
run "follow with check" 2 "" \
    "tavrelonix-get: --follow goes with PATH arguments, --all or --list, on a FILE that is not -$nl$usage" \
    --follow --check "$g"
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
run "list and check" 2 "" "tavrelonix-get: --all, --list, --check, --help and --version go alone$nl$usage" --list --check "$g"
run "all without path" 2 "" "tavrelonix-get: --all takes FILE and one PATH$nl$usage" --all "$g"
run "all with two paths" 2 "" "tavrelonix-get: --all takes FILE and one PATH$nl$usage" --all "$g" /a /b
run "default with all" 2 "" "tavrelonix-get: -d goes with PATH arguments only$nl$usage" -d x --all "$g" /a
run "default with list" 2 "" "tavrelonix-get: -d goes with PATH arguments only$nl$usage" -d x --list "$g"
run "help with argument" 2 "" "tavrelonix-get: --help: takes no other argument$nl$usage" --help x
run "version with argument" 2 "" "tavrelonix-get: --version: takes no other argument$nl$usage" --version x
# Malformed paths are refused before FILE is read, naming what was expected
# and where: the missing file is never named.
while IFS='|' read -r path why; do
    run "malformed path $path" 2 "" "tavrelonix-get: $path: not an element path: expected $why$nl$usage" \
        "$missing" /config/net/port "$path"
done <<'END'
config|a / at character 1
/config/|an element name at character 9
//config|an element name at character 2
/config//net|an element name at character 9
/config/a=b|a / or a [ at character 10
/config/a b|a character of an XML name at character 10
/config/1st|a character of an XML name at character 9
/|an element name at character 2
/config/[1]|an element name at character 9
/config/net[0]|a position from 1 at character 13
/config/net[1234567890]|a position of at most 9 digits at character 13
/config/net[4294967296]|a position of at most 9 digits at character 13
/config/net[|the closing ] of the [ at character 12
/config/net[1|the closing ] of the [ at character 12
/config/net[x]|[N] or [@ATTR='VALUE'] at character 12
/config/net]|a [ before the ] at character 12
/config/port[@name=rs485]|the value in quotes at character 20
/config/port[@name='rs'485']|] after the value (a value cannot hold its own quote) at character 24
/config/port[@name="rs485']|the closing quote of the value at character 20
/config/port[@=1]|an attribute name after @ at character 15
/config/port[@name]|= after the attribute name at character 19
/config/net/@|an attribute name after @ at character 14
/config/@id/x|the end of the path after the attribute at character 12
/@id|an element before the attribute at character 2
END

# One pass in fixed memory: a file larger than the address space the tool
# may have, /dev/zero (ended at the first parse error, as the library ends
# it), a FIFO whose document comes in short pieces.
# A sanitizer's runtime needs a large address space and /proc of its own.
# The limit is the tool's alone (prlimit sets it and execs the tool): a
# shell around it, or a checker running this script, keeps its own.
in_16mb() { prlimit --as=16777216 -- "$@"; }
sanitized=
grep -qa -e __asan_init -e __tsan_init -e __msan_init "$tool" && sanitized=1
if [ ${#emulator[@]} -eq 0 ] && [ -z "$sanitized" ]; then
    yes '<e>value</e>' | head -n 2500000 | { echo '<r>'; cat; echo '<last>z</last></r>'; } >"$work/big.xml"
    in_16mb "$tool" "$work/big.xml" /r/e /r/last >"$work/out" 2>"$work/err"
    status=$?
    [ $status -eq 0 ] && [ "$(cat "$work/out")" = "value${nl}z" ] ||
        fail "large file in 16 MB: status $status, $(head -c 200 "$work/err")"
    in_16mb "$tool" --check "$work/big.xml" 2>"$work/err"
    status=$?
    [ $status -eq 0 ] || fail "check of a large file in 16 MB: status $status, $(head -c 200 "$work/err")"
    rm -f "$work/big.xml"
    in_16mb "$tool" /dev/zero /a >"$work/out" 2>"$work/err"
    status=$?
    [ $status -eq 1 ] && [ "$(cat "$work/err")" = "tavrelonix-get: /dev/zero: not well-formed (invalid token) at line 1" ] ||
        fail "/dev/zero in 16 MB: status $status, $(cat "$work/err")"
else
    echo "skipped: under an emulator or a sanitizer the address-space limit is theirs, not the tool's"
fi
mkfifo "$work/fifo"
{ printf '<c><a>1'; sleep 0.3; printf '2</a><b>'; sleep 0.3; printf 'x</b></c>'; } >"$work/fifo" &
run "FIFO in short pieces" 0 "12${nl}x$nl" "" "$work/fifo" /c/a /c/b
wait
# No /proc (early boot, a chroot): the tool needs none.
if [ "$(id -u)" -eq 0 ] && [ -z "$sanitized" ] && command -v unshare >/dev/null &&
    unshare -m true 2>/dev/null; then
    unshare -m sh -c 'mount -t tmpfs none /proc && exec "$@"' sh "${emulator[@]}" "$tool" "$g" /config/net/port \
        >"$work/out" 2>"$work/err"
    status=$?
    [ $status -eq 0 ] && [ "$(cat "$work/out")" = 8080 ] || fail "without /proc: status $status, $(cat "$work/err")"
else
    echo "skipped: a run without /proc needs root, a private mount namespace and no sanitizer"
fi

# --help and --version.
"${emulator[@]}" "$tool" --help >"$work/out" 2>"$work/err"
status=$?
[ $status -eq 0 ] || fail "help: status $status"
[ -s "$work/err" ] && fail "help: wrote to stderr"
head -n 1 "$work/out" | grep -qx 'usage: tavrelonix-get \[OPTION\]\.\.\. FILE PATH\.\.\.' || fail "help: no usage on stdout"
for word in --check --list --default --type --wait --version --defaults --origin --follow uint16 choice: string:; do
    grep -q -- "$word" "$work/out" || fail "help: $word not described"
done
# The release's version, from project(), then the library's own revision.
version=$(sed -n 's/^project(tavrelonix VERSION \([0-9.]*\).*/\1/p' "$examples/../CMakeLists.txt")
run "version" 0 "tavrelonix-get (tavrelonix) $version$nl\$Id: 1.1.0.2 tavrelonix 2018/07/31 16:00:00 \$$nl" "" --version
run "version, short" 0 "tavrelonix-get (tavrelonix) $version$nl\$Id: 1.1.0.2 tavrelonix 2018/07/31 16:00:00 \$$nl" "" -V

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
