"""Headers as xarray DataArrays and files as Datasets (read eagerly, or
lazily through the backend), written back; numpy's and pandas' forms."""

import os
import struct
import subprocess
import sys

import numpy as np
import pytest

import scindor
from conftest import BUILD, SOURCE
from harbytes import records

xr = pytest.importorskip("xarray")
pd = pytest.importorskip("pandas")

REG = ("NORTH", "SOUTH", "EAST")
COM = ("AGR", "MIN")


@pytest.fixture(name="flows")
def flows_file(tmp_path):
    """A file with a header over REG x REG x COM, one over no sets and a
    long name that needs escaping in HTML."""
    path = tmp_path / "flows.har"
    flow = np.asfortranarray(
        np.arange(18, dtype=np.float32).reshape(3, 3, 2))
    scindor.write(path, [
        scindor.Header("REG", list(REG), long_name="Set REG regions"),
        scindor.Header("COM", list(COM), long_name="Set COM"),
        scindor.Header("FLOW", flow, sets=[("REG", REG), ("REG", REG),
                                            ("COM", COM)],
                       long_name="flows <from> & <to>"),
        scindor.Header("GRID", np.ones((2, 4))),
        scindor.Header("YRS", np.array([[1, 2]])),
    ])
    return path


def test_data_array_is_the_values_labelled(flows):
    with scindor.open(flows) as f:
        h = f["FLOW"]
        da = h.to_xarray()
        assert da.dims == ("REG", "REG_2", "COM")
        assert np.shares_memory(da.values, h.values)
        assert da.coords["REG_2"].values.tolist() == list(REG)
        assert da.attrs == {"header": "FLOW", "long_name":
                            "flows <from> & <to>", "type": "RE",
                            "storage": "FULL"}
        # REG x REG summed over the destination, by xarray and by hand.
        assert (da.sum("REG_2").values == h.values.sum(axis=1)).all()
        assert da.sel(REG="SOUTH", REG_2="EAST", COM="MIN").item() == \
            h.values[1, 2, 1]
        assert f["GRID"].to_xarray().dims == ("Dim1", "Dim2")


def test_numpy_and_mapping_protocols(flows):
    with scindor.open(flows) as f:
        h = f["FLOW"]
        assert np.sum(h) == h.values.sum()
        assert np.asarray(h) is h.values
        assert np.asarray(h, dtype=np.float64).dtype == np.float64
        assert f.keys() == f.names
        assert [k for k, _ in f.items()] == f.names
        assert [v.name for v in f.values()] == f.names
        assert all(v.name == k for k, v in f.items())


def test_dataset_of_the_real_headers(flows):
    with scindor.open(flows) as f:
        ds = f.to_dataset()
        assert set(ds.data_vars) == {"FLOW", "GRID"}
        assert ds["GRID"].dims == ("GRID_Dim1", "GRID_Dim2")
        assert ds.coords["REG"].attrs["long_name"] == "Set REG regions"
        assert (ds["FLOW"].values == f["FLOW"].values).all()
        assert list(f.to_dataset(names=["GRID"]).data_vars) == ["GRID"]


def test_a_set_with_other_elements_is_refused(tmp_path):
    path = tmp_path / "two.har"
    scindor.write(path, [
        scindor.Header("AAA", np.ones(2), sets=[("REG", ["a", "b"])]),
        scindor.Header("BBB", np.ones(2), sets=[("REG", ["c", "d"])])])
    with scindor.open(path) as f, \
            pytest.raises(scindor.HarError, match="AAA and BBB .* REG"):
        f.to_dataset()


def _damaged_values(data, name):
    """data with the block of header name's values pointing outside it."""
    recs = records(data)
    at = next(i for i, (_, p) in enumerate(recs) if p == name.encode())
    offset = next(a for a, p in recs[at + 1:] if len(p) == 4 + 15 * 4)
    out = bytearray(data)
    struct.pack_into("<i", out, offset + 4 + 8, 99)
    return bytes(out)


@pytest.mark.parametrize("engine", ["scindor", "class"])
def test_backend_reads_values_when_used(flows, tmp_path, engine):
    # FLOW's values are damaged: opening and using the other headers never
    # reads them, using FLOW does.
    path = tmp_path / "damaged.har"
    path.write_bytes(_damaged_values(flows.read_bytes(), "FLOW"))
    if engine == "class":
        from scindor._backend import ScindorBackendEntrypoint
        engine = ScindorBackendEntrypoint
    with xr.open_dataset(path, engine=engine) as ds:
        assert ds["FLOW"].dims == ("REG", "REG_2", "COM")
        assert ds["FLOW"].dtype == np.float32
        assert (ds["GRID"].values == 1).all()
        with pytest.raises(scindor.HarError, match="FLOW"):
            ds["FLOW"].values  # pylint: disable=pointless-statement
    with xr.open_dataset(flows, engine=engine) as ds:
        assert ds["FLOW"].sel(COM="MIN").sum().item() == \
            np.arange(18).reshape(3, 3, 2)[:, :, 1].sum()


def test_written_from_data_arrays_and_datasets(flows, tmp_path, hartool):
    with scindor.open(flows) as f:
        flow = f["FLOW"].to_xarray()
        ds = f.to_dataset()
    # A DataArray made by hand: dims are sets, coords elements.
    pop = xr.DataArray(np.array([1.5, 2.5, 3.5]), dims=["REG"],
                       coords={"REG": list(REG)}, name="POP",
                       attrs={"long_name": "population"})
    scindor.write(tmp_path / "a.har", [flow, pop])
    scindor.write(tmp_path / "m.har", {"FLOX": flow})
    scindor.write(tmp_path / "d.har", ds)
    with scindor.open(tmp_path / "a.har") as f:
        assert f["FLOW"].sets == tuple(scindor.Set(n, e) for n, e in
                                       [("REG", REG), ("REG", REG),
                                        ("COM", COM)])
        assert f["FLOW"].values.tobytes() == flow.values.tobytes()
        assert f["POP"].long_name == "population"
        assert f["POP"].values.tolist() == [1.5, 2.5, 3.5]
    with scindor.open(tmp_path / "m.har") as f:
        assert f["FLOX"].long_name == "flows <from> & <to>"
    # The Dataset's sets come back as string headers, before the arrays,
    # and its headers list as the original's.
    listed = hartool("list", tmp_path / "d.har").splitlines()[3:]
    original = hartool("list", flows).splitlines()[3:]
    assert listed == [l for l in original if not l.startswith("YRS")]


def test_tables_are_categorical_and_convert(flows):
    with scindor.open(flows) as f:
        h = f["FLOW"]
        frame = h.to_frame()
        assert str(frame["REG_2"].dtype) == "category"
        assert list(frame["REG_2"].cat.categories) == list(REG)
        wide = h.to_frame(dtype=np.float64)
        assert wide["Value"].dtype == np.float64
        assert wide["Value"].sum() == h.values.astype(np.float64).sum()
        assert (wide.drop(columns="Value") == frame.drop(columns="Value")) \
            .all().all()
        assert h.to_frame(matrix=True, slice={"COM": "MIN"},
                          dtype=np.float64).values.dtype == np.float64
        grid = f["GRID"].to_frame()
        assert grid["Dim1"].tolist() == [1, 2] * 4
        series = h.to_series()
        assert series.index.names == ["REG", "REG_2", "COM"]
        assert series[("SOUTH", "EAST", "MIN")] == h.values[1, 2, 1]
        # Rows in the file's order, as to_frame's.
        assert series.values.tolist() == frame["Value"].tolist()
        assert h.to_series(dtype=np.float64).dtype == np.float64


def test_html_escapes_names(flows):
    with scindor.open(flows) as f:
        page = f._repr_html_()
        assert all(name in page for name in f.names)
        assert "flows &lt;from&gt; &amp; &lt;to&gt;" in page
        assert "<from>" not in page
        cell = f["FLOW"]._repr_html_()
        assert "<td>SOUTH</td>" in cell and "&lt;to&gt;" in cell
        assert repr(f["FLOW"]).startswith("FLOW  RE  FULL")


def test_installed_package_registers_the_engine(tmp_path, flows):
    # cmake --install writes the metadata that makes the entry point
    # visible to a fresh interpreter.
    if not (BUILD / "cmake_install.cmake").exists():
        pytest.skip("no build to install")
    subprocess.run(["cmake", "--install", str(BUILD), "--prefix",
                    str(tmp_path / "prefix")], check=True,
                   capture_output=True)
    site = next((tmp_path / "prefix").glob("lib/python3*/site-packages"))
    code = ("import importlib.metadata as m, xarray as xr, scindor\n"
            "assert scindor.__file__.startswith(%r), scindor.__file__\n"
            "names = [e.name for e in m.entry_points(group='xarray.backends')]\n"
            "assert 'scindor' in names, names\n"
            "print(xr.open_dataset(%r, engine='scindor')['FLOW'].sum().item())"
            % (str(site), str(flows)))
    env = dict(os.environ, PYTHONPATH=str(site))
    # In a folder of its own: "-c" puts the current folder first on the
    # path, and the build's package may be there.
    done = subprocess.run([sys.executable, "-c", code], env=env, cwd=tmp_path,
                          capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    assert float(done.stdout) == float(np.arange(18).sum())


def test_without_xarray_the_message_says_so(flows, monkeypatch):
    monkeypatch.setitem(sys.modules, "xarray", None)
    with scindor.open(flows) as f:
        with pytest.raises(scindor.HarError, match="python3-xarray"):
            f["FLOW"].to_xarray()
        assert f["FLOW"].values.sum() == np.arange(18).sum()
