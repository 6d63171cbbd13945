#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# examples/read_config.c is the one full example: the README ("Reading a
# table") and the manual page (EXAMPLE) quote it exactly, and what it prints
# for examples/device.xml is the README's quick-start output.
# usage: check_example.sh EMULATOR PROGRAM
#   EMULATOR: command prefix that runs target programs, as a CMake list
#   PROGRAM:  the built read_config
set -u

[ $# -eq 2 ] || { echo "usage: $0 EMULATOR PROGRAM" >&2; exit 2; }
emulator=()
[ -z "$1" ] || IFS=';' read -r -a emulator <<<"$1"
program=$2
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrelonix-example.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
# The quoted copies leave out the file's licence line.
example=$work/read_config.c
grep -v '^/\* SPDX-License-Identifier: ' "$top/examples/read_config.c" >"$example"
failures=0

# block FILE SECTION START END: the lines between the first START and END
# lines of the section whose heading line is SECTION.
block() {
    awk -v section="$2" -v start="$3" -v end="$4" '
        /^(## |\.SH )/ { here = ($0 == section) }
        copy && $0 == end { exit }
        copy { print }
        here && $0 == start { copy = 1 }' "$1"
}

block "$top/README.md" "## Reading a table" '```c' '```' >"$work/readme.c"
if ! diff -u "$example" "$work/readme.c"; then
    echo "FAIL: README.md, \"Reading a table\": the copy differs from examples/read_config.c" >&2
    failures=$((failures + 1))
fi

# In the manual page: backslashes as \e, minus signs as \-.
block "$top/docs/tavrelonix.3" ".SH EXAMPLE" ".EX" ".EE" |
    sed -e 's/\\-/-/g' -e 's/\\e/\\/g' >"$work/manual.c"
if ! diff -u "$example" "$work/manual.c"; then
    echo "FAIL: docs/tavrelonix.3, EXAMPLE: the copy differs from examples/read_config.c;" \
         "its roff form is: sed -e 1d -e 's/\\\\/\\\\e/g' -e 's/-/\\\\-/g' examples/read_config.c" >&2
    failures=$((failures + 1))
fi

# The quick start shows the output indented under the program's line.
block "$top/README.md" "## Quick start (Debian 12)" \
    "    examples/read_config examples/device.xml (one table call):" "" |
    sed 's/^      //' >"$work/quick-start"
(cd "$top" && "${emulator[@]}" "$program" examples/device.xml) >"$work/output"
if [ ! -s "$work/quick-start" ] || ! diff -u "$work/quick-start" "$work/output"; then
    echo "FAIL: README.md, \"Quick start\": read_config prints other lines" >&2
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || exit 1
echo "the README and the manual page quote examples/read_config.c, whose output the quick start shows"
