# SPDX-License-Identifier: MIT
"""The fixture every test file uses: documents in files of their own."""
import pytest

from helpers import DOCUMENTS


@pytest.fixture
def doc(tmp_path):
    """doc(name or bytes) -> the path of a fresh file holding that document."""
    count = [0]

    def make(content, name=None):
        if isinstance(content, str):
            content = DOCUMENTS[content]
        count[0] += 1
        path = tmp_path / (name or f"doc{count[0]}.xml")
        path.write_bytes(content)
        return str(path)

    return make
