# SPDX-License-Identifier: MIT
"""No Python object left behind by any call, on its success or its failure
(references the binding forgets to drop). The C side's memory is checked by
the run of every test under valgrind (the bindings stage)."""
import gc
import os
import sys

import pytest

import tavrelonix
from helpers import EXAMPLE

DEFAULTS = os.path.join(os.path.dirname(EXAMPLE), "defaults.xml")

ROUNDS = 500


def each_call(file, missing, lower, broken):
    tavrelonix.get(file, "/config/net/port")
    tavrelonix.get(file, ["/config/net/dns[2]", "/config/nope"], "x")
    tavrelonix.get_all(file, "/config/serial/port/@name")
    tavrelonix.get(file, ["/config/net/port", "/config/nope"], type="uint16:1..65535")
    tavrelonix.get_all(file, "/config/serial/port/@name", type="choice:rs485,debug")
    tavrelonix.items(file)
    with tavrelonix.edit(file) as e:
        e.set("/config/net/port", e.get("/config/net/port"))
        e.add("/config/net/dns", "1.1.1.1")
        e.delete("/config/net/dns[3]")
    with tavrelonix.edit(file, dry_run=True) as e:
        e.set("/config/net/mtu", "1")
    tavrelonix.get(file, ["/config/system/ntp[2]", "/config/nope"], defaults=[lower, missing])
    tavrelonix.get_all(missing, "/config/system/ntp", type="string:32", defaults=[lower])
    tavrelonix.items(file, defaults=[lower], origin=True)
    with tavrelonix.edit(file, defaults=[lower]) as e:
        e.reset("/config/net/port")
        e.set("/config/net/port", e.get("/config/net/port"))
    with tavrelonix.edit(missing, dry_run=True, defaults=[lower]) as e:
        e.set("/config/net/dns[2]", e.get("/config/system/ntp[1]"))
    failures = [
        lambda: tavrelonix.get(missing, "/r"),
        lambda: tavrelonix.get(file, "/config/serial/port/@name"),
        lambda: tavrelonix.get(file, ["/config", "/a b"]),
        lambda: tavrelonix.get(file, ["/config", 3]),
        lambda: tavrelonix.get_all(file, "/a\0"),
        lambda: tavrelonix.get(file, "/config/system/hostname", type="int"),
        lambda: tavrelonix.get_all(file, "/config/net/dns", type="bool"),
        lambda: tavrelonix.get(file, "/config", type="int8:5..1"),
        lambda: tavrelonix.get(file, "/config", type=8),
        lambda: tavrelonix.items(missing),
        lambda: tavrelonix.edit(missing).__enter__(),
        lambda: tavrelonix.items(file, defaults=[broken], origin=True),
        lambda: tavrelonix.get(file, "/config", defaults=[lower, 3]),
        lambda: tavrelonix.edit(file, defaults=[broken]).__enter__(),
        lambda: tavrelonix.edit(file, defaults=[lower, b"a\0"]).__enter__(),
    ]
    for failure in failures:
        try:
            failure()
        except (tavrelonix.Error, TypeError, ValueError):
            pass
    for defaults, operations in (((), [("set", "/config/net", "x")]), ((), [("delete", "/config/nope")]),
                                 ((), [("set", "/a b", "x")]),
                                 ([lower], [("delete", "/config/serial/port[@name='debug']/parity")]),
                                 ([lower], [("reset", "/config/net/dns[1]")])):
        try:
            with tavrelonix.edit(file, defaults=defaults) as e:
                for kind, *args in operations:
                    getattr(e, kind)(*args)
        except tavrelonix.Error:
            pass


@pytest.mark.skipif(sys.getallocatedblocks() == 0, reason="the interpreter's allocator is not counting blocks")
def test_no_call_leaves_objects_behind(doc, tmp_path):
    file, missing = doc("device"), str(tmp_path / "missing.xml")
    lower, broken = doc(open(DEFAULTS, "rb").read()), doc("malformed")
    # The first rounds fill the interpreter's caches and free lists.
    for _ in range(ROUNDS):
        each_call(file, missing, lower, broken)
    gc.collect()
    before = sys.getallocatedblocks()
    for _ in range(ROUNDS):
        each_call(file, missing, lower, broken)
    gc.collect()
    # One object left a round would be ROUNDS blocks; the interpreter's
    # own bookkeeping moves by some tens.
    assert sys.getallocatedblocks() - before < ROUNDS // 3
