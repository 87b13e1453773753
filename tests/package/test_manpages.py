"""Keeps the manual pages in man/ in step with the programs' --help.

Every option that a program's --help lists (and, for hartool, every
command and each command's --help) must appear in its rendered page, so a
new option cannot be added to --help and left out of the page.  The pages
are rendered with groff, without hyphenation and on long lines, so that an
option is never broken across lines.
"""

import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

SOURCE = Path(os.environ.get("SCINDOR_SOURCE",
                             Path(__file__).resolve().parents[2]))
BUILD = Path(os.environ.get("SCINDOR_BUILD", SOURCE / "build" / "release"))

PROGRAMS = {"scindor": "app/scindor", "hartool": "hartool/hartool"}

# An option is a word that starts with one or two dashes and a letter, not
# inside another word ("non-zero") or a number ("2^-24").
_OPTION = re.compile(r"(?<![\w^-])(--?[A-Za-z][\w-]*)")
# A command line of hartool's --help: "  hartool list FILE ...".
_COMMAND = re.compile(r"^\s+hartool ([a-z]+)\b", re.MULTILINE)


def options(text):
    """Return the set of options named in a --help text."""
    return set(_OPTION.findall(text))


def program(name):
    """The built program, or a skip."""
    path = BUILD / PROGRAMS[name]
    if not path.exists():
        pytest.skip(f"{path} is not built")
    return path


def help_text(name, *args):
    """What the program prints for args followed by --help."""
    run = subprocess.run([program(name), *args, "--help"],
                         capture_output=True, text=True, check=False)
    assert run.returncode == 0, run.stdout + run.stderr
    return run.stdout


def rendered(name):
    """The page of the program as plain text, and groff's warnings."""
    if shutil.which("groff") is None:
        pytest.skip("groff is not installed (Debian's groff-base)")
    run = subprocess.run(
        ["groff", "-man", "-Tascii", "-ww", "-rHY=0", "-rLL=300n",
         "-P-cbou", str(SOURCE / "man" / f"{name}.1")],
        capture_output=True, text=True, check=False)
    assert run.returncode == 0, run.stderr
    return run.stdout, run.stderr


def mentions(page, word):
    """Whether word stands in page as a word of its own."""
    return re.search(r"(?<![\w-])" + re.escape(word) + r"(?![\w-])",
                     page) is not None


def hartool_commands():
    return _COMMAND.findall(help_text("hartool"))


@pytest.mark.parametrize("name", sorted(PROGRAMS))
def test_page_renders_without_warnings(name):
    page, warnings = rendered(name)
    assert warnings == ""
    for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS",
                    "EXAMPLES", "SEE ALSO"):
        assert re.search(rf"^{section}$", page, re.MULTILINE), section


@pytest.mark.parametrize("name", sorted(PROGRAMS))
def test_page_names_every_option_of_help(name):
    page, _ = rendered(name)
    listed = options(help_text(name))
    if name == "hartool":
        for command in hartool_commands():
            listed |= options(help_text(name, command))
    assert "--help" in listed
    missing = sorted(o for o in listed if not mentions(page, o))
    assert missing == [], f"man/{name}.1 does not describe {missing}"


def test_hartool_page_describes_every_command():
    page, _ = rendered("hartool")
    commands = hartool_commands()
    assert len(commands) >= 6
    missing = [c for c in commands
               if not re.search(rf"^ +hartool {c}\b", page, re.MULTILINE)
               or not re.search(rf"^ +{c}\b", page, re.MULTILINE)]
    assert missing == [], f"man/hartool.1 has no synopsis or entry for {missing}"


def test_scindor_page_shows_the_instruction_syntax():
    page, _ = rendered("scindor")
    for keyword in ("FILE:", "SPLIT:", "SHARES:"):
        assert re.search(rf"^ +{keyword} \S", page, re.MULTILINE), keyword
