"""The demo files read by the module agree with what hartool prints."""

import csv
import io

import numpy as np
import pytest

import scindor

DEMO_FILES = ["base.har", "prices.har", "base_split.har", "prices_dup.har"]


def _csv(text):
    return list(csv.reader(io.StringIO(text)))


def _same_value(text, value):
    if isinstance(value, str):
        return text == value
    if isinstance(value, (int, np.integer)):
        return int(text) == value
    # show prints the shortest text that reads back to the same single.
    return np.float32(text) == np.float32(value)


@pytest.mark.parametrize("name", DEMO_FILES)
def test_listing_matches_hartool_list(demo, hartool, name):
    with scindor.open(demo / name) as f:
        assert str(f) + "\n" == hartool("list", demo / name)
        assert len(f) == len(hartool("list", demo / name).splitlines())


@pytest.mark.parametrize("name", DEMO_FILES)
def test_every_header_matches_hartool_show(demo, hartool, name):
    with scindor.open(demo / name) as f:
        for header in f:
            rows = _csv(hartool("show", demo / name, header.name))
            frame = header.to_frame()
            assert rows[0] == list(frame.columns), header.name
            assert len(rows) - 1 == len(frame), header.name
            for row, cells in zip(rows[1:], frame.itertuples(index=False)):
                *labels, value = cells
                assert row[:-1] == [str(x) for x in labels], header.name
                assert _same_value(row[-1], value), (header.name, row)


@pytest.mark.parametrize("name, header", [
    ("base_split.har", "PROD"), ("prices_dup.har", "MRGN"),
    ("prices_dup.har", "FLOW"), ("base.har", "YRS"), ("base.har", "EXPT"),
])
def test_matrix_matches_hartool_show_matrix(demo, hartool, name, header):
    rows = _csv(hartool("show", demo / name, header, "--matrix"))
    with scindor.open(demo / name) as f:
        table = f[header].to_frame(matrix=True)
    assert rows[0] == [table.index.name] + [str(c) for c in table.columns]
    for row, (label, cells) in zip(rows[1:], table.iterrows()):
        assert row[0] == str(label)
        assert all(_same_value(t, v) for t, v in zip(row[1:], cells))
    assert len(rows) - 1 == len(table)


def test_header_properties(demo):
    with scindor.open(demo / "base_split.har") as f:
        prod = f["prod"]
        assert (prod.name, prod.type, prod.storage) == ("PROD", "RE", "FULL")
        assert prod.long_name == "production by commodity and region"
        assert prod.shape == (12, 3)
        assert prod.sets[1] == scindor.Set("REG", ("NORTH", "SOUTH", "EAST"))
        assert prod.sets[0].elements[:3] == ("crops", "livestock", "othagr")
        values = prod.values
        assert values.dtype == np.float32 and values.flags.f_contiguous
        # Element [i, j] is commodity i in region j.
        assert values[0, 2] == np.float32(120)
        com = f["COM"]
        assert com.type == "1C" and com.sets == (scindor.Set(None, None),)
        assert com.values[0] == "crops" and com.values.dtype.kind == "U"
        years = f["YRS"]
        assert years.values.dtype == np.int32 and years.shape == (2, 3)
        assert years.values[1, 2] == 23
        assert "PROD" in f and "prod" in f and "NONE" not in f
        with pytest.raises(KeyError):
            f["NONE"]


@pytest.mark.parametrize("name, header, options, choices", [
    ("prices_dup.har", "MRGN", [], {"MAR": "transport"}),
    ("prices_dup.har", "FLOW", ["--matrix"], {"com_2": "MIN"}),
    ("base_split.har", "PROD", ["--matrix"], {"REG": "SOUTH"}),
])
def test_slice_matches_hartool(demo, hartool, name, header, options,
                               choices):
    text = ",".join("%s=%s" % kv for kv in choices.items())
    rows = _csv(hartool("show", demo / name, header, *options,
                        "--slice", text))
    with scindor.open(demo / name) as f:
        frame = f[header].to_frame(matrix=bool(options), slice=choices)
    if options:
        assert rows[0][0] == frame.index.name
        got = [[str(i)] + list(r) for i, r in zip(frame.index,
                                                  frame.values.tolist())]
    else:
        assert rows[0] == list(frame.columns)
        got = [list(r) for r in frame.itertuples(index=False)]
    assert len(got) == len(rows) - 1
    for want, row in zip(rows[1:], got):
        assert want[0] == str(row[0])
        assert all(_same_value(t, v) for t, v in zip(want[1:], row[1:]))


def test_matrix_of_three_dimensions_needs_a_slice(tmp_path):
    values = np.zeros((2, 3, 2), dtype=np.float32)
    scindor.write(tmp_path / "t.har", {"CUBE": values})
    with scindor.open(tmp_path / "t.har") as f:
        with pytest.raises(scindor.HarError, match="3 dimensions left"):
            f["CUBE"].to_frame(matrix=True)
        table = f["CUBE"].to_frame(matrix=True, slice={"Dim3": 2})
    assert table.shape == (2, 3)


def test_matrix_folds_dimensions_of_one_as_hartool_does(tmp_path, hartool):
    values = np.arange(12, dtype=np.float32).reshape((1, 3, 1, 4), order="F")
    scindor.write(tmp_path / "t.har", {"FOLD": values})
    rows = _csv(hartool("show", tmp_path / "t.har", "FOLD", "--matrix"))
    with scindor.open(tmp_path / "t.har") as f:
        table = f["FOLD"].to_frame(matrix=True)
    assert table.index.name == rows[0][0] == "Dim2"
    assert [str(c) for c in table.columns] == rows[0][1:]
    assert len(rows) == 4 and table.shape == (3, 4)
    for want, row in zip(rows[1:], table.itertuples()):
        assert want[0] == str(row[0])
        assert all(_same_value(t, v) for t, v in zip(want[1:], row[1:]))
