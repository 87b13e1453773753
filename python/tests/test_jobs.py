"""Jobs run in-process: their status and transcript come back, and the
interpreter goes on whatever the job does."""

import shutil

import numpy as np
import pytest

import scindor


def test_demo_job_runs(demo, tmp_path, monkeypatch):
    for name in ("demo.txt", "agr_shares.csv", "base.har", "prices.har"):
        shutil.copy(demo / name, tmp_path)
    monkeypatch.chdir(tmp_path)
    result = scindor.run("demo.txt")
    assert result.ok and result.status == 0 and result.error is None
    assert "Scindor finished OK" in result.transcript
    assert "Created aggregated file: base_split.har" in result.transcript
    with scindor.open("base_split.har") as out, \
            scindor.open(demo / "base_split.har") as expected:
        for h in out:
            if not h.name.startswith("XX"):
                assert (h.values == expected[h.name].values).all(), h.name


@pytest.mark.parametrize("job, message", [
    ("FILE: base S missing.har out.har\nSPLIT: AGR a 1 b 1\n",
     "Cannot locate input file"),
    ("SPLIT: AGR a 1\n", "at least 2 new replacement elements"),
    ("FILE: base S bad.har out.har\nSPLIT: AGR a 1 b 1\n", "bad.har"),
])
def test_failing_job_returns_status_and_transcript(tmp_path, monkeypatch,
                                                   job, message):
    scindor.write(tmp_path / "in.har", [
        scindor.Header("COM", ["AGR", "MIN"]),
        scindor.Header("X", np.ones(2), sets=[("COM", ["AGR", "MIN"])])])
    (tmp_path / "bad.har").write_text("not a Header Array file\n" * 10)
    (tmp_path / "job.txt").write_text(job)
    monkeypatch.chdir(tmp_path)
    result = scindor.run("job.txt")
    assert result.status == 1 and not result.ok
    assert "FATAL ERROR: " in result.transcript
    assert message in result.error
    with pytest.raises(scindor.HarError, match=message):
        result.raise_for_error()
    # The interpreter goes on, and so does the module.
    assert scindor.run("job.txt").status == 1


def test_missing_job_file(tmp_path):
    result = scindor.run(tmp_path / "none.txt")
    assert result.status == 1 and result.transcript


def test_job_that_cannot_start_gives_its_message(tmp_path):
    result = scindor.run(tmp_path / "none.txt")
    assert result.status == 1
    assert result.error.startswith("Cannot open instruction file ")
    assert "none.txt" in result.error


def _warning_job(folder):
    """A job whose run warns (a split element that no set holds)."""
    scindor.write(folder / "in.har", [
        scindor.Header("COM", ["AGR", "MIN"]),
        scindor.Header("X", np.ones(2), sets=[("COM", ["AGR", "MIN"])])])
    (folder / "job.txt").write_text("FILE: base S in.har out.har\n"
                                    "SPLIT: AGR a 1 b 1\n"
                                    "SPLIT: NONE c 1 d 1\n")


def test_cwd_warnings_and_strict(tmp_path, monkeypatch):
    _warning_job(tmp_path)
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    monkeypatch.chdir(elsewhere)
    result = scindor.run("job.txt", cwd=tmp_path)
    assert result.ok, result.transcript
    assert (tmp_path / "out.har").exists()
    assert result.warnings and all(w.startswith("WARNING:")
                                   for w in result.warnings)
    assert any("NONE" in w for w in result.warnings)
    assert [p.name for p in elsewhere.iterdir()] == []
    assert elsewhere.samefile(".")
    strict = scindor.run("job.txt", cwd=tmp_path, strict=True)
    assert strict.status == 1 and not strict.ok
    assert strict.warnings == result.warnings
    assert strict.error.startswith("Scindor finished with ")
    assert "Scindor finished OK" not in strict.transcript
    # Without warnings, strict changes nothing.
    (tmp_path / "job.txt").write_text("FILE: base S in.har out.har\n"
                                      "SPLIT: AGR a 1 b 1\n")
    clean = scindor.run("job.txt", cwd=tmp_path, strict=True)
    assert clean.ok and clean.warnings == [] and clean.error is None
    found = scindor.check("job.txt", cwd=tmp_path)
    assert found.passed
