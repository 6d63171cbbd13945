#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Splits an installed tree into a recipe's packages as oe-core does.

    yocto_split.py BITBAKE_LIB OE_LIB IMAGE ENV_LOG

IMAGE is what the recipe's do_install leaves (DESTDIR), ENV_LOG the output
of "bitbake -e" for the recipe, whose PACKAGES and FILES:<package> are
taken. The packages are ordered and their FILES globbed by oe-core's own
code (populate_packages, oe.package.files_from_filevars), each file going
to the first package that names it. Prints "PACKAGE PATH" for every file
and symbolic link, and fails for any that no package ships (oe-core's
installed-vs-shipped check).
"""
import os
import re
import sys


def read_env(path):
    values = {}
    with open(path, encoding="utf-8") as log:
        for line in log:
            match = re.match(r'^([A-Za-z0-9_:${}.+-]+)="(.*)"$', line.rstrip("\n"))
            if match:
                values[match.group(1)] = match.group(2)
    return values


def ordered(packages):
    """populate_packages' order: -src first, then -dbg, then as listed."""
    def rank(item):
        index, pkg = item
        if pkg.endswith("-src"):
            return (10, index)
        if pkg.endswith("-dbg"):
            return (30, index)
        return (50, index)
    return [pkg for _, pkg in sorted(enumerate(packages), key=rank)]


def main():
    bitbake_lib, oe_lib, image, env_log = sys.argv[1:5]
    sys.path[0:0] = [bitbake_lib, oe_lib]
    import oe.package  # pylint: disable=import-outside-toplevel

    values = read_env(env_log)
    os.chdir(image)
    seen = set()
    owner = {}
    for pkg in ordered(values["PACKAGES"].split()):
        files, _ = oe.package.files_from_filevars(values.get("FILES:" + pkg, "").split())
        for path in files:
            if path in seen or not (os.path.islink(path) or os.path.exists(path)):
                continue
            seen.add(path)
            if os.path.islink(path) or not os.path.isdir(path):
                owner[os.path.normpath(path)] = pkg

    unshipped = []
    for root, dirs, names in os.walk("."):
        for name in names + [d for d in dirs if os.path.islink(os.path.join(root, d))]:
            path = os.path.normpath(os.path.join(root, name))
            if path in owner:
                print(owner[path], "/" + path)
            else:
                unshipped.append("/" + path)
    for path in sorted(unshipped):
        print("FAIL: installed but shipped in no package: " + path, file=sys.stderr)
    return 1 if unshipped else 0


if __name__ == "__main__":
    sys.exit(main())
