#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/.

The documents: the example configuration, small fixtures of each feature,
long names, deep nesting, entity-heavy and malformed documents. The table
target's seeds carry a table header before each document.
"""
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def docs():
    d = {}
    with open(os.path.join(ROOT, "examples", "device.xml"), "rb") as f:
        d["device"] = f.read()
    d["small"] = b"<a><b>42</b><c>x</c><b> 7 </b></a>"
    d["nested"] = b"<a><b><c>1</c><c>2</c><b>3</b></b><a>4</a><c>\n5\n</c></a>"
    d["mixed"] = b"<a>x<b>y</b>z<b/>w</a>"
    d["empty_elements"] = b"<a><b/><b></b><c>\n</c><d></d><e/></a>"
    d["cdata"] = b"<a><b><![CDATA[<not a tag> & 12]]></b><c>&#x34;&#50;</c></a>"
    d["attributes"] = b'<?xml version="1.0"?><a x="1" y="&amp;"><b z="2">3</b></a>'
    d["comments_pi"] = b"<!-- c --><?pi data?><a><!-- in --><b>1<!-- x -->2</b><?p?></a>"
    d["namespaces"] = b'<ns:a xmlns:ns="urn:x"><ns:b>1</ns:b><b>2</b></ns:a>'
    d["long_names"] = b"<a><" + b"n" * 1100 + b">v</" + b"n" * 1100 + b"><b>1</b></a>"
    d["long_text"] = b"<a><b>" + b"0123456789" * 150 + b"</b><e>" + b"y" * 1023 + b"\xc3\xa9" + b"</e></a>"
    d["exact_1024"] = (b"<a><b>" + b"z" * (1024 - 17) + b"</b></a>\n")[:1024]
    d["deep"] = b"<a>" * 600 + b"deep" + b"</a>" * 600
    # Past the cut, element ends shorten the path below the real nesting.
    d["cut_then_close"] = b"<a>" * 520 + b"x" + b"</a>y<a>z</a><a/>" * 520
    d["deep_mixed"] = b"".join(b"<a><b>%d</b>" % i for i in range(400)) + b"</a>" * 400
    d["entities"] = (b'<!DOCTYPE a [<!ENTITY e "1&#50;3"><!ENTITY f "&e;&e;&e;"><!ENTITY g "<b>&f;</b>">]>'
                     b"<a>&g;<c>&f;&amp;&lt;&gt;&quot;&apos;&#x1F600;</c>&e;</a>")
    laughs = b'<!DOCTYPE a [<!ENTITY l0 "lol">'
    for i in range(1, 6):
        laughs += b'<!ENTITY l%d "%s">' % (i, (b"&l%d;" % (i - 1)) * 10)
    d["laughs"] = laughs + b"]><a><b>&l5;</b></a>"
    d["external"] = b'<!DOCTYPE a [<!ENTITY x SYSTEM "file:///etc/passwd">]><a><b>&x;</b></a>'
    d["utf16le"] = "\ufeff<a><b>é✓😀</b><c>5</c></a>".encode("utf-16-le")
    d["utf16be"] = "\ufeff<a><b>é✓😀</b><c>5</c></a>".encode("utf-16-be")
    d["utf8_bom"] = b"\xef\xbb\xbf<a><b>\xe2\x82\xac</b></a>"
    d["latin1"] = b'<?xml version="1.0" encoding="ISO-8859-1"?><a><b>\xe9</b></a>'
    d["malformed_mismatch"] = b"<a><b>1</c></a>"
    d["malformed_truncated"] = b"<a><b>12</b><c>3"
    d["malformed_nul"] = b"<a><b>1\x00</b></a>"
    d["malformed_utf8"] = b"<a><b>\xc3\x28\xff</b></a>"
    d["malformed_junk"] = b"<a/><b/>"
    d["empty"] = b""
    return d


# Table headers: entry count, then (path, kind, size) per entry; see fuzz_table.cpp.
TABLES = {
    "every_kind": [(0, 0, 2), (1, 1, 3), (2, 0, 0), (3, 4, 0), (4, 5, 1), (5, 2, 0), (7, 3, 0), (9, 0, 1),
                   (6, 6, 2), (2, 7, 1), (8, 8, 1), (1, 9, 1), (15, 1, 4), (10, 10, 2), (11, 11, 3), (13, 1, 5)],
    "ints": [(0, 0, 0), (1, 0, 1), (2, 0, 2), (3, 0, 4), (4, 0, 5), (7, 0, 6), (10, 0, 2), (12, 0, 0)],
    "strings": [(0, 1, 0), (1, 1, 7), (2, 2, 1), (3, 1, 5), (15, 1, 6), (11, 1, 3), (13, 1, 4)],
    "cut": [(15, 1, 3), (0, 1, 3), (3, 1, 3), (0, 0, 2), (8, 1, 3), (3, 0, 2), (15, 0, 2), (15, 4, 0)],
    "callbacks": [(0, 4, 0), (1, 5, 1), (2, 6, 2), (3, 7, 0), (1, 9, 2), (10, 11, 1), (13, 4, 2)],
}


# The change calls: PATH, a line feed, VALUE, a line feed (one to three such
# pairs; a '+' before the first PATH for adds, a '-' for deletes, and before
# a later PATH also '=' for sets: steps of several kinds), the document.
SET_SEEDS = {
    "leaf": (b"/a/c", b"new", "small"),
    "empty_element": (b"/a/e", b" spaced & <marked> ]]> ", "empty_elements"),
    "create_deep": (b"/a/x/y/z", b"1", "nested"),
    "create_in_empty": (b"/a/b", b"2", "empty_elements"),
    "cdata": (b"/a/b", b"c", "cdata"),
    "attributes": (b"/a/b", b"4", "attributes"),
    "comments": (b"/a/b", b"5", "comments_pi"),
    "namespaces": (b"/ns:a/ns:b", b"6", "namespaces"),
    "entities": (b"/a/c", b"7", "entities"),
    "bom": (b"/a/b", b"\xc3\xa9", "utf8_bom"),
    "device": (b"/config/net/port", b"8080", "device"),
    "device_create": (b"/config/net/vlan/id", b"12", "device"),
    "crlf": (b"/c/b", b"2", None),
    "ascii": (b"/c/a", b"\xe2\x82\xac", None),
    "device_selectors": (b"/config/serial/port[@name='rs485']/baud\n9600\n/config/net/dns[2]", b"1.1.1.1", "device"),
    "device_attributes": (b"/config/system/watchdog/@enabled\nno\n/config/system/watchdog/@mode", b"a&'\"", "device"),
    "device_create_selector": (b"/config/serial/port[@name='can0']/baud\n500000\n/config/net/dns[3]", b"8.8.8.8",
                               "device"),
    "device_add": (b"+/config/net/dns\n8.8.8.8\n/config/sensors/sensor[@id='4']", b"", "device"),
    "device_add_new_parent": (b"+/config/ntp/server", b"pool", "device"),
    "device_delete": (b"-/config/net/dns[1]\n\n/config/serial/port[@name='debug']", b"", "device"),
    "device_delete_attribute": (b"-/config/system/watchdog/@enabled", b"", "device"),
    "attributes_selector": (b"/a[@y='&']/b[@z='2'][1]", b"x", "attributes"),
    "attributes_delete": (b"-/a[@y='&']/@x", b"", "attributes"),
    "new_siblings": (b"/c/p[@k='1']/x\n1\n/c/p[1]/y", b"2", None),
    "crlf_add": (b"+/c/a", b"2", None),
    "crlf_delete": (b"-/c/a", b"", None),
    "renumber": (b"/c/s[@id='3']/@id\n4\n/c/s[@id='2']/@id", b"3", None),
    "swap": (b"/c/s[@id='1']/@id\n2\n/c/s[@id='2']/@id", b"1", None),
    "prefixes": (b"/c/a/q:z\n1\n/c/b[@xmlns:r='urn:r']/r:y\n2\n/c/a/@q:x", b"3", None),
    "steps": (b"+/c/s\n4\n=/c/s[4]/@id\n4\n-/c/s[1]", b"", None),
}
EXTRA_SET_DOCS = {
    "crlf": b"<c>\r\n\t<a>1</a>\r\n</c>\r\n",
    "new_siblings": b"<c>\n  <q/>\n</c>\n",
    "crlf_add": b"<c>\r\n\t<a k='1'>1</a>\r\n</c>\r\n",
    "crlf_delete": b"<c>\r\n\t<a>1</a>\r\n\t<b x=\"1\" y='2'/>\r\n</c>\r\n",
    "ascii": b"<?xml version='1.0' encoding='US-ASCII'?><c><a>1</a></c>",
    "renumber": b"<c>\n  <s id=\"1\"/>\n  <s id=\"2\"/>\n  <s id=\"3\"/>\n</c>\n",
    "swap": b"<c>\n  <s id=\"1\"/>\n  <s id=\"2\"/>\n  <s id=\"3\"/>\n</c>\n",
    "prefixes": b"<c xmlns:q='urn:q'><a/></c>",
    "steps": b"<c>\n  <s id=\"1\"/>\n  <s id=\"2\"/>\n  <s id=\"3\"/>\n</c>\n",
}


# The many-path pass: paths, a NUL byte, the document; every document of the
# file target, most with a few paths that it may not hold.
SCAN_PATHS = b"/config/net/port\n/a/b\n/a\n/c/a\n/x"
# tavrelonix-get's pass: tool paths with selectors and attributes, a NUL
# byte, the document.
GET_PATHS = (b"/config/net/dns[2]\n/config/serial/port[@name='rs485']/baud\n/config/system/watchdog/@enabled\n"
             b"/a/b[1]\n/a/b[@id='1'][1]/c\n/a/@x\n/a/b")


# Typed values: a type as -t TYPE writes it, a line end, the text.
TYPE_SEEDS = {
    "port": b"uint16:1..65535\n8080",
    "port_junk": b"uint16:1..65535\n80 80",
    "int8_hex": b"int8:-0x80..0x7f\n-0x80",
    "int64_low": b"int64\n-9223372036854775809",
    "uint64_high": b"uint64\n18446744073709551615",
    "uint_hex": b"uint\n0xFFFF0000",
    "spaces": b"int: -5 .. 5 \n\t 007 \r\n",
    "minus_zero": b"uint8\n-0",
    "arabic": b"int\n\xd9\xa4\xd9\xa2",
    "flag": b"bool\n TRUE ",
    "choice": b"choice:off,on,auto\n auto",
    "choice_utf8": b"choice:gr\xc3\xbcn,blau,full duplex\ngr\xc3\xbcn",
    "string": b"string:3\nab\xc3\xa4",
    "string_long": b"string:0x10\n" + b"it's \\ \x1b[2J \xc2\x85 " * 8,
    "bad_range": b"int8:5..1\n3",
}


def main():
    for target in ("table", "file", "scan", "get", "set", "type"):
        out = os.path.join(HERE, "corpus", target)
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
    for name, doc in docs().items():
        with open(os.path.join(HERE, "corpus", "file", name + ".xml"), "wb") as f:
            f.write(doc)
        with open(os.path.join(HERE, "corpus", "scan", name), "wb") as f:
            f.write(SCAN_PATHS + b"\0" + doc)
        with open(os.path.join(HERE, "corpus", "get", name), "wb") as f:
            f.write(GET_PATHS + b"\0" + doc)
        for tname, entries in TABLES.items():
            if tname != "every_kind" and name not in ("device", "small", "nested", "mixed", "deep", "entities",
                                                      "cut_then_close"):
                continue
            head = bytes([len(entries) - 1]) + b"".join(bytes(e) for e in entries)
            with open(os.path.join(HERE, "corpus", "table", "%s-%s" % (tname, name)), "wb") as f:
                f.write(head + doc)
            if tname == "every_kind" and name in ("device", "nested", "mixed", "entities"):
                # The same behind filler entries: the last eight beyond the path index.
                with open(os.path.join(HERE, "corpus", "table", "big-%s" % name), "wb") as f:
                    f.write(bytes([head[0] | 0xF0]) + head[1:] + doc)
    for name, seed in TYPE_SEEDS.items():
        with open(os.path.join(HERE, "corpus", "type", name), "wb") as f:
            f.write(seed)
    all_docs = docs()
    for name, (path, value, doc_name) in SET_SEEDS.items():
        doc = all_docs[doc_name] if doc_name else EXTRA_SET_DOCS[name]
        with open(os.path.join(HERE, "corpus", "set", name), "wb") as f:
            f.write(path + b"\n" + value + b"\n" + doc)


if __name__ == "__main__":
    main()
