# SPDX-License-Identifier: MIT
"""get, get_all and items against tavrelonix-get on a table of documents,
and the exception each failure raises."""
import errno
import os
import pickle

import pytest

import tavrelonix
from helpers import DOCUMENTS, assert_like_tool, outcome_of, split_listing, tool_get

# Paths to ask of each document: found, absent, several, malformed.
PATHS = {
    "device": ["/config/system/hostname", "/config/system/location", "/config/net/dns", "/config/net/dns[2]",
               "/config/net/dns[3]", "/config/serial/port[@name='rs485']/baud",
               "/config/serial/port[@name='rs485'][1]/device", "/config/serial/port[2]/@name",
               "/config/serial/port/@name", "/config/serial/port/baud", "/config/system/watchdog/@enabled",
               "/config/system/watchdog/@missing", "/config/motd", "/config/@version", "/config/sensors",
               "/other/net/port", "/config/net/port[0]", "config/net"],
    "quotes": ["/root/item[@key='a&b']", "/root/item[@key=\"it's\"]", "/root/item[@key='say \"hi\"']",
               "/root/item[4]", "/root/item", "/root/item/@key", "/root/empty", "/root/pair/@y", "/root/cdata",
               "/root/item[@key='nope']"],
    "utf8": ["/r/stadt[@name='Zürich']", "/r/stadt[@name='東京']", "/r/größe", "/r/stadt/@name", "/r/stadt[3]"],
    "latin1": ["/r/name", "/r/name/@x"],
    "bom": ["/r/a", "/r/a[2]", "/r/a[1]"],
    "long": ["/r/short", "/r/long"],
    "malformed": ["/r/a"],
    "empty": ["/r"],
}
CASES = [(name, path) for name, paths in PATHS.items() for path in paths]


@pytest.mark.parametrize("name,path", CASES)
def test_get_one_path_as_the_tool(doc, name, path):
    file = doc(name)
    tool = tool_get(file, path)
    assert_like_tool(outcome_of(lambda: tavrelonix.get(file, path)), tool,
                     lambda t: t.out[:-1] if t.status == 0 else None)
    if tool.status in (0, 3):
        # The default stands for an absent answer only, never for an empty text.
        assert tavrelonix.get(file, path, "<none>") == (tool.out[:-1] if tool.status == 0 else "<none>")


@pytest.mark.parametrize("name", PATHS)
def test_get_many_paths_in_one_read_as_the_tool(doc, name):
    file = doc(name)
    paths = [p for p in PATHS[name] if tool_get("/dev/null", p).status != 2]
    tool = tool_get(file, *paths)
    absent = [tool_get(file, p).status == 3 for p in paths]

    def expected(t):
        lines = t.out.split("\n")[:-1]
        return [None if gone else line for line, gone in zip(lines, absent)]

    assert_like_tool(outcome_of(lambda: tavrelonix.get(file, paths)), tool, expected)
    kind, result = outcome_of(lambda: tavrelonix.get(file, tuple(paths), default=""))
    if kind == "value":
        assert result == tool.out.split("\n")[:-1]


@pytest.mark.parametrize("name,path", CASES)
def test_get_all_as_the_tool(doc, name, path):
    file = doc(name)
    assert_like_tool(outcome_of(lambda: tavrelonix.get_all(file, path)), tool_get("--all", file, path),
                     lambda t: t.out.split("\n")[:-1])


@pytest.mark.parametrize("name", DOCUMENTS)
def test_items_as_the_tool(doc, name):
    file = doc(name)

    def expected(t):
        return [tuple(split_listing(line)) for line in t.out.split("\n")[:-1]]

    assert_like_tool(outcome_of(lambda: tavrelonix.items(file)), tool_get("--list", file), expected)


def test_listing_paths_name_their_element_alone(doc):
    file = doc("device")
    listed = tavrelonix.items(file)
    assert len(listed) > 10
    assert tavrelonix.get(file, [path for path, _ in listed]) == [text for _, text in listed]


def test_empty_list_of_paths_reads_and_checks_the_file(doc):
    assert tavrelonix.get(doc("device"), []) == []
    with pytest.raises(tavrelonix.ParseError):
        tavrelonix.get(doc("malformed"), [])


# The failures, each with its class and what it carries.
FAILURES = [
    # (document or None for a missing file, call, class, code, errno, path, line, column)
    (None, "get", FileNotFoundError, tavrelonix.E_SYSTEM, errno.ENOENT, "", 0, 0),
    ("malformed", "get", tavrelonix.ParseError, tavrelonix.E_PARSE, None, "", 3, None),
    ("empty", "items", tavrelonix.ParseError, tavrelonix.E_PARSE, None, "", 1, None),
    ("device", "several", tavrelonix.SeveralElements, tavrelonix.E_SEVERAL, None, "/config/serial/port/@name", 0, 0),
    ("long", "get", tavrelonix.Error, tavrelonix.E_TOO_LONG, None, "/r/long", 0, 0),
    ("device", "bad path", tavrelonix.InvalidPath, tavrelonix.E_PATH, None, "/config/a b", 0, 10),
]


@pytest.mark.parametrize("name,call,cls,code,err,path,line,column", FAILURES)
def test_failure_classes_and_attributes(doc, tmp_path, name, call, cls, code, err, path, line, column):
    file = doc(name) if name else str(tmp_path / "missing.xml")
    calls = {
        "get": (lambda: tavrelonix.get(file, "/r/long"), [file, "/r/long"]),
        "items": (lambda: tavrelonix.items(file), ["--list", file]),
        "several": (lambda: tavrelonix.get(file, path), [file, path]),
        "bad path": (lambda: tavrelonix.get(file, path), [file, path]),
    }
    function, args = calls[call]
    with pytest.raises(cls) as caught:
        function()
    error = caught.value
    assert isinstance(error, tavrelonix.Error)
    assert type(error) is not tavrelonix.Error or cls is tavrelonix.Error
    assert (error.code, error.errno, error.path, error.line) == (code, err, path, line)
    if column is not None:
        assert error.column == column
    assert isinstance(error, OSError) == (err is not None)
    assert error.message == str(error) == tool_get(*args).message
    if err is not None:
        assert error.filename == file and error.strerror == os.strerror(err)
    # Across processes (multiprocessing pickles it) it stays the same error.
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is type(error) and copy.__dict__ == error.__dict__ and str(copy) == str(error)


def test_a_directory_is_an_os_error_of_its_errno(tmp_path):
    with pytest.raises(tavrelonix.Error) as caught:
        tavrelonix.get(tmp_path, "/r")
    assert isinstance(caught.value, OSError) and caught.value.errno == errno.EISDIR
    assert isinstance(caught.value, IsADirectoryError)
    assert str(caught.value) == tool_get(str(tmp_path), "/r").message


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads any file: no permission error to provoke")
def test_an_unreadable_file_is_a_permission_error(doc):
    file = doc("device")
    os.chmod(file, 0)
    with pytest.raises(PermissionError) as caught:
        tavrelonix.items(file)
    assert isinstance(caught.value, tavrelonix.Error)
    assert str(caught.value) == tool_get("--list", file).message
