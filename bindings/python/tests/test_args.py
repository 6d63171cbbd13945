# SPDX-License-Identifier: MIT
"""What the calls take: files as str, bytes or os.PathLike; paths and
values as str only, without NUL; waits as seconds. Wrong arguments raise
TypeError or ValueError before anything is read."""
import os
import pathlib

import pytest

import tavrelonix


class PathLike:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize("kind", [str, os.fsencode, pathlib.Path, PathLike])
def test_a_file_is_str_bytes_or_path_like(doc, kind):
    file = kind(doc("device"))
    assert tavrelonix.get(file, "/config/net/port") == "8080"
    assert tavrelonix.get_all(file, "/config/net/dns") == ["192.168.10.1", "9.9.9.9"]
    assert len(tavrelonix.items(file)) > 10
    with tavrelonix.edit(file) as e:
        e.set("/config/net/port", "1")
        assert e.get("/config/net/port") == "8080"
    assert tavrelonix.get(file, "/config/net/port") == "1"


def test_a_file_name_in_any_bytes_comes_back_in_errors(tmp_path):
    missing = os.path.join(os.fsencode(tmp_path), b"caf\xe9.xml")
    with pytest.raises(FileNotFoundError) as caught:
        tavrelonix.get(missing, "/r")
    assert os.fsencode(caught.value.file) == missing
    assert "caf\\xe9.xml: No such file or directory" in str(caught.value)


BAD_ARGUMENTS = [
    # (call, exception, words of its message)
    (lambda f: tavrelonix.get(f, 3), TypeError, "path must be str or a list of str, not int"),
    (lambda f: tavrelonix.get(f, b"/config"), TypeError, "not bytes"),
    (lambda f: tavrelonix.get(f, ["/config/net/port", None]), TypeError, "path must be str, not NoneType"),
    (lambda f: tavrelonix.get(f, "/config\0/net"), ValueError, "embedded null character in path"),
    (lambda f: tavrelonix.get(f + "\0", "/config"), ValueError, "embedded null"),
    (lambda f: tavrelonix.get(3.5, "/config"), TypeError, "float"),
    (lambda f: tavrelonix.get_all(f, ["/config"]), TypeError, "path must be str, not list"),
    (lambda f: tavrelonix.get(f, "/config", wait=-1), ValueError, "wait must be"),
    (lambda f: tavrelonix.get(f, "/config", wait=float("nan")), ValueError, "wait must be"),
    (lambda f: tavrelonix.get(f, "/config", wait=float("inf")), ValueError, "wait must be"),
    (lambda f: tavrelonix.items(f, wait="1"), TypeError, "wait must be a number of seconds or None, not str"),
    (lambda f: tavrelonix.get(f, "/config", None, 1), TypeError, "positional"),
    (lambda f: tavrelonix.edit(f, wait=True), TypeError, "not bool"),
    (lambda f: tavrelonix.get(f, "/config", defaults=f), TypeError, "a sequence of files, not one str"),
    (lambda f: tavrelonix.items(f, defaults=3), TypeError, "not iterable"),
    (lambda f: tavrelonix.get_all(f, "/config", defaults=[f, None]), TypeError, "not NoneType"),
    (lambda f: tavrelonix.get(f, "/config", defaults=[f + "\0"]), ValueError, "embedded null"),
    (lambda f: tavrelonix.edit(f, defaults=[3]).__enter__(), TypeError, "not int"),
]


@pytest.mark.parametrize("case", range(len(BAD_ARGUMENTS)))
def test_wrong_arguments_raise_before_any_read(tmp_path, case):
    call, cls, words = BAD_ARGUMENTS[case]
    # A missing file: a call that got as far as reading would fail otherwise.
    with pytest.raises(cls) as caught:
        call(str(tmp_path / "missing.xml"))
    assert words in str(caught.value)
    assert not isinstance(caught.value, tavrelonix.Error)


@pytest.mark.parametrize("operation", [("set", "/config/net/port", 8080), ("set", 1, "x"), ("add", None, "x"),
                                       ("add", "/config/net/dns", b"x"), ("delete", 3),
                                       ("set", "/config/net/port", "a\0b"), ("delete", "/con\0fig")])
def test_wrong_operations_raise_and_abandon_the_edit(doc, operation):
    file = doc("device")
    before = open(file, "rb").read()
    with pytest.raises((TypeError, ValueError)) as caught:
        with tavrelonix.edit(file) as e:
            e.set("/config/net/mtu", "1")
            getattr(e, operation[0])(*operation[1:])
    assert not isinstance(caught.value, tavrelonix.Error)
    assert open(file, "rb").read() == before


def test_texts_round_trip_as_str(doc):
    file = doc("device")
    values = ["", " both ends ", "Grüße 日本語 🚀", "<&>\"'", "x" * 1024]
    with tavrelonix.edit(file) as e:
        for i, value in enumerate(values):
            e.set(f"/config/values/v[@i='{i}']", value)
    assert tavrelonix.get(file, [f"/config/values/v[@i='{i}']" for i in range(len(values))]) == values
    assert all(type(v) is str for v in tavrelonix.get_all(file, "/config/values/v"))


def test_a_lone_surrogate_cannot_be_set(doc):
    file = doc("device")
    with pytest.raises(UnicodeEncodeError):
        with tavrelonix.edit(file) as e:
            e.set("/config/net/port", "\udc80")
