"""The tour notebook, executed in a fresh Jupyter kernel: it runs without
an error and shows what it says it shows."""

import ast
import csv
import io
import os
import shutil

import pytest

from conftest import SOURCE

nbformat = pytest.importorskip("nbformat")
nbclient = pytest.importorskip("nbclient")
pytest.importorskip("ipykernel")

NOTEBOOK = SOURCE / "python" / "examples" / "tour.ipynb"


def _outputs(cell, kind):
    return [o["data"][kind] for o in cell.get("outputs", [])
            if "data" in o and kind in o["data"]]


def test_tour_runs_in_a_fresh_kernel(demo, tmp_path, hartool, monkeypatch):
    for name in ("demo.txt", "agr_shares.csv", "base.har", "prices.har"):
        shutil.copy(demo / name, tmp_path)
    # The kernel is a new process: it finds the module of this build and
    # the demo folder through its environment.
    monkeypatch.setenv("SCINDOR_DEMO", str(tmp_path))
    monkeypatch.setenv("PYTHONPATH", os.environ.get("PYTHONPATH", ""))
    notebook = nbformat.read(NOTEBOOK, as_version=4)
    nbclient.NotebookClient(notebook, timeout=120, kernel_name="python3",
                            resources={"metadata": {"path": str(tmp_path)}}
                            ).execute()
    code = [c for c in notebook.cells if c.cell_type == "code"]
    assert not [o for c in code for o in c.outputs
                if o.output_type == "error"]

    def cell(text):
        return next(c for c in code if text in c.source)

    listing = _outputs(cell('scindor.open(demo / "base.har")'), "text/html")
    assert listing
    for name in ("XXCD", "COM", "REG", "PROD", "EXPT", "POP"):
        assert "<td>%s</td>" % name in listing[0], name
    header = _outputs(cell('prod = base["PROD"]'), "text/html")
    assert header and "PROD" in header[0] and "<td>AGR</td>" in header[0]
    # The sums by region are those of hartool's table of PROD.
    sums = ast.literal_eval(_outputs(cell("dict(zip("), "text/plain")[0])
    rows = list(csv.DictReader(io.StringIO(
        hartool("show", tmp_path / "base.har", "PROD"))))
    expected = {}
    for row in rows:
        expected[row["REG"]] = expected.get(row["REG"], 0.0) + float(
            row["Value"])
    assert sums == pytest.approx(expected, rel=1e-12)
    written = _outputs(cell("by_region.name"), "text/html")[0]
    assert "<td>PREG</td>" in written and "production by region" in written
    assert (tmp_path / "base_split.har").exists()
    assert _outputs(cell("result = scindor.run"), "text/plain")[0] == \
        "(0, [])"
    assert _outputs(cell("checked.passed"), "text/plain")[0] == "True"
