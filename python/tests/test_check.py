"""The check of a job's outputs as data agrees with `hartool check`."""

import shutil

import numpy as np
import pytest

import scindor


@pytest.fixture
def job_folder(demo, tmp_path, monkeypatch):
    """A copy of the demo's job, inputs and outputs, as the current folder."""
    for name in ("demo.txt", "agr_shares.csv", "base.har", "prices.har",
                 "base_split.har", "prices_dup.har"):
        shutil.copy(demo / name, tmp_path)
    monkeypatch.chdir(tmp_path)
    return tmp_path


def _printed(report):
    """(file, header, verdict) of each header line hartool check prints."""
    rows, current = [], None
    for line in report.splitlines():
        if line.startswith("File "):
            current = line.split()[1].rstrip(":")
        elif line.startswith("  ") and current and not line.strip().startswith(
                current + ":"):
            fields = line.split()
            rows.append((current, fields[0], fields[1]))
    return rows


def test_demo_check_matches_hartool(job_folder, hartool):
    found = scindor.check("demo.txt")
    assert found.passed and found.status == 0
    assert [f.logical_name for f in found.files] == ["base", "prices"]
    base = found.files[0]
    assert (base.input, base.output, base.action) == ("base.har",
                                                      "base_split.har", "S")
    rows = [(f.logical_name, h.name, h.verdict)
            for f in found.files for h in f.headers]
    assert rows == _printed(hartool("check", "demo.txt", cwd=job_folder))
    prod = next(h for h in base.headers if h.name == "PROD")
    assert prod.passed and prod.mismatch is None
    assert [d.set for d in prod.dims] == ["COM", "REG"]
    assert prod.dims[0].expanded and (prod.dims[0].old_size,
                                      prod.dims[0].new_size) == (10, 12)
    totals = prod.totals[0]
    assert totals.old_element == "AGR"
    assert totals.new_elements == ["crops", "livestock", "othagr"]
    assert sum(totals.new_totals) == pytest.approx(totals.old_total)
    assert prod.new_sum == pytest.approx(prod.old_sum)


def test_changed_output_is_a_mismatch(job_folder, hartool):
    with scindor.open("base_split.har") as f:
        headers = [h for h in f]
        prod = next(h for h in headers if h.name == "PROD")
        values = prod.values.copy()
        values[0, 0] += 1
        changed = scindor.Header("PROD", values, sets=prod.sets,
                                 long_name=prod.long_name)
        scindor.write("changed.har",
                      [changed if h.name == "PROD" else h for h in headers])
    shutil.move("changed.har", "base_split.har")
    found = scindor.check("demo.txt")
    assert found.status == 1 and not found.passed
    prod = next(h for h in found.files[0].headers if h.name == "PROD")
    assert prod.verdict == "MISMATCH" and not prod.passed
    assert prod.mismatch.cell == "(crops,NORTH)"
    assert prod.mismatch.found_value == pytest.approx(61.0)
    assert "MISMATCH" in hartool("check", "demo.txt", cwd=job_folder)


def test_check_errors_raise(tmp_path):
    with pytest.raises(scindor.HarError):
        scindor.check(tmp_path / "none.txt")
    (tmp_path / "job.txt").write_text("FILE: base S bad.har out.har\n"
                                      "SPLIT: AGR a 1 b 1\n")
    (tmp_path / "bad.har").write_bytes(b"\0" * 64)
    (tmp_path / "out.har").write_bytes(np.zeros(4).tobytes())
    with pytest.raises(scindor.HarError, match="bad.har"):
        scindor.check(tmp_path / "job.txt")


def test_what_was_not_verified_does_not_pass(job_folder, hartool):
    """A MISSING output, an element split nowhere and an output over its
    input are reported as hartool check reports them."""
    job = (job_folder / "demo.txt").read_text()
    (job_folder / "nosplit.txt").write_text(job + "SPLIT: AGRI x 1 y 1\n")
    found = scindor.check("nosplit.txt")
    assert found.status == 1 and not found.passed
    assert found.unsplit == ["AGRI"]
    assert all(f.passed for f in found.files)
    assert "AGRI" in hartool("check", "nosplit.txt", cwd=job_folder)

    shutil.copy("prices.har", "prices_orig.har")
    shutil.copy("prices_dup.har", "prices.har")
    found = scindor.check("demo.txt")
    assert found.status == 2 and not found.passed
    assert found.files[1].uncheckable is not None
    assert not found.files[1].passed and found.files[1].headers == []

    (job_folder / "prices_dup.har").unlink()
    shutil.move("prices_orig.har", "prices.har")
    found = scindor.check("demo.txt")
    assert found.status == 1 and not found.passed
    assert not found.files[1].output_found and not found.files[1].passed
    assert found.files[0].passed
    assert "MISSING" in hartool("check", "demo.txt", cwd=job_folder)
