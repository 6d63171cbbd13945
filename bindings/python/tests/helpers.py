# SPDX-License-Identifier: MIT
"""What the tests share: the tools to compare with, and the documents.

The tests run on the package in PYTHONPATH, against the tools named by
TAVRELONIX_GET and TAVRELONIX_SET (the build's, as CTest and the bindings
stage set them). TAVRELONIX_TEST_SLOW (valgrind) asks for fewer rounds.
"""
import itertools
import os
import subprocess

import pytest

import tavrelonix

SLOW = bool(os.environ.get("TAVRELONIX_TEST_SLOW"))
EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "..", "examples", "device.xml")

# The documents every read is compared on, by name.
DOCUMENTS = {
    "device": open(EXAMPLE, "rb").read(),
    # Attributes, entities and selectors that need quoting.
    "quotes": b"""<?xml version="1.0"?>
<root>
  <item key="a&amp;b">amp</item>
  <item key="it's">apostrophe</item>
  <item key='say "hi"'>quote</item>
  <item>  spaces kept  </item>
  <empty/>
  <pair x="1" y="2"/>
  <cdata><![CDATA[<not a tag> & more]]></cdata>
</root>
""",
    # UTF-8 beyond ASCII, in texts, attribute values and names.
    "utf8": """<?xml version="1.0" encoding="UTF-8"?>
<r>
  <stadt name="Zürich">Grüße</stadt>
  <stadt name="東京">日本語 🚀</stadt>
  <größe>1 m²</größe>
</r>
""".encode("utf-8"),
    # ISO-8859-1: read through the parser as UTF-8 text.
    "latin1": '<?xml version="1.0" encoding="ISO-8859-1"?>\n<r><name>Müller</name></r>\n'.encode("latin-1"),
    # A byte order mark, CRLF line ends and a comment.
    "bom": b"\xef\xbb\xbf<r>\r\n  <!-- c -->\r\n  <a>1</a>\r\n  <a>2</a>\r\n</r>\r\n",
    # A text over the limit of 1024 characters.
    "long": b"<r><short>ok</short><long>" + b"x" * 1025 + b"</long></r>\n",
    "malformed": b"<r>\n  <a>1</a>\n  <b>2</a>\n</r>\n",
    "empty": b"",
}


class Outcome:
    """A tool's run: status, stdout (str) and the message of its first
    stderr line without the tool's name."""

    def __init__(self, tool, completed):
        self.status = completed.returncode
        self.out = completed.stdout.decode("utf-8")
        first = completed.stderr.decode("utf-8", "backslashreplace").split("\n", 1)[0]
        prefix = os.path.basename(tool) + ": "
        self.message = first[len(prefix):] if first.startswith(prefix) else first

    def __repr__(self):
        return f"Outcome(status={self.status}, out={self.out!r}, message={self.message!r})"


def _run(variable, args):
    tool = os.environ.get(variable)
    if not tool:
        pytest.fail(f"{variable} must name the tool to compare with")
    return Outcome(tool, subprocess.run([tool, *args], capture_output=True, timeout=60))


def tool_get(*args):
    return _run("TAVRELONIX_GET", args)


def tool_set(*args):
    return _run("TAVRELONIX_SET", args)


def outcome_of(call):
    """What a call gives: ("value", result) or ("error", exception)."""
    try:
        return "value", call()
    except Exception as error:  # every failure is compared, whatever its class
        return "error", error


def tool_runs(file, operations, options=()):
    """tavrelonix-set's runs for a script of (kind, *args) operations: one
    per stretch of one kind, each with the options given."""
    outcomes = []
    for kind, group in itertools.groupby(operations, key=lambda op: op[0]):
        option = {"set": [], "add": ["--add"], "delete": ["--delete"], "reset": ["--reset"]}[kind]
        outcomes.append(tool_set(*options, *option, file, *[arg for op in group for arg in op[1:]]))
    return outcomes


def assert_like_tool(outcome, tool, expected):
    """A call's outcome against the tool's: expected(tool) is the value a
    successful run stands for; a failure must carry the tool's message."""
    kind, result = outcome
    if tool.status in (0, 3):
        assert kind == "value", f"{result!r} raised where the tool gave {tool}"
        assert result == expected(tool)
    else:
        assert kind == "error", f"{result!r} returned where the tool failed: {tool}"
        assert isinstance(result, tavrelonix.Error), repr(result)
        assert str(result) == tool.message
        assert isinstance(result, tavrelonix.InvalidPath) == (tool.status == 2)


def split_listing(line):
    """PATH=TEXT of --list: the path ends at the first = outside brackets."""
    depth = 0
    for i, c in enumerate(line):
        depth += {"[": 1, "]": -1}.get(c, 0)
        if c == "=" and depth == 0:
            return line[:i], line[i + 1:]
    raise AssertionError(f"no = in {line!r}")
