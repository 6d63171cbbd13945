# SPDX-License-Identifier: MIT
"""get(..., type=...) and get_all(..., type=...) against tavrelonix-get -t:
the value of each kind, the refusals and their messages, and the type
argument's own mistakes."""
import pytest

import tavrelonix
from helpers import outcome_of, tool_get

# (type, text): the edges of each kind, as the tool's table has them.
CASES = [
    ("int8", "-128"), ("int8", "127"), ("int8", "128"), ("int8", "-0x80"), ("int8", "0xFF"),
    ("int64", "-9223372036854775808"), ("int64", "9223372036854775808"),
    ("uint64", "18446744073709551615"), ("uint64", "0xFFFFFFFFFFFFFFFF"), ("uint64", "18446744073709551616"),
    ("uint", "0xFFFF0000"), ("uint8", "-0"), ("uint8", "-1"), ("int", " +5 "), ("int", "010"),
    ("int", "42abc"), ("int", "4 2"), ("int", ""), ("int", "٤٢"),
    ("uint16:1..65535", "0"), ("uint16:1..65535", "8080"), ("uint16:1..65535", "abc"),
    ("bool", "Yes"), ("bool", "off"), ("bool", " 1 "), ("bool", "2"), ("bool", ""),
    ("choice:off,on,auto", " auto "), ("choice:off,on,auto", "Auto"), ("choice:grün,blau", "grün"),
    ("string:3", " a "), ("string:3", "äb"), ("string:3", "abcd"), ("string:0", ""),
]


def value_of(type_text, line):
    """What a line that tavrelonix-get -t printed stands for in Python."""
    if type_text.startswith(("int", "uint")):
        return int(line)
    if type_text == "bool":
        return line == "1"
    return line


def escaped(text):
    return text.replace("&", "&amp;").replace("<", "&lt;")


@pytest.mark.parametrize("type_text,text", CASES)
def test_get_with_a_type_as_the_tool(tmp_path, type_text, text):
    file = tmp_path / "c.xml"
    file.write_text(f"<c><v>{escaped(text)}</v><v>{escaped(text)}</v><a>{escaped(text)}</a></c>",
                    encoding="utf-8")
    tool = tool_get("-t", type_text, str(file), "/c/a")
    kind, result = outcome_of(lambda: tavrelonix.get(file, "/c/a", type=type_text))
    if tool.status == 0:
        assert kind == "value", repr(result)
        expected = value_of(type_text, tool.out[:-1])
        assert result == expected and type(result) is type(expected)
        assert tavrelonix.get_all(file, "/c/v", type=type_text) == [expected, expected]
        return
    assert tool.status == 1
    assert kind == "error"
    assert isinstance(result, tavrelonix.TypeMismatch) and isinstance(result, ValueError)
    assert str(result) == tool.message
    assert (result.code, result.path, result.file, result.errno) == (tavrelonix.E_TYPE, "/c/a", str(file), None)
    all_tool = tool_get("-t", type_text, "--all", str(file), "/c/v")
    kind, result = outcome_of(lambda: tavrelonix.get_all(file, "/c/v", type=type_text))
    assert kind == "error" and str(result) == all_tool.message


def test_many_paths_one_type_and_defaults(tmp_path):
    file = tmp_path / "c.xml"
    file.write_text("<c><port> 0x1F90 </port><mtu>1500</mtu><dhcp>on</dhcp></c>")
    assert tavrelonix.get(file, ["/c/port", "/c/mtu", "/c/none"], type="uint16") == [8080, 1500, None]
    # The default stands for an absent path as it is: never checked or converted.
    assert tavrelonix.get(file, "/c/none", 80, type="uint16:1..65535") == 80
    assert tavrelonix.get(file, "/c/none", "x", type="uint16") == "x"
    assert tavrelonix.get(file, "/c/dhcp", type="bool") is True
    with pytest.raises(tavrelonix.TypeMismatch) as info:
        tavrelonix.get(file, ["/c/port", "/c/dhcp"], type="uint16")
    assert str(info.value) == f"{file}: /c/dhcp: 'on' is not a number in 0..65535"
    with tavrelonix.edit(file) as e:
        assert e.get("/c/mtu", type="uint16:576..9000") == 1500
        with pytest.raises(tavrelonix.TypeMismatch):
            e.get("/c/mtu", type="uint8")
        e.set("/c/mtu", str(e.get("/c/mtu", type="uint16") + 1))
    assert tavrelonix.get(file, "/c/mtu", type="int") == 1501


@pytest.mark.parametrize("type_text", ["", "int7", "int8:5..1", "uint16:1..", "choice:a,,b", "string:-1", "Bool"])
def test_a_malformed_type_is_a_value_error_before_reading(tmp_path, type_text):
    missing = tmp_path / "missing.xml"
    tool = tool_get("-t", type_text, str(missing), "/c/a")
    assert tool.status == 2
    for call in (lambda: tavrelonix.get(missing, "/c/a", type=type_text),
                 lambda: tavrelonix.get_all(missing, "/c/a", type=type_text)):
        with pytest.raises(ValueError) as info:
            call()
        assert not isinstance(info.value, tavrelonix.Error)
        assert str(info.value) == tool.message, "the tool's words: bad type 'TYPE': why"


def test_type_arguments_of_the_wrong_kind(tmp_path):
    file = tmp_path / "c.xml"
    file.write_text("<c><a>1</a></c>")
    with pytest.raises(TypeError):
        tavrelonix.get(file, "/c/a", type=8)
    with pytest.raises(ValueError):
        tavrelonix.get(file, "/c/a", type="int\0")
    with pytest.raises(TypeError):
        tavrelonix.get(file, "/c/a", None, None, "int")  # keyword-only
    assert tavrelonix.get(file, "/c/a", type=None) == "1"
