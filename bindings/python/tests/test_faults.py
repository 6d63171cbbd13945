# SPDX-License-Identifier: MIT
"""The calls with system calls and allocations failing, through the test
suite's support layer (tests/support/interpose.h) preloaded into an
interpreter of their own: each failure raises its exception, leaves the
file as it was and no descriptor open; nothing crashes."""
import json
import os
import subprocess
import sys

import pytest

from helpers import EXAMPLE

PRELOAD = os.environ.get("TAVRELONIX_TEST_PRELOAD")
pytestmark = pytest.mark.skipif(not PRELOAD, reason="TAVRELONIX_TEST_PRELOAD names no support layer to preload")

# Kinds of call, as interpose.h numbers them.
OPEN, READ, WRITE, FSYNC, RENAME = 0x10, 0x20, 0x200, 0x400, 0x800
ALLOC_ANY = 0x7

# Runs in the child: for each run, arms its rules (on the calls under the
# file's directory when targeted, else on every call of the thread) and
# its allocation failure, runs the action, prints what came of it as a
# line of JSON and puts the file back as it was.
CHILD = r"""
import ctypes, json, sys, warnings
import tavrelonix
support = ctypes.CDLL(None)
action, file, runs = json.loads(sys.argv[1])
directory = file.rsplit("/", 1)[0]
before = open(file, "rb").read()

def act():
    # Over defaults: the file lies over lower.xml beside it.
    layers = [directory + "/lower.xml"] if action.endswith("over defaults") else None
    if action == "items over defaults":
        return len(tavrelonix.items(file, defaults=layers, origin=True))
    if action == "get":
        return tavrelonix.get(file, ["/config/net/port", "/config/nope"])
    if action == "items":
        return len(tavrelonix.items(file))
    if action == "get_all":
        return tavrelonix.get_all(file, "/config/net/dns")
    dry = action == "preview"
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with tavrelonix.edit(file, dry_run=dry, defaults=layers) as e:
            e.set("/config/net/port", "1")
            e.add("/config/net/dns", "8.8.8.8")
            if layers:
                e.reset("/config/system/loglevel")
    return {"unsynced": e.unsynced, "warnings": [str(w.message) for w in caught],
            "preview": len(e.preview) if dry else None}

for rules, alloc_at, targeted in runs:
    support.TvxFault_Reset()
    if targeted:
        support.TvxFault_TargetUnder(directory.encode())
    for kinds, nth, errno in rules:
        support.TvxFault_Fail(kinds, nth, errno)
    if alloc_at:
        support.TvxFault_Fail(7, alloc_at, 12)
    support.TvxFault_Begin()
    try:
        outcome = {"value": act()}
    except Exception as error:
        outcome = {"error": type(error).__name__, "message": str(error),
                   "errno": getattr(error, "errno", None), "family": isinstance(error, tavrelonix.Error)}
    support.TvxFault_End()
    outcome["open_fds"] = support.TvxFault_OpenFds()
    outcome["injected"] = support.TvxFault_Injected(0x3ff7)
    outcome["unchanged"] = open(file, "rb").read() == before
    print(json.dumps(outcome), flush=True)
    open(file, "wb").write(before)
"""


def run_child(action, file, runs):
    """The outcome of each run (rules, allocation to fail, targeted) of the action."""
    env = dict(os.environ, LD_PRELOAD=PRELOAD)
    child = subprocess.run([sys.executable, "-c", CHILD, json.dumps([action, file, runs])], env=env,
                           capture_output=True, timeout=300)
    outcomes = [json.loads(line) for line in child.stdout.decode().splitlines()]
    assert child.returncode == 0, (f"run {len(outcomes) + 1} of {action} ended with {child.returncode}: "
                                   f"{runs[len(outcomes)]}\n{child.stderr.decode()}")
    return outcomes


# The temporary file comes from mkstemp, which the support layer does not
# see: its write and flush fail by the thread's first calls, untargeted.
FAULTS = [
    # (action, rules, targeted, exception, errno)
    ("get", [(OPEN, 1, 13)], True, "PermissionError", 13),
    ("get", [(READ, 1, 5)], True, "SystemFailure", 5),
    ("items", [(READ, 2, 5)], True, "SystemFailure", 5),
    ("get_all", [(OPEN, 1, 2)], True, "FileNotFoundError", 2),
    ("edit", [(OPEN, 1, 13)], True, "PermissionError", 13),
    ("edit", [(WRITE, 0, 28)], False, "SystemFailure", 28),
    ("edit", [(FSYNC, 1, 5)], False, "SystemFailure", 5),
    ("edit", [(RENAME, 1, 18)], True, "SystemFailure", 18),
]


@pytest.mark.parametrize("action,rules,targeted,error,errno", FAULTS)
def test_a_failing_system_call_raises_and_changes_nothing(doc, action, rules, targeted, error, errno):
    file = doc("device")
    [outcome] = run_child(action, file, [(rules, 0, targeted)])
    assert outcome["injected"] >= 1
    assert outcome.get("error") == error and outcome["errno"] == errno and outcome["family"], outcome
    assert os.strerror(errno) in outcome["message"]
    assert outcome["open_fds"] == 0 and outcome["unchanged"]
    assert sorted(os.listdir(os.path.dirname(file))) == ["doc1.xml"]


def test_a_directory_not_flushed_warns_and_keeps_the_new_version(doc):
    file = doc("device")
    # The directory's is the one flush of a descriptor opened by its name.
    [outcome] = run_child("edit", file, [([(FSYNC, 1, 5)], 0, True)])
    assert outcome["value"]["unsynced"] is True, outcome
    [warning] = outcome["value"]["warnings"]
    assert "may not survive a power cut" in warning and os.strerror(5) in warning
    assert not outcome["unchanged"] and outcome["open_fds"] == 0


@pytest.mark.parametrize("action,tries", [("get", 300), ("get_all", 300), ("items", 300), ("edit", 300),
                                          ("preview", 300), ("items over defaults", 600),
                                          ("edit over defaults", 800)])
def test_every_allocation_failing_in_turn_gives_a_result_or_memory_error(doc, action, tries):
    """The Nth allocation of the call fails, for N from 1 until the call
    makes fewer: it succeeds, or raises MemoryError or an error of the
    family (expat's own allocations fail as a parse error); a failed edit
    leaves the file whole."""
    file = doc("device")
    doc(open(os.path.join(os.path.dirname(EXAMPLE), "defaults.xml"), "rb").read(), "lower.xml")
    outcomes = run_child(action, file, [([], at, True) for at in range(1, tries + 1)])
    for at, outcome in enumerate(outcomes, 1):
        assert "value" in outcome or outcome["family"] or outcome["error"] == "MemoryError", (at, outcome)
        assert outcome["open_fds"] == 0, (at, outcome)
        assert "value" in outcome or outcome["unchanged"], (at, outcome)
    assert outcomes[-1]["injected"] == 0 and "value" in outcomes[-1], "more allocations than tried"
