"""The values of a numeric header as handed out (RawFile.values: an
integer header's read through the value stream, straight into the array)
are those the whole-header reader gives (RawFile.values_whole) and those
written, bit for bit, with the same dtype, shape and order, in every
layout a file may hold; and reading one header between others changes
nothing."""

import struct

import numpy as np
import pytest

import scindor
from harbytes import (double_header, real_matrix_header, records,
                      sparse_out_of_order)

RNG = np.random.default_rng(5)
# A value that stands for a cell the file is made to hold as NaN or an
# infinity, which every reader reads as 424242.
MARK = 12345.5


def _dense(shape):
    return np.asfortranarray(RNG.standard_normal(shape).astype(np.float32))


def _sparse(shape, every):
    values = np.zeros(shape, dtype=np.float32, order="F")
    values.flat[::every] = RNG.standard_normal(values.flat[::every].shape)
    return values


# name: (values, sparse) as written by scindor.write
WRITTEN = {
    "INTS": (np.asfortranarray(
        RNG.integers(-2**31, 2**31, (70, 300)).astype(np.int32)), None),
    "INT0": (np.zeros((4, 0), dtype=np.int32), None),
    "ONE": (np.array([-0.0], dtype=np.float32), False),
    "SMAL": (_dense((3, 4)), None),
    "BLKS": (_dense((100, 200)), None),      # three blocks of 70 columns
    "LONG": (_dense((10001, 2)), None),      # a column cut into two blocks
    "SEVN": (_dense((2, 3, 2, 5, 3, 2, 4)), None),
    "ODD": (np.array([1e-45, 3.4e38, -1.5, 0.0, MARK], dtype=np.float32),
            None),
    "ZERO": (np.zeros((4, 0), dtype=np.float32), None),
    "SPAR": (_sparse((70, 140), 3), True),   # 3267 cells: two records
    "SPNO": (np.zeros((30, 30), dtype=np.float32), True),
    "SPRV": (_sparse((50, 80), 7), True),    # made out of order below
}


@pytest.fixture(scope="module")
def layouts(tmp_path_factory):
    """A file holding every layout: those written, a sparse header stored
    out of order, non-finite singles, a real matrix ("2R") and doubles."""
    folder = tmp_path_factory.mktemp("layouts")
    parts = []
    for name, (values, sparse) in WRITTEN.items():
        scindor.write(folder / "one.har", {name: values}, sparse=sparse)
        data = (folder / "one.har").read_bytes()
        # Past the standard headers: from this header's name record on.
        at = next(a for a, p in records(data) if p == name.encode().ljust(4))
        parts.append(data[at:] if parts else data)
    data = b"".join(parts)
    data = sparse_out_of_order(data, "SPRV")
    nan = struct.pack("<f", float("nan"))
    assert data.count(struct.pack("<f", MARK)) == 1
    data = data.replace(struct.pack("<f", MARK), nan)
    data += real_matrix_header("MATX", [[1.5, 2.0, -3.25], [4.0, 0.0, 6.5]])
    data += double_header("DBLE", [0.1, 1.0 / 3.0, -2.5e300, 5e-324])
    path = folder / "layouts.har"
    path.write_bytes(data)
    return path


def _same(got, whole):
    assert got.dtype == whole.dtype
    assert got.shape == whole.shape
    assert got.flags.f_contiguous == whole.flags.f_contiguous
    assert got.tobytes(order="F") == whole.tobytes(order="F")


def test_every_layout_reads_as_the_whole_header_reader(layouts):
    with scindor.open(layouts) as f:
        raw = f._raw  # pylint: disable=protected-access
        names = f.names
        numeric = [i for i, n in enumerate(names)
                   if f[n].dtype.kind != "U"]
        assert len(numeric) == len(WRITTEN) + 2
        for i in numeric:
            _same(raw.values(i), raw.values_whole(i))
        # And the cells are those written: the reversed sparse entries
        # give the same array, the NaN is read as 424242.
        for name, (values, _) in WRITTEN.items():
            expected = values.copy(order="F")
            expected[expected == MARK] = 424242.0
            _same(f[name].values, expected)
        assert f["MATX"].values.tolist() == [[1.5, 2.0, -3.25],
                                             [4.0, 0.0, 6.5]]
        assert f["DBLE"].values.dtype == np.float64


def test_headers_read_in_any_order_and_again(layouts):
    with scindor.open(layouts) as f:
        raw = f._raw  # pylint: disable=protected-access
        numeric = [i for i, n in enumerate(f.names) if f[n].dtype.kind != "U"]
        first = {i: raw.values_whole(i) for i in numeric}
        for i in reversed(numeric):
            _same(raw.values(i), first[i])
            _same(raw.values(numeric[0]), first[numeric[0]])
            _same(raw.values(i), first[i])
