# SPDX-License-Identifier: MIT
"""edit() against tavrelonix-set: the new versions, the refusals, a block
abandoned, the lock it holds, and threads editing one file."""
import fcntl
import os
import threading
import time

import pytest

import tavrelonix
from helpers import SLOW, tool_get, tool_runs, tool_set

DNS2 = "/config/net/dns[2]"
RS485 = "/config/serial/port[@name='rs485']"

# Scripts of operations, each made by edit() and by tavrelonix-set runs
# (one run for each stretch of operations of one kind).
EDITS = {
    "selectors and an attribute": ("device", [("set", RS485 + "/baud", "9600"), ("set", DNS2, "1.1.1.1"),
                                              ("set", "/config/system/watchdog/@enabled", "no")]),
    "created with its selector": ("device", [("set", "/config/serial/port[@name='can0']/baud", "500000")]),
    "added": ("device", [("add", "/config/net/dns", "8.8.8.8"), ("add", "/config/sensors/sensor[@id='4']", "")]),
    "deleted": ("device", [("delete", "/config/net/dns[1]"), ("delete", "/config/sensors/sensor[@id='2']"),
                           ("delete", "/config/system/watchdog/@enabled")]),
    "every kind in turn": ("device", [("set", "/config/net/port", "1"), ("add", "/config/net/dns", "x"),
                                      ("delete", "/config/net/mtu"), ("set", "/config/net/mtu", "9000"),
                                      ("set", "/config/net/dns[3]", "y")]),
    "renamed by its selector": ("device", [("set", "/config/serial/port[@name='debug']/@name", "console"),
                                           ("set", "/config/serial/port[@name='debug']/baud", "9600")]),
    "one path twice": ("device", [("set", "/config/net/port", "1"), ("set", "/config/net/port", "2")]),
    "escaped": ("quotes", [("set", "/root/item[@key='a&b']", "  <&>\"' "), ("set", "/root/pair/@x", "a\"b'c<"),
                           ("set", "/root/empty", "now full")]),
    "utf8": ("utf8", [("set", "/r/stadt[@name='東京']", "新しい 🚀"), ("set", "/r/größe", "2 m²"),
                      ("add", "/r/stadt[@name='Genève']", "Genf")]),
    "crlf and bom": ("bom", [("set", "/r/a[2]", "3"), ("add", "/r/a", "4")]),
    "nothing to change": ("device", [("set", "/config/net/port", "8080")]),
}

# Single runs the tool refuses, and so must edit().
REFUSALS = {
    "plain path twice": ("device", [("set", "/config/net/dns", "x")], tavrelonix.SeveralElements),
    "several by selector": ("device", [("set", "/config/serial/port/baud", "1")], tavrelonix.SeveralElements),
    "children": ("device", [("set", "/config/net", "x")], tavrelonix.Error),
    "position": ("device", [("set", "/config/net/dns[4]", "x")], tavrelonix.Error),
    "root": ("device", [("set", "/other/net/port", "1")], tavrelonix.Error),
    "absent element": ("device", [("delete", "/config/net/dns[1]"), ("delete", "/config/nope")], tavrelonix.Absent),
    "absent attribute": ("device", [("delete", "/config/system/watchdog/@nope")], tavrelonix.Absent),
    "root deleted": ("device", [("delete", "/config")], tavrelonix.InvalidPath),
    "added at a position": ("device", [("add", DNS2, "x")], tavrelonix.InvalidPath),
    "malformed path": ("device", [("set", "/config/a b", "x")], tavrelonix.InvalidPath),
    "control character": ("device", [("set", "/config/net/port", "a\x01b")], tavrelonix.InvalidValue),
    "value too long": ("device", [("set", "/config/net/port", "x" * 1025)], tavrelonix.InvalidValue),
    "not well formed": ("malformed", [("set", "/r/a", "2")], tavrelonix.ParseError),
    "not utf-8": ("latin1", [("set", "/r/name", "x")], tavrelonix.Error),
}


def apply(e, operations):
    for kind, *args in operations:
        getattr(e, kind)(*args)


def names_in(directory):
    return sorted(os.listdir(directory))


@pytest.mark.parametrize("name", EDITS)
def test_edit_makes_the_tools_version(doc, name):
    document, operations = EDITS[name]
    mine, theirs = doc(document), doc(document)
    assert all(run.status == 0 for run in tool_runs(theirs, operations))
    with tavrelonix.edit(mine) as e:
        apply(e, operations)
    assert open(mine, "rb").read() == open(theirs, "rb").read()
    assert not e.unsynced
    assert names_in(os.path.dirname(mine)) == sorted(os.path.basename(f) for f in (mine, theirs))


@pytest.mark.parametrize("name", EDITS)
def test_dry_run_previews_and_changes_nothing(doc, name):
    document, operations = EDITS[name]
    mine, theirs = doc(document), doc(document)
    before = open(mine, "rb").read()
    tool_runs(theirs, operations)
    with tavrelonix.edit(mine, dry_run=True) as e:
        apply(e, operations)
    assert e.preview == open(theirs, "rb").read()
    assert open(mine, "rb").read() == before


@pytest.mark.parametrize("name", REFUSALS)
def test_refusal_raises_the_tools_message_and_changes_nothing(doc, name):
    document, operations, cls = REFUSALS[name]
    file = doc(document)
    before = open(file, "rb").read()
    # The tool first, on the same file, so that the messages name the same file.
    tool = tool_runs(file, operations)[-1]
    assert tool.status in (1, 2, 3) and open(file, "rb").read() == before
    given = []
    with pytest.raises(cls) as caught:
        with tavrelonix.edit(file) as e:
            for operation in operations:
                apply(e, [operation])
                given.append(operation)
    # A wrong path or value is refused when given, the rest at the block's end.
    assert (len(given) < len(operations)) == (tool.status == 2)
    assert str(caught.value) == tool.message
    assert open(file, "rb").read() == before
    assert names_in(os.path.dirname(file)) == ["doc1.xml"]


def test_an_exception_in_the_block_abandons_every_operation(doc):
    file = doc("device")
    before = open(file, "rb").read()
    with pytest.raises(KeyError):
        with tavrelonix.edit(file) as e:
            e.set("/config/net/port", "1")
            e.add("/config/net/dns", "8.8.8.8")
            e.delete("/config/net/mtu")
            raise KeyError("the caller changed its mind")
    assert open(file, "rb").read() == before
    assert names_in(os.path.dirname(file)) == ["doc1.xml"]
    # The lock went with the block.
    assert tavrelonix.get(file, "/config/net/port", wait=0) == "8080"
    with pytest.raises(RuntimeError):
        e.set("/config/net/port", "2")


def test_a_missing_file_fails_at_the_start_of_the_block(tmp_path):
    missing = str(tmp_path / "missing.xml")
    entered = []
    with pytest.raises(FileNotFoundError) as caught:
        with tavrelonix.edit(missing):
            entered.append(True)
    assert not entered
    assert isinstance(caught.value, tavrelonix.Error)
    assert str(caught.value) == tool_set(missing, "/r", "1").message


def test_the_block_holds_the_lock_and_reads_under_it(doc):
    file = doc("device")
    with tavrelonix.edit(file, wait=1) as e:
        e.set("/config/net/port", "1")
        # Other writers and readers wait for the block.
        locked = tool_set("-w", "0", file, "/config/net/mtu", "1")
        assert locked.status == 1 and "locked by another process" in locked.message
        with pytest.raises(tavrelonix.LockTimeout):
            tavrelonix.get(file, "/config/net/port", wait=0)
        # e.get reads the file as it is, without the operations given so far.
        assert e.get("/config/net/port") == "8080"
        assert e.get(["/config/net/port", "/config/nope"], "-") == ["8080", "-"]
    assert tavrelonix.get(file, "/config/net/port") == "1"


def test_a_with_block_runs_once(doc):
    e = tavrelonix.edit(doc("device"))
    with pytest.raises(RuntimeError):
        e.set("/config/net/port", "1")
    with e:
        pass
    with pytest.raises(RuntimeError):
        with e:
            pass


class HeldLock:
    """The file's flock held by this process on a descriptor of its own,
    as another process would hold it."""

    def __init__(self, file):
        self.fd = os.open(file, os.O_RDONLY)
        fcntl.flock(self.fd, fcntl.LOCK_EX)

    def release(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


@pytest.fixture
def held(doc):
    locks = []

    def hold(file):
        locks.append(HeldLock(file))
        return locks[-1]

    yield hold
    for lock in locks:
        lock.release()


@pytest.mark.parametrize("call", ["get", "get_all", "items", "edit"])
def test_a_lock_not_had_in_time_is_lock_timeout(doc, held, call):
    file = doc("device")
    held(file)
    calls = {
        "get": lambda: tavrelonix.get(file, "/config/net/port", wait=0.2),
        "get_all": lambda: tavrelonix.get_all(file, "/config/net/dns", wait=0.2),
        "items": lambda: tavrelonix.items(file, wait=0.2),
        "edit": lambda: tavrelonix.edit(file, wait=0.2).__enter__(),
    }
    start = time.monotonic()
    with pytest.raises(tavrelonix.LockTimeout) as caught:
        calls[call]()
    assert time.monotonic() - start >= 0.2
    assert caught.value.code == tavrelonix.E_LOCKED and caught.value.file == file
    assert str(caught.value) == tool_get("-w", "0.2", file, "/config/net/port").message


@pytest.mark.parametrize("call", ["get", "edit"])
def test_the_gil_is_released_while_a_call_waits_for_the_lock(doc, held, call):
    """A thread waits for the lock (up to 20 s); meanwhile this thread runs
    Python code and then lets the lock go. Were the GIL held during the
    wait, this thread could not run until the wait gave up."""
    file = doc("device")
    lock = held(file)
    waiting = threading.Event()
    result = []

    def waiter():
        waiting.set()
        if call == "get":
            result.append(tavrelonix.get(file, "/config/net/port", wait=20))
        else:
            with tavrelonix.edit(file, wait=20) as e:
                e.set("/config/net/port", "1")
            result.append(tavrelonix.get(file, "/config/net/port"))

    thread = threading.Thread(target=waiter)
    thread.start()
    waiting.wait()
    ticks = 0
    for _ in range(20):
        time.sleep(0.01)
        ticks += 1
    still_waiting = thread.is_alive()
    lock.release()
    thread.join(30)
    assert ticks == 20 and still_waiting
    assert result == ["8080" if call == "get" else "1"]


def test_two_threads_editing_one_file_lose_no_update(doc):
    """Each thread increments a counter it reads under the edit's lock and
    appends an element, many times: every update must be in the file."""
    file = doc(b"<r>\n  <count>0</count>\n</r>\n")
    rounds = 10 if SLOW else 100
    failures = []

    def writer(name):
        try:
            for i in range(rounds):
                with tavrelonix.edit(file) as e:
                    e.set("/r/count", str(int(e.get("/r/count")) + 1))
                    e.add(f"/r/entry[@by='{name}']", str(i))
        except Exception as error:  # reported below, with the thread's name
            failures.append((name, error))

    threads = [threading.Thread(target=writer, args=(name,)) for name in ("a", "b")]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(120)
    assert not failures
    assert tavrelonix.get(file, "/r/count") == str(2 * rounds)
    for name in ("a", "b"):
        assert tavrelonix.get_all(file, f"/r/entry[@by='{name}']") == [str(i) for i in range(rounds)]
