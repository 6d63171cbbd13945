#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# examples/read_config.c and examples/edit_config.c are the full examples:
# the README ("Reading a table") and the manual pages (EXAMPLE) quote them
# exactly, "Reading and changing settings in C" shows lines of
# edit_config.c, and what they print for examples/device.xml (edit_config
# for a copy, which it changes) is the README's quick-start output.
# usage: check_example.sh EMULATOR READ_CONFIG [EDIT_CONFIG]
#   EMULATOR:    command prefix that runs target programs, as a CMake list
#   READ_CONFIG: the built read_config
#   EDIT_CONFIG: the built edit_config, once libtavrelonix-edit has its calls
set -u

[ $# -eq 2 ] || [ $# -eq 3 ] || { echo "usage: $0 EMULATOR READ_CONFIG [EDIT_CONFIG]" >&2; exit 2; }
emulator=()
[ -z "$1" ] || IFS=';' read -r -a emulator <<<"$1"
read_program=$2 edit_program=${3:-}
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrelonix-example.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# block FILE SECTION START END: the lines between the first START and END
# lines of the section whose heading line is SECTION.
block() {
    awk -v section="$2" -v start="$3" -v end="$4" '
        /^(## |\.SH )/ { here = ($0 == section) }
        copy && $0 == end { exit }
        copy { print }
        here && $0 == start { copy = 1 }' "$1"
}

# manual PAGE EXAMPLE: the page's EXAMPLE is examples/EXAMPLE without its
# licence line (which every quoted copy leaves out), backslashes written
# as \e and minus signs as \-. Leaves the plain copy in $work/EXAMPLE.
manual() {
    local page=$1 example=$2
    grep -v '^/\* SPDX-License-Identifier: ' "$top/examples/$example" >"$work/$example"
    block "$top/docs/$page" ".SH EXAMPLE" ".EX" ".EE" |
        sed -e 's/\\-/-/g' -e 's/\\e/\\/g' >"$work/$page.c"
    diff -u "$work/$example" "$work/$page.c" ||
        fail "docs/$page, EXAMPLE: the copy differs from examples/$example;" \
             "its roff form is: sed -e 1d -e 's/\\\\/\\\\e/g' -e 's/-/\\\\-/g' examples/$example"
}

# quick_start LINE PROGRAM ARGUMENT: the quick start shows the output
# indented under the program's LINE.
quick_start() {
    block "$top/README.md" "## Quick start (Debian 12)" "    $1" "" | sed 's/^      //' >"$work/quick-start"
    (cd "$top" && "${emulator[@]}" "$2" "$3") >"$work/output"
    if [ ! -s "$work/quick-start" ] || ! diff -u "$work/quick-start" "$work/output"; then
        fail "README.md, \"Quick start\": $(basename "$2") prints other lines"
    fi
}

manual tavrelonix.3 read_config.c
block "$top/README.md" "## Reading a table" '```c' '```' >"$work/readme.c"
diff -u "$work/read_config.c" "$work/readme.c" ||
    fail "README.md, \"Reading a table\": the copy differs from examples/read_config.c"
quick_start "examples/read_config examples/device.xml (one table call):" "$read_program" examples/device.xml

manual tavrelonix-edit.3 edit_config.c
block "$top/README.md" "## Reading and changing settings in C" '```c' '```' >"$work/readme-edit.c"
# Each line of the README's block is a line of the example after the one
# before it; a line "..." leaves lines out.
if [ ! -s "$work/readme-edit.c" ] ||
   ! awk 'NR == FNR { line[NR] = $0; n = NR; next }
          /^[[:space:]]*\.\.\.$/ { next }
          { while (i < n && line[++i] != $0) {} if (line[i] != $0) exit 1 }' \
        "$work/edit_config.c" "$work/readme-edit.c"; then
    fail "README.md, \"Reading and changing settings in C\": not lines of examples/edit_config.c in its order"
fi
if [ -n "$edit_program" ]; then
    cp "$top/examples/device.xml" "$work/device.xml"
    quick_start "examples/edit_config build/release/device.xml (a copy of examples/device.xml):" \
        "$edit_program" "$work/device.xml"
    grep -q '<mtu>1400</mtu>' "$work/device.xml" || fail "edit_config did not change the mtu of the copy"
else
    echo "note: edit_config is not built yet (libtavrelonix-edit lacks calls it makes): its output is not checked"
fi

[ "$failures" -eq 0 ] || exit 1
echo "the README and the manual pages quote the examples, whose output the quick start shows"
