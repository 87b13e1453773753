"""Reading one header of a large file reads that header only."""

import struct

import numpy as np
import pytest

import scindor
from conftest import program
from harbytes import records


def test_one_header_is_read_alone(tmp_path, hartool):
    """The values of the middle header are damaged so that reading them
    fails; the headers before and after it read fine all the same, so
    reading them never touched its records."""
    cells = 2_000_000  # 8 MB a header
    values = {name: np.full(cells, k + 1, dtype=np.float32)
              for k, name in enumerate(["AAAA", "BBBB", "CCCC"])}
    path = tmp_path / "large.har"
    scindor.write(path, values)
    data = bytearray(path.read_bytes())
    recs = records(bytes(data))
    name = next(i for i, (_, p) in enumerate(recs) if p == b"BBBB")
    # Its first pointer record (KREC and 14 indices) after its name.
    pointer_at = next(at for at, p in recs[name + 1:] if len(p) == 4 + 15 * 4)
    struct.pack_into("<i", data, pointer_at + 4 + 8, cells + 5)
    path.write_bytes(bytes(data))
    with scindor.open(path) as f:
        assert f["CCCC"].values[-1] == 3
        assert f["AAAA"].values[0] == 1
        with pytest.raises(scindor.HarError, match="RL record wrong length"):
            f["BBBB"].values  # pylint: disable=pointless-statement
        assert f["CCCC"].values.sum() == 3 * cells
    assert len(hartool("list", path).splitlines()) == 6


def _bytes_read():
    """Bytes this process has had from read calls so far."""
    with open("/proc/self/io", encoding="ascii") as io:
        return next(int(line.split()[1]) for line in io
                    if line.startswith("rchar:"))


def test_listing_reads_a_few_pages_a_header(tmp_path):
    # 4 MB headers of values in blocks of a few kilobytes: a listing jumps
    # over each header's values to their last records, reading neither the
    # records nor the markers in between (about 11 KB a header).
    rng = np.random.default_rng(3)
    path = tmp_path / "blocks.har"
    scindor.write(path, {name: rng.standard_normal((500, 2000)).astype(
        np.float32) for name in ("AAAA", "BBBB", "CCCC")})
    size = path.stat().st_size
    before = _bytes_read()
    with scindor.open(path) as f:
        assert f.names[-3:] == ["AAAA", "BBBB", "CCCC"]
        read = _bytes_read() - before
        assert read < size // 100, (read, size)
        assert f["CCCC"].values.shape == (500, 2000)
