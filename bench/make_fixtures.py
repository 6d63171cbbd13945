#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the benchmark fixtures into a directory (never into the source tree).

Every fixture but the smallest holds the same 30 settings, by the same
element paths and with the same values, so that one table reads them from
any of them:
  tiny.xml    about 300 bytes: only the first 5 of the settings
  small.xml   about 2 KB, three levels (root, section, setting)
  medium.xml  about 64 KB, about 1500 leaf settings
  large.xml   about 4 MB
and a size series from 300 bytes to 4 MB (tiny, small, f8k, f32k, medium,
f256k, f1m, large). The larger files pad the ten sections that hold the 30 settings with
filler modules of four levels (m00 to m99, repeated in the larger files), spread so that the settings sit at the start,
in the middle and at the end of the document.

Two variants of medium.xml with the same settings probe other shapes:
medium-text (the filler strings some 170 characters long, so that text
dominates) and medium-tabs (indented with tabs, which the library removes
as control characters); they are listed in variants.tsv.

Also written: expected.tsv (path, int|str, value of the 30 settings),
NAME.leaves.tsv (every leaf setting of each fixture, in the same form: what
a reader must find there; medium's also gives the larger tables their
further settings) and fixtures.tsv (name, file, bytes, leaf settings).
"""
import os
import random
import re
import sys

TARGETS = [
    ("system", "hostname", "str", "gw-0417"),
    ("system", "boot_delay", "int", 3),
    ("system", "serial", "str", "TVX 2018 000417"),
    ("net", "port", "int", 8080),
    ("net", "mtu", "int", 1500),
    ("net", "gateway", "str", "192.168.10.1"),
    ("wlan", "ssid", "str", "plant-floor-2"),
    ("wlan", "channel", "int", 11),
    ("wlan", "tx_power", "int", -3),
    ("dhcp", "lease_time", "int", 86400),
    ("dhcp", "range_start", "str", "192.168.10.100"),
    ("dhcp", "range_end", "str", "192.168.10.199"),
    ("ntp", "server", "str", "ntp1.plant.example"),
    ("ntp", "interval", "int", 3600),
    ("ntp", "offset_limit", "int", 128),
    ("syslog", "level", "int", 6),
    ("syslog", "remote", "str", "10.0.0.5:514"),
    ("syslog", "max_size", "int", 262144),
    ("mqtt", "broker", "str", "mqtt.plant.example"),
    ("mqtt", "keepalive", "int", 60),
    ("mqtt", "client_id", "str", "gw-0417-mqtt"),
    ("modem", "apn", "str", "iot.provider.example"),
    ("modem", "pin", "int", 4711),
    ("modem", "retry", "int", 5),
    ("gpio", "relay_mask", "int", 2000000000),
    ("gpio", "offset", "int", -42),
    ("gpio", "label", "str", "relay board A"),
    ("update", "url", "str", "https://update.plant.example/fw"),
    ("update", "check_hours", "int", 24),
    ("update", "channel", "str", "stable"),
]
SECTIONS = []
for sec, _, _, _ in TARGETS:
    if sec not in SECTIONS:
        SECTIONS.append(sec)

WORDS = ["alpha", "bravo", "delta", "sensor", "relay", "pump", "valve", "line", "zone", "feed"]
LEAF_NAMES = ["threshold", "interval", "mode", "label", "scale", "limit", "enable", "unit"]


def filler_value(rnd, kind):
    if kind == "int":
        return str(rnd.randint(-9999, 99999))
    return "%s-%d" % (rnd.choice(WORDS), rnd.randint(0, 999))


class Doc:
    def __init__(self):
        self.parts = ['<?xml version="1.0" encoding="UTF-8"?>\n', '<config version="3">\n']
        self.size = sum(len(p) for p in self.parts)
        self.leaves = []

    def add(self, text):
        self.parts.append(text)
        self.size += len(text)

    def leaf(self, indent, path, name, kind, value, attrs=""):
        self.add("%s<%s%s>%s</%s>\n" % (" " * indent, name, attrs, value, name))
        self.leaves.append(("%s/%s" % (path, name), kind, str(value)))

    def section(self, rnd, sec, extra):
        self.add("  <%s>\n" % sec)
        for s, name, kind, value in TARGETS:
            if s == sec:
                self.leaf(4, "/config/" + sec, name, kind, value)
        for k in range(extra):
            kind = "int" if k % 2 == 0 else "str"
            self.leaf(4, "/config/" + sec, "x_%d" % k, kind, filler_value(rnd, kind))
        self.add("  </%s>\n" % sec)

    def module(self, rnd, index):
        # A bounded vocabulary of element names, as in a real configuration:
        # expat keeps every distinct name for the whole parse.
        name = "m%02d" % (index % MODULE_NAMES)
        self.add('  <%s id="%d">\n' % (name, index))
        for g in range(3):
            self.add("    <g%d>\n" % g)
            for k in range(8):
                kind = "str" if LEAF_NAMES[k] in ("mode", "label", "unit") else "int"
                attrs = ' unit="ms"' if k < 2 else ""
                self.leaf(6, "/config/%s/g%d" % (name, g), "%s_%d" % (LEAF_NAMES[k], k),
                          kind, filler_value(rnd, kind), attrs)
            self.add("    </g%d>\n" % g)
        self.add("  </%s>\n" % name)

    def finish(self):
        self.add("</config>\n")
        return "".join(self.parts)


def tiny():
    doc = Doc()
    doc.add("  <!-- written by the device's setup tool -->\n")
    for sec in SECTIONS[:2]:
        doc.add("  <%s>\n" % sec)
        for s, name, kind, value in TARGETS[:5]:
            if s == sec:
                doc.leaf(4, "/config/" + sec, name, kind, value)
        doc.add("  </%s>\n" % sec)
    return doc


def small():
    rnd = random.Random(1)
    doc = Doc()
    for sec in SECTIONS:
        doc.section(rnd, sec, 4)
    return doc


MODULE_NAMES = 100
MODULE_BYTES = 950  # about what one filler module takes


def padded(target):
    rnd = random.Random(target)
    doc = Doc()
    modules = max(0, (target - 2300) // MODULE_BYTES)
    # Section i follows filler module (i * modules) // 9, so the first sits at
    # the start and the last at the end of the document.
    placed = 0
    for m in range(modules + 1):
        while placed < len(SECTIONS) and (placed * modules) // (len(SECTIONS) - 1) <= m:
            doc.section(rnd, SECTIONS[placed], 2)
            placed += 1
        if m < modules:
            doc.module(rnd, m)
    return doc


def write_leaves(out, name, leaves):
    with open(os.path.join(out, name + ".leaves.tsv"), "w") as f:
        for leaf in leaves:
            f.write("\t".join(leaf) + "\n")


def write_variants(out, text, leaves):
    long_text = re.sub(r"<((?:mode|label|unit)_\d)>([^<]*)</",
                       lambda m: "<%s>%s</" % (m.group(1), " ".join([m.group(2) + " lorem ipsum dolor sit amet"] * 5)),
                       text)
    tabs = re.sub(r"^( +)<", lambda m: "\t" * (len(m.group(1)) // 2) + "<", text, flags=re.M)
    with open(os.path.join(out, "variants.tsv"), "w") as index:
        for name, body in (("medium-text", long_text), ("medium-tabs", tabs)):
            path = os.path.join(out, name + ".xml")
            with open(path, "w") as f:
                f.write(body)
            # The long filler texts of medium-text are not checked.
            long_leaf = ("mode_", "label_", "unit_") if name == "medium-text" else ()
            write_leaves(out, name, [leaf for leaf in leaves if not leaf[0].split("/")[-1].startswith(long_leaf)])
            index.write("%s\t%s\t%d\t0\n" % (name, path, len(body.encode())))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_fixtures.py OUTPUT_DIR")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    series = [("tiny", 300), ("small", 2 * 1024), ("f8k", 8 * 1024), ("f32k", 32 * 1024), ("medium", 64 * 1024),
              ("f256k", 256 * 1024), ("f1m", 1024 * 1024), ("large", 4 * 1024 * 1024)]
    with open(os.path.join(out, "fixtures.tsv"), "w") as index:
        for name, target in series:
            doc = {"tiny": tiny, "small": small}.get(name, lambda: padded(target))()
            text = doc.finish()
            path = os.path.join(out, name + ".xml")
            with open(path, "w") as f:
                f.write(text)
            index.write("%s\t%s\t%d\t%d\n" % (name, path, len(text.encode()), len(doc.leaves)))
            write_leaves(out, name, doc.leaves)
            if name == "medium":
                write_variants(out, text, doc.leaves)
    with open(os.path.join(out, "expected.tsv"), "w") as f:
        for sec, name, kind, value in TARGETS:
            f.write("/config/%s/%s\t%s\t%s\n" % (sec, name, kind, value))


if __name__ == "__main__":
    main()
