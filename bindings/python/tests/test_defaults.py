# SPDX-License-Identifier: MIT
"""defaults=[...]: reads of the merged settings against tavrelonix-get
--defaults (with --list --origin), edits and resets over defaults against
tavrelonix-set --defaults, on a table of stacks of layers."""
import os
import pathlib

import pytest

import tavrelonix
from helpers import DOCUMENTS, EXAMPLE, assert_like_tool, outcome_of, split_listing, tool_get, tool_runs

LAYERS = {
    "device": DOCUMENTS["device"],
    "defaults": open(os.path.join(os.path.dirname(EXAMPLE), "defaults.xml"), "rb").read(),
    # An owner's file over the device's, with a port the others lack.
    "owner": b'<config>\n  <net><port>1</port></net>\n'
             b'  <serial><port name="can0"><baud>500000</baud></port></serial>\n</config>\n',
    "broken": b"<config>\n  <net>\n</config>\n",
    "settings": b"<settings><net><port>1</port></net></settings>\n",
}

# Each stack: the top file's layer (None: not there), then the defaults,
# lowest first (None: a layer that is not there).
STACKS = {
    "device over defaults": ("device", ["defaults"]),
    "no file yet": (None, ["defaults"]),
    "three layers": ("owner", ["defaults", "device"]),
    "a missing layer": ("device", [None, "defaults"]),
    "a broken layer": ("device", ["broken"]),
    "another root": ("device", ["settings"]),
}


def make_stack(directory, name):
    """The stack's files in directory: the top's name and the defaults'."""
    directory.mkdir(exist_ok=True)
    top, lower = STACKS[name]
    files = []
    for i, layer in enumerate(lower + [top]):
        path = directory / ("top.xml" if i == len(lower) else f"layer{i}.xml")
        if layer is not None:
            path.write_bytes(LAYERS[layer])
        files.append(str(path))
    return files[-1], files[:-1]


def options(defaults):
    return [arg for lower in defaults for arg in ("--defaults", lower)]


READ_PATHS = ["/config/net/port", "/config/system/ntp[2]", "/config/system/hostname", "/config/net/dns",
              "/config/serial/port[@name='rs485']/parity", "/config/serial/port[@name='can0']/baud",
              "/config/system/watchdog", "/config/system/watchdog/@enabled", "/config/serial/port/@name",
              "/config/nope", "/config/a b"]


@pytest.mark.parametrize("stack", STACKS)
@pytest.mark.parametrize("path", READ_PATHS)
def test_get_and_get_all_read_the_merged_settings_as_the_tool(tmp_path, stack, path):
    file, defaults = make_stack(tmp_path, stack)
    # As os.PathLike here, as str to the tool.
    layers = [pathlib.Path(lower) for lower in defaults]
    assert_like_tool(outcome_of(lambda: tavrelonix.get(file, path, defaults=layers)),
                     tool_get(*options(defaults), file, path), lambda t: t.out[:-1] if t.status == 0 else None)
    assert_like_tool(outcome_of(lambda: tavrelonix.get_all(file, path, defaults=layers)),
                     tool_get(*options(defaults), "--all", file, path), lambda t: t.out.split("\n")[:-1])


@pytest.mark.parametrize("stack", STACKS)
def test_items_and_their_origins_as_the_tool(tmp_path, stack):
    file, defaults = make_stack(tmp_path, stack)
    layers = [pathlib.Path(lower) for lower in defaults]

    def expected(t):
        return [(*split_listing(line.split("\t", 1)[1]), line.split("\t", 1)[0]) for line in t.out.split("\n")[:-1]]

    tool = tool_get(*options(defaults), "--list", "--origin", file)
    assert_like_tool(outcome_of(lambda: tavrelonix.items(file, defaults=layers, origin=True)), tool, expected)
    assert_like_tool(outcome_of(lambda: tavrelonix.items(file, defaults=layers)), tool,
                     lambda t: [(path, text) for path, text, _ in expected(t)])


def test_a_broken_layer_is_the_errors_file(tmp_path):
    file, defaults = make_stack(tmp_path, "a broken layer")
    with pytest.raises(tavrelonix.ParseError) as caught:
        tavrelonix.items(file, defaults=defaults)
    assert (caught.value.file, caught.value.line) == (defaults[0], 3)


# Scripts of operations over a stack, each made by edit() and by
# tavrelonix-set runs (one for each stretch of one kind).
EDITS = {
    "set over defaults": ("device over defaults", [
        ("set", "/config/serial/port[@name='rs485']/parity", "even"), ("set", "/config/system/ntp[2]", "2.ntp"),
        ("set", "/config/net/port", "81")]),
    "the file made": ("no file yet", [("set", "/config/serial/port[1]/baud", "19200"),
                                      ("set", "/config/system/ntp[2]", "2.ntp")]),
    "added over defaults": ("device over defaults", [("add", "/config/system/ntp", "2.ntp"),
                                                     ("add", "/config/serial/port[@name='can0']", "")]),
    "reset": ("device over defaults", [("reset", "/config/net/port"), ("reset", "/config/system/watchdog/@enabled"),
                                       ("reset", "/config/serial/port[@name='rs485']/baud")]),
    "reset and set on three layers": ("three layers", [("reset", "/config/serial/port[@name='can0']"),
                                                       ("set", "/config/net/dns[1]", "10.0.0.1")]),
    "reset of everything": ("three layers", [("reset", "/config")]),
    "reset of what no file has": ("no file yet", [("reset", "/config/net/port")]),
    "delete of the file's own": ("device over defaults", [("delete", "/config/net/address")]),
}


def content(path):
    return open(path, "rb").read() if os.path.exists(path) else None


def apply(e, operations):
    for kind, *args in operations:
        getattr(e, kind)(*args)


@pytest.mark.parametrize("name", EDITS)
def test_edit_over_defaults_makes_the_tools_file(tmp_path, name):
    stack, operations = EDITS[name]
    mine, defaults = make_stack(tmp_path / "mine", stack)
    theirs, their_defaults = make_stack(tmp_path / "theirs", stack)
    assert all(run.status == 0 for run in tool_runs(theirs, operations, options(their_defaults)))
    before = content(mine)
    with tavrelonix.edit(mine, dry_run=True, defaults=defaults) as dry:
        apply(dry, operations)
    assert content(mine) == before
    with tavrelonix.edit(mine, defaults=defaults) as e:
        apply(e, operations)
    assert content(mine) == content(theirs)
    # No layer below is written, no file is left beside them.
    assert sorted((p.name, p.read_bytes()) for p in (tmp_path / "mine").iterdir()) == \
        sorted((p.name, p.read_bytes()) for p in (tmp_path / "theirs").iterdir())
    # The dry run showed what the edit made (nothing to write makes no file).
    assert content(theirs) is None or dry.preview == content(theirs)


# Single runs the tool refuses, and so must edit(), the code they carry.
REFUSALS = {
    "delete of a default": ("device over defaults", ("delete", "/config/serial/port[@name='debug']/parity"),
                            tavrelonix.E_LAYER),
    "reset of one element of a list without key": ("device over defaults", ("reset", "/config/net/dns[1]"),
                                                   tavrelonix.E_PATH),
    "new element of a keyed list by its place": ("device over defaults",
                                                 ("set", "/config/serial/port[3]/baud", "1"), tavrelonix.E_PATH),
    "a broken layer": ("a broken layer", ("set", "/config/net/port", "1"), tavrelonix.E_PARSE),
    "another root": ("another root", ("reset", "/config/net/port"), tavrelonix.E_ROOT),
}


@pytest.mark.parametrize("name", REFUSALS)
def test_refusal_over_defaults_raises_the_tools_message(tmp_path, name):
    stack, (kind, *args), code = REFUSALS[name]
    file, defaults = make_stack(tmp_path, stack)
    before = sorted((path.name, path.read_bytes()) for path in tmp_path.iterdir())
    tool = tool_runs(file, [(kind, *args)], options(defaults))[0]
    assert tool.status in (1, 2)
    with pytest.raises(tavrelonix.Error) as caught:
        with tavrelonix.edit(file, defaults=defaults) as e:
            getattr(e, kind)(*args)
    assert (caught.value.code, str(caught.value)) == (code, tool.message)
    assert sorted((path.name, path.read_bytes()) for path in tmp_path.iterdir()) == before


@pytest.mark.parametrize("stack,port", [("device over defaults", "8080"), ("no file yet", "80")])
def test_an_abandoned_edit_over_defaults_leaves_every_file(tmp_path, stack, port):
    file, defaults = make_stack(tmp_path, stack)
    before = sorted((path.name, path.read_bytes()) for path in tmp_path.iterdir())
    merged = tavrelonix.items(file, defaults=defaults)
    with pytest.raises(KeyError):
        with tavrelonix.edit(file, defaults=defaults) as e:
            e.set("/config/system/ntp[2]", "x")
            e.reset("/config/net/port")
            # e.get answers from the merged settings, as the block found them.
            assert e.get(["/config/system/ntp[2]", "/config/net/port"]) == ["1.pool.ntp.org", port]
            raise KeyError("the caller changed its mind")
    assert sorted((path.name, path.read_bytes()) for path in tmp_path.iterdir()) == before
    assert tavrelonix.items(file, defaults=defaults, wait=0) == merged
    with pytest.raises(RuntimeError):
        e.reset("/config/net/port")
