#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# examples/read_typed.c, the example of typed entries: the README ("Typed
# settings") quotes it exactly and shows what it prints for
# examples/device.xml; files with a setting that is not of its type, empty
# or missing are refused with the message the README names.
# usage: check_typed_example.sh EMULATOR PROGRAM
#   EMULATOR: command prefix that runs target programs, as a CMake list
#   PROGRAM:  the built read_typed
set -u

[ $# -eq 2 ] || { echo "usage: $0 EMULATOR PROGRAM" >&2; exit 2; }
emulator=()
[ -z "$1" ] || IFS=';' read -r -a emulator <<<"$1"
program=$2
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrelonix-typed.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# block SECTION START END: the lines between the first START and END lines
# of the README's section whose heading line is SECTION.
block() {
    awk -v section="$1" -v start="$2" -v end="$3" '
        /^## / { here = ($0 == section) }
        copy && $0 == end { exit }
        copy { print }
        here && $0 == start { copy = 1 }' "$top/README.md"
}

grep -v '^/\* SPDX-License-Identifier: ' "$top/examples/read_typed.c" >"$work/read_typed.c"
block "## Typed settings" '```c' '```' >"$work/readme.c"
diff -u "$work/read_typed.c" "$work/readme.c" ||
    fail "README.md, \"Typed settings\": the copy differs from examples/read_typed.c"

# The indented lines after the line that announces them.
awk '/^## / { here = ($0 == "## Typed settings") }
     copy && /^    / { print substr($0, 5); seen = 1; next }
     copy && seen { exit }
     here && $0 == "For `examples/device.xml` it prints:" { copy = 1 }' "$top/README.md" >"$work/shown"
(cd "$top" && "${emulator[@]}" "$program" examples/device.xml) >"$work/output" 2>&1
if [ ! -s "$work/shown" ] || ! diff -u "$work/shown" "$work/output"; then
    fail "README.md, \"Typed settings\": read_typed prints other lines for examples/device.xml"
fi

# run NET SYSTEM STATUS LINE: a document with those net and system
# elements gives that exit status and that line (FILE for its name).
run() {
    local file=$work/config.xml want=${4//FILE/$work/config.xml}
    printf '<config><system>%s</system><net>%s</net></config>\n' "$2" "$1" >"$file"
    "${emulator[@]}" "$program" "$file" >"$work/out" 2>&1
    local status=$?
    local got
    got=$(tail -n 1 "$work/out")
    [ "$status" -eq "$3" ] && [ "$got" = "$want" ] ||
        fail "net '$1', system '$2': status $status, '$got'; wanted $3, '$want'"
}
port_bad="FILE: /config/net/port must be a number in 1..65535"
run '<port>abc</port>' '' 1 "$port_bad"
run '<port>0</port>' '' 1 "$port_bad"
run '<port>65536</port>' '' 1 "$port_bad"
run '<port>80 80</port>' '' 1 "$port_bad"
run '<port/>' '' 1 "$port_bad"
run '<port>8080</port>' '<loglevel>8</loglevel>' 1 "FILE: /config/system/loglevel must be a number in 0..7"
run '<port>8080</port><dhcp>maybe</dhcp>' '' 1 \
    "FILE: /config/net/dhcp must be a flag (1/0, true/false, yes/no, on/off)"
run '<dhcp>1</dhcp>' '' 1 "FILE: /config/net/port is missing"
run '<port> 0x1F90 </port><dhcp>Yes</dhcp>' '<hostname></hostname><loglevel>07</loglevel>' 0 "loglevel 7"
grep -qx 'port 8080' "$work/out" && grep -qx 'dhcp 1' "$work/out" && grep -qx 'hostname ' "$work/out" ||
    fail "the canonical values of ' 0x1F90 ', 'Yes' and an empty hostname: $(tr '\n' '|' <"$work/out")"

[ "$failures" -eq 0 ] || exit 1
echo "the README quotes examples/read_typed.c and its output; bad, empty and missing settings are refused"
