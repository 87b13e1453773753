"""Runs every example shown with its output in the README and in docs/.

A shell example is a line that starts with "$ " in a code block; the lines
after it, up to the next "$ " line or the end of the block, are what it
prints (standard output and standard error together).  A line holding only
"..." stands for any number of lines.  A Python example is a ``pycon``
block of ">>> " lines, run with doctest.

The examples of one file run in order, in a folder of their own that holds
the demo's files: the instruction file and shares of demo/, the two input
files made by make_demo, and the outputs of one run of the demo job.  The
programs come first on PATH, the Python module first on PYTHONPATH.  Dates,
times and run times are masked on both sides before they are compared.
"""

import doctest
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

SOURCE = Path(os.environ.get("SCINDOR_SOURCE",
                             Path(__file__).resolve().parents[2]))
BUILD = Path(os.environ.get("SCINDOR_BUILD", SOURCE / "build" / "release"))
PYTHON_PATH = os.environ.get("SCINDOR_PYTHON_PATH", "")

DOCUMENTS = ["README.md"] + sorted(
    str(p.relative_to(SOURCE)) for p in (SOURCE / "docs").glob("*.md"))

_MASKS = [
    (re.compile(r"\d\d/\d\d/\d{4} \d\d:\d\d:\d\d"), "DD/MM/YYYY hh:mm:ss"),
    (re.compile(r"\d{4}-\d\d-\d\d[ T]\d\d:\d\d(:\d\d)?"), "YYYY-MM-DD hh:mm"),
    (re.compile(r"time \d+\.\d+ seconds"), "time X seconds"),
]


def mask(text):
    """Return text with dates, times and run times replaced by fixed text."""
    for pattern, fixed in _MASKS:
        text = pattern.sub(fixed, text)
    return text


def code_blocks(text):
    """Yield (language, first line number, lines) of each fenced block."""
    lines = text.splitlines()
    i = 0
    while i < len(lines):
        opening = re.match(r"^(\s*)```(\w*)", lines[i])
        if not opening:
            i += 1
            continue
        indent, language = opening.group(1), opening.group(2)
        start = i + 1
        body = []
        i += 1
        while i < len(lines) and not lines[i].strip().startswith("```"):
            body.append(lines[i][len(indent):])
            i += 1
        i += 1
        yield language, start + 1, body


def shell_examples(text):
    """Yield (line number, command, expected lines) for each "$ " line."""
    for language, first, body in code_blocks(text):
        if language == "pycon":
            continue
        current = None
        for offset, line in enumerate(body):
            if line.startswith("$ "):
                if current:
                    yield current
                current = (first + offset, line[2:], [])
            elif current:
                current[2].append(line)
        if current:
            yield current


def matches(expected, actual):
    """Whether actual lines match expected ones, "..." matching any run."""
    if not expected:
        return not actual
    if expected[0] == "...":
        return any(matches(expected[1:], actual[i:])
                   for i in range(len(actual) + 1))
    return bool(actual) and expected[0] == actual[0] and matches(
        expected[1:], actual[1:])


def program(path):
    """The built program at path under the build folder, or a skip."""
    full = BUILD / path
    if not full.exists():
        pytest.skip(f"{full} is not built")
    return full


@pytest.fixture
def demo_folder(tmp_path):
    """A folder with the demo's instructions, inputs and outputs."""
    scindor = program("app/scindor")
    program("hartool/hartool")
    folder = tmp_path / "demo"
    shutil.copytree(SOURCE / "demo", folder)
    for name in ("base.har", "prices.har", "base_split.har",
                 "prices_dup.har"):
        (folder / name).unlink(missing_ok=True)
    subprocess.run([program("tools/make_demo"), "."], cwd=folder,
                   check=True, capture_output=True)
    subprocess.run([scindor, "demo.txt"], cwd=folder, check=True,
                   capture_output=True)
    return folder


def environment():
    """The environment of the examples: the programs and module first."""
    env = dict(os.environ, LC_ALL="C")
    env["PATH"] = os.pathsep.join(
        [str(BUILD / "app"), str(BUILD / "hartool"), env.get("PATH", "")])
    if PYTHON_PATH:
        env["PYTHONPATH"] = os.pathsep.join(
            filter(None, [PYTHON_PATH, env.get("PYTHONPATH", "")]))
    return env


@pytest.mark.parametrize("document", DOCUMENTS)
def test_shell_examples(document, demo_folder):
    text = (SOURCE / document).read_text(encoding="utf-8")
    examples = list(shell_examples(text))
    if not examples:
        pytest.skip(f"{document} shows no shell example")
    env = environment()
    failures = []
    for line, command, expected in examples:
        done = subprocess.run(["bash", "-c", command], cwd=demo_folder,
                              env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True,
                              timeout=300)
        want = [mask(x).rstrip() for x in expected]
        while want and not want[-1]:
            want.pop()
        got = [mask(x).rstrip() for x in done.stdout.splitlines()]
        while got and not got[-1]:
            got.pop()
        if not matches(want, got):
            failures.append(f"{document}:{line}: $ {command}\n"
                            "--- shown\n" + "\n".join(want) +
                            "\n--- printed\n" + "\n".join(got))
    assert not failures, "\n\n".join(failures)


@pytest.mark.parametrize("document", DOCUMENTS)
def test_python_examples(document, demo_folder, monkeypatch):
    text = (SOURCE / document).read_text(encoding="utf-8")
    blocks = [(first, body) for language, first, body in code_blocks(text)
              if language == "pycon"]
    if not blocks:
        pytest.skip(f"{document} shows no Python example")
    if not PYTHON_PATH:
        pytest.skip("the Python module is not built in this build")
    import sys
    monkeypatch.syspath_prepend(PYTHON_PATH)
    monkeypatch.chdir(demo_folder)
    for key, value in environment().items():
        monkeypatch.setenv(key, value)
    parser = doctest.DocTestParser()
    runner = doctest.DocTestRunner(
        optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    globs = {}
    for first, body in blocks:
        test = parser.get_doctest("\n".join(body) + "\n", globs,
                                  f"{document}:{first}", document, first)
        # One session across the blocks: a test works on a copy of globs,
        # so the names it defines are carried to the next block by hand.
        runner.run(test, out=sys.stdout.write, clear_globs=False)
        globs.update(test.globs)
    result = runner.summarize(verbose=False)
    assert result.failed == 0, f"{result.failed} Python examples failed"
