# SPDX-License-Identifier: MIT
"""The extension as a shared object: it needs libtavrelonix-edit and libc
alone, and takes from them and from the interpreter nothing but the
library's calls, libc's and Python's C API (no C++ run time, whose use a
module's link, which leaves names undefined, would not refuse)."""
import re
import shutil
import subprocess

import pytest

import tavrelonix

READELF = shutil.which("readelf")


@pytest.mark.skipif(READELF is None, reason="no readelf to read the extension with")
def test_the_extension_needs_the_library_libc_and_python_alone():
    module = tavrelonix._tavrelonix.__file__
    assert module.endswith(".abi3.so")
    dynamic = subprocess.run([READELF, "-dW", module], capture_output=True, text=True, check=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", dynamic)
    # (32-bit ARM's stack protector comes from the loader, ld-linux.)
    assert [lib for lib in needed if not lib.startswith("ld-linux")] == ["libtavrelonix-edit.so.1", "libc.so.6"]
    symbols = subprocess.run([READELF, "--dyn-syms", "-W", module], capture_output=True, text=True, check=True)
    undefined = [line.split()[7] for line in symbols.stdout.splitlines()
                 if len(line.split()) >= 8 and line.split()[6] == "UND" and line.split()[4] == "GLOBAL"]
    assert undefined
    strange = [name for name in undefined if not re.match(r"(_?Py|Tvx_)\w+$|\w+@GLIBC_[\d.]+( \(\d+\))?$", name)]
    assert not strange, f"imports from outside libc, the library and Python's C API: {strange}"
