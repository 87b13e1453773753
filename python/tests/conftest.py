"""Fixtures of the module's tests: the programs of the build under test and
the demo files made by them."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

SOURCE = Path(os.environ.get("SCINDOR_SOURCE",
                             Path(__file__).resolve().parents[2]))
BUILD = Path(os.environ.get("SCINDOR_BUILD", SOURCE / "build" / "release"))


def program(*parts):
    """The path of a program of the build; skips the test when missing."""
    path = BUILD.joinpath(*parts)
    if not path.exists():
        pytest.skip("%s not built" % path)
    return path


@pytest.fixture(scope="session")
def hartool():
    """Runs hartool with the arguments given; returns its standard output."""
    path = program("hartool", "hartool")

    def run(*args, cwd=None):
        done = subprocess.run([str(path)] + [str(a) for a in args], cwd=cwd,
                              capture_output=True, text=True, check=False)
        assert done.returncode in (0, 1), done.stderr
        return done.stdout
    return run


@pytest.fixture(scope="session")
def demo(tmp_path_factory):
    """A folder holding the demo files and the outputs of the demo job."""
    folder = tmp_path_factory.mktemp("demo")
    for name in ("demo.txt", "agr_shares.csv"):
        shutil.copy(SOURCE / "demo" / name, folder)
    subprocess.run([str(program("tools", "make_demo")), "."], cwd=folder,
                   check=True, capture_output=True)
    subprocess.run([str(program("app", "scindor")), "demo.txt"], cwd=folder,
                   check=True, capture_output=True)
    return folder
