# SPDX-License-Identifier: MIT
"""The README's Python section runs as it reads: its >>> examples on
examples/device.xml give what it shows."""
import doctest
import os

ROOT = os.path.join(os.path.dirname(__file__), "..", "..", "..")
HEADING = "## Settings from Python: the `tavrelonix` package\n"


def test_the_readme_examples_give_what_they_show(monkeypatch):
    readme = open(os.path.join(ROOT, "README.md"), encoding="utf-8").read()
    assert HEADING in readme
    section = readme.split(HEADING, 1)[1].split("\n## ", 1)[0]
    test = doctest.DocTestParser().get_doctest(section, {}, "README.md", "README.md", 0)
    assert len(test.examples) >= 8
    monkeypatch.chdir(ROOT)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    runner.run(test)
    assert runner.failures == 0, "the README's Python examples differ from what they give (output above)"
