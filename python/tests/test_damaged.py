"""Damaged and hostile files raise HarError with the reader's message (the
message hartool gives for the same file) and never end the interpreter."""

import os
import resource
import struct
import subprocess
import sys

import numpy as np
import pytest

import scindor
from conftest import program
from harbytes import records


def _hartool_error(*args):
    done = subprocess.run([str(program("hartool", "hartool"))] +
                          [str(a) for a in args],
                          capture_output=True, text=True, check=False)
    assert done.returncode == 2
    return done.stderr


def _read_all(path):
    with scindor.open(path) as f:
        for h in f:
            h.values  # pylint: disable=pointless-statement


def _truncated(data):
    return data[:len(data) * 2 // 3]


def _length_flipped(data):
    # A bit high in the length marker of the record in the middle.
    at, _ = records(data)[len(records(data)) // 2]
    out = bytearray(data)
    out[at + 3] ^= 0x10
    return bytes(out)


def _not_har(_):
    return b"Region,Value\nNORTH,1\nSOUTH,2\n" * 20


def _empty(_):
    return b""


def _block_outside(data):
    # The first pointer record of PROD's values names rows beyond the array.
    recs = records(data)
    name = next(i for i, (_, p) in enumerate(recs) if p == b"PROD")
    at, payload = next((a, p) for a, p in recs[name + 1:]
                       if len(p) == 4 + 15 * 4)
    out = bytearray(data)
    struct.pack_into("<i", out, at + 4 + 8, 99)
    return bytes(out)


def _int_block_outside(data):
    # The block record of the integer header YRS (2x3) names rows beyond
    # its matrix.
    recs = records(data)
    name = next(i for i, (_, p) in enumerate(recs) if p == b"YRS ")
    at, _ = next((a, p) for a, p in recs[name + 1:]
                 if len(p) == 4 + 7 * 4 + 6 * 4)
    out = bytearray(data)
    struct.pack_into("<i", out, at + 4 + 4 + 16, 99)
    return bytes(out)


@pytest.mark.parametrize("damage", [_truncated, _length_flipped, _not_har,
                                    _empty, _block_outside,
                                    _int_block_outside])
def test_damaged_file_raises_reader_message(demo, tmp_path, damage):
    path = tmp_path / "damaged.har"
    path.write_bytes(damage((demo / "base_split.har").read_bytes()))
    with pytest.raises(scindor.HarError) as err:
        _read_all(path)
    assert isinstance(err.value, ValueError)
    message = str(err.value)
    assert message
    # hartool fails on the same file with the same message.
    try:
        with scindor.open(path) as f:
            failing = next(h.name for h in f if _fails(h))
        expected = _hartool_error("show", path, failing)
    except scindor.HarError:
        expected = _hartool_error("list", path)
    assert message in expected


def _fails(header):
    try:
        header.values  # pylint: disable=pointless-statement
    except scindor.HarError:
        return True
    return False


def test_missing_file(tmp_path):
    with pytest.raises(scindor.HarError, match="does not exist"):
        scindor.open(tmp_path / "none.har")


def test_closed_file_raises(demo):
    f = scindor.open(demo / "base.har")
    prod = f["PROD"]
    values = f["EXPT"].values
    f.close()
    assert values.sum() > 0
    with pytest.raises(scindor.HarError, match="closed"):
        prod.values  # pylint: disable=pointless-statement


_FLIPS = """
import sys
import numpy as np
import scindor
data = open(sys.argv[1], "rb").read()
rng = np.random.default_rng(11)
read = refused = 0
for at in rng.integers(0, len(data), 300):
    damaged = bytearray(data)
    damaged[at] ^= 1 << int(rng.integers(0, 8))
    open(sys.argv[2], "wb").write(bytes(damaged))
    try:
        with scindor.open(sys.argv[2]) as f:
            for h in f:
                h.values
        read += 1
    except scindor.HarError:
        refused += 1
print(read, refused)
"""


def _limit_memory():
    # A flipped size can announce an array of many GB, which the reader
    # then allocates like any other: here that must fail cleanly.
    resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))


def test_random_damage_never_crashes(demo, tmp_path):
    """Any single flipped bit gives values or HarError, never a crash."""
    done = subprocess.run(
        [sys.executable, "-c", _FLIPS, str(demo / "prices.har"),
         str(tmp_path / "flip.har")],
        capture_output=True, text=True, check=False,
        preexec_fn=_limit_memory, env=dict(os.environ), timeout=300)
    assert done.returncode == 0, done.stderr
    read, refused = map(int, done.stdout.split())
    assert read + refused == 300 and refused > 0
