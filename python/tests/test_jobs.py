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
