#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# time_limit.sh SECONDS COMMAND...: runs a test in a process group of its
# own and ends the whole group (the programs it started, an emulator's
# children) as soon as COMMAND has ended, or once COMMAND has run SECONDS:
# then TERM, and KILL $TAVRELONIX_TEST_KILL_AFTER (10) seconds later. A
# test ended by its limit fails with status 124 and a message that names it
# and lists what was still running. TERM, INT or HUP sent to this script
# end the group the same way. Every test of the suite runs under it
# (tests/CMakeLists.txt).
set -u
limit=$1
shift
grace=${TAVRELONIX_TEST_KILL_AFTER:-10}

# wait -n -p came with bash 5.1; an older one gets coreutils' timeout, which
# ends the group only at the limit.
if ((BASH_VERSINFO[0] * 100 + BASH_VERSINFO[1] < 501)); then
    exec timeout --kill-after="$grace" "$limit" "$@"
fi

# The test's name: its GoogleTest filter, else the command with each path
# cut to its last part.
name=
for word; do
    case $word in
        --gtest_filter=*) name=${word#--gtest_filter=} ;;
    esac
done
if [ -z "$name" ]; then
    for word; do name="$name ${word##*/}"; done
    name=${name# }
fi

# Processes of the group: pid, state and command line.
list_group() {
    local dir stat rest state ppid pgrp args
    for dir in /proc/[0-9]*; do
        read -r stat 2>/dev/null <"$dir/stat" || continue
        rest=${stat##*) }
        read -r state ppid pgrp _ <<<"$rest"
        [ "$pgrp" = "$pid" ] || continue
        mapfile -d '' args <"$dir/cmdline" 2>/dev/null || args=()
        echo "    ${dir#/proc/} $state (parent $ppid): ${args[*]:0:12}"
    done
}

# A terminal's reads would stop a background group.
[ -t 0 ] && exec </dev/null
set -m
"$@" &
pid=$!
set +m

# SIGNAL: sends it to the group and gives the test $grace seconds to end;
# then kills what is left of the group. Sets status.
end_group() {
    local sleeper ended=
    kill -"$1" -- -"$pid" 2>/dev/null
    sleep "$grace" </dev/null >/dev/null 2>&1 &
    sleeper=$!
    while [ -z "${ended:-}" ]; do
        wait -n -p ended "$pid" "$sleeper"
    done
    if [ "${ended:-}" = "$sleeper" ]; then
        echo "time_limit.sh: $name did not end within ${grace}s of SIG$1; killing its process group:" >&2
        list_group >&2
    else
        kill -PIPE "$sleeper" 2>/dev/null
    fi
    kill -KILL -- -"$pid" 2>/dev/null
    [ "${ended:-}" = "$pid" ] || wait "$pid"
}

signalled=
trap 'signalled=TERM' TERM
trap 'signalled=INT' INT
trap 'signalled=HUP' HUP
sleep "$limit" </dev/null >/dev/null 2>&1 &
watchdog=$!
ended=
while [ -z "${ended:-}" ] && [ -z "$signalled" ]; do
    wait -n -p ended "$pid" "$watchdog"
    status=$?
done
trap '' TERM INT HUP
if [ "${ended:-}" = "$pid" ]; then
    kill -PIPE "$watchdog" 2>/dev/null
    # Whatever the test left running goes with it.
    kill -KILL -- -"$pid" 2>/dev/null
    exit "$status"
fi
if [ -n "$signalled" ]; then
    kill -PIPE "$watchdog" 2>/dev/null
    echo "time_limit.sh: SIG$signalled: ending $name and its process group" >&2
    end_group TERM
    exit 130
fi
echo "time_limit.sh: TIME LIMIT: $name still running after ${limit}s; ending its process group $pid:" >&2
list_group >&2
end_group TERM
exit 124
