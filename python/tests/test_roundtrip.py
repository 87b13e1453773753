"""What the module writes it reads back bit for bit, in every header type
and storage the program writes; and the files it writes are the program's."""

import subprocess
import sys

import numpy as np
import pytest

import scindor
from conftest import program
from harbytes import double_header, real_matrix_header

RNG = np.random.default_rng(7)
COM = ("AGR", "MIN", "MANU", "SERV")
REG = ("NORTH", "SOUTH", "EAST")


def _sparse(shape):
    values = np.zeros(shape, dtype=np.float32, order="F")
    values.flat[::7] = RNG.standard_normal(values.flat[::7].shape)
    return values


def _dense(shape):
    return np.asfortranarray(RNG.standard_normal(shape).astype(np.float32))


# name, values, sets, type and storage as written
CASES = [
    ("SET", np.array(["AGR", "MIN", "long name here"]), None, "1C", "FULL"),
    ("EMPT", np.array([], dtype=str), None, "1C", "FULL"),
    ("INTS", np.arange(12, dtype=np.int32).reshape(3, 4) - 5, None, "2I",
     "FULL"),
    ("FULL", _dense((4, 3)), [("COM", COM), ("REG", REG)], "RE", "FULL"),
    ("SPAR", _sparse((4, 3, 3)), [("COM", COM), ("REG", REG), ("REG", REG)],
     "RE", "SPSE"),
    ("NOSE", _dense((5, 2)), None, "RE", "FULL"),
    ("NOSP", _sparse((40, 9)), None, "RE", "SPSE"),
    ("MIXD", _dense((4, 3)), [("COM", COM), None], "RE", "FULL"),
    ("ONE", np.array([2.5], dtype=np.float32), [None], "RE", "FULL"),
    ("NOEL", _dense((4, 3)), [("COM", COM), "REG"], "RE", "FULL"),
    ("SEVN", _dense((2, 3, 2, 2, 3, 2, 2)), None, "RE", "FULL"),
    ("ODD", np.array([-0.0, 1e-45, 3.4e38, -1.5, 0.0], dtype=np.float32),
     [("X", ("a", "b", "c", "d", "e"))], "RE", "FULL"),
]


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    path = tmp_path_factory.mktemp("rt") / "all.har"
    scindor.write(path, [scindor.Header(n, v, sets=s, long_name="case " + n)
                         for n, v, s, _, _ in CASES])
    return path


@pytest.mark.parametrize("name, values, sets, type_, storage", CASES,
                         ids=[c[0] for c in CASES])
def test_round_trip_bit_for_bit(written, name, values, sets, type_, storage):
    with scindor.open(written) as f:
        h = f[name]
        assert (h.type, h.storage) == (type_, storage)
        assert h.long_name == "case " + name
        got = h.values
        assert got.shape == values.shape
        if values.dtype.kind == "U":
            assert got.tolist() == values.tolist()
        else:
            assert got.dtype == values.dtype
            assert got.tobytes(order="F") == values.tobytes(order="F")
        expected = scindor.Header(name, values, sets=sets).sets
        assert h.sets == expected


def test_forced_storage(tmp_path):
    values = _dense((6, 5))
    for sparse, storage in ((True, "SPSE"), (False, "FULL")):
        scindor.write(tmp_path / "f.har", {"DATA": values}, sparse=sparse)
        with scindor.open(tmp_path / "f.har") as f:
            assert f["DATA"].storage == storage
            assert (f["DATA"].values.tobytes(order="F") ==
                    values.tobytes(order="F"))
    mostly_zero = _sparse((30, 30))
    scindor.write(tmp_path / "f.har", {"DATA": mostly_zero}, sparse=False)
    with scindor.open(tmp_path / "f.har") as f:
        assert f["DATA"].storage == "FULL"


def test_doubles_are_kept_as_stored(tmp_path):
    exact = [0.1, 1.0 / 3.0, -2.5e300, 5e-324]
    (tmp_path / "d.har").write_bytes(double_header("DBLE", exact))
    with scindor.open(tmp_path / "d.har") as f:
        h = f["DBLE"]
        assert h.type == "DL"
        assert h.values.dtype == np.float64
        assert h.values.tolist() == exact
        # Written back, they are singles, as the program writes them; a
        # double beyond the single range is refused, not replaced.
        with pytest.raises(scindor.HarValueError, match=r"DBLE: cell \(3\)"):
            scindor.write(tmp_path / "s.har", f)
        scindor.write(tmp_path / "s.har", {"DBLE": h.values[[0, 1, 3]]})
    with scindor.open(tmp_path / "s.har") as f:
        assert f["DBLE"].values.dtype == np.float32


def test_real_matrix_reads_as_hartool_shows_it(tmp_path, hartool):
    rows = [[1.5, 2.0, -3.25], [4.0, 0.0, 6.5]]
    (tmp_path / "m.har").write_bytes(real_matrix_header("MATX", rows))
    with scindor.open(tmp_path / "m.har") as f:
        h = f["MATX"]
        assert (h.type, h.shape) == ("2R", (2, 3))
        assert h.values.dtype == np.float32
        assert h.values.tolist() == rows
        shown = hartool("show", tmp_path / "m.har", "MATX", "--matrix")
        assert shown.splitlines()[0] == "Dim1,1,2,3"
        assert h.to_frame(matrix=True).values.tolist() == rows


def test_whole_file_copied_is_the_same_for_hartool(demo, hartool, tmp_path):
    for name in ("base.har", "prices_dup.har"):
        with scindor.open(demo / name) as f:
            scindor.write(tmp_path / name, f)
        assert hartool("diff", demo / name, tmp_path / name) == ""
        assert (hartool("list", tmp_path / name).splitlines()[3:] ==
                hartool("list", demo / name).splitlines()[3:])


def test_failed_write_leaves_old_file_and_no_temporary(tmp_path):
    scindor.write(tmp_path / "x.har", {"A": np.ones(3)})
    before = (tmp_path / "x.har").read_bytes()
    with pytest.raises(scindor.HarError, match="A"):
        scindor.write(tmp_path / "x.har", {"A": np.ones(2), "a": np.ones(2)})
    assert (tmp_path / "x.har").read_bytes() == before
    assert [p.name for p in tmp_path.iterdir()] == ["x.har"]


@pytest.mark.parametrize("values, sets, message", [
    (np.ones((2, 2)), [("COM", ["a", "b"])], "1 sets given"),
    (np.ones(2), [("COM", ["a"])], "has 1 elements but size 2"),
    (np.ones((2, 2, 2), dtype=np.int32), None, "at most 2 dimensions"),
    (np.array([2**40]), None, "beyond 32 bits"),
    (np.ones(2), [("C\u20acM", ["a", "b"])], "cannot hold"),
])
def test_bad_headers_are_refused(tmp_path, values, sets, message):
    with pytest.raises(scindor.HarError, match="at most 4 characters"):
        scindor.Header("LONGER", values)
    with pytest.raises(scindor.HarError, match=message):
        scindor.write(tmp_path / "bad.har",
                      [scindor.Header("BAD", values, sets=sets)])
    assert not (tmp_path / "bad.har").exists()


def test_module_output_is_split_by_a_job_and_passes_check(tmp_path, hartool,
                                                          monkeypatch):
    prod = np.asfortranarray(np.arange(12, dtype=np.float32).reshape(4, 3))
    scindor.write(tmp_path / "in.har", [
        scindor.Header("COM", list(COM), long_name="Set COM"),
        scindor.Header("REG", list(REG), long_name="Set REG"),
        scindor.Header("PROD", prod, sets=[("COM", COM), ("REG", REG)],
                       long_name="production"),
        scindor.Header("ZERO", _sparse((4, 4, 3)),
                       sets=[("COM", COM), ("COM", COM), ("REG", REG)]),
    ])
    job = tmp_path / "job.txt"
    job.write_text("FILE: base S in.har out.har\n"
                   "SPLIT: AGR crops 3 cattle 1\n")
    subprocess.run([str(program("app", "scindor")), job.name], cwd=tmp_path,
                   check=True, capture_output=True)
    report = hartool("check", job.name, cwd=tmp_path)
    assert "all pass" in report, report
    monkeypatch.chdir(tmp_path)
    found = scindor.check(job.name)
    assert found.passed
    assert {h.name: h.verdict for h in found.files[0].headers}["PROD"] == "split"
    with scindor.open(tmp_path / "out.har") as f:
        assert f["PROD"].shape == (5, 3)
        out = f["PROD"].values
        assert out[:2].sum(axis=0).tolist() == prod[0].tolist()
        assert out[:2, 1].tolist() == [0.75, 0.25]
        assert out[2:].tobytes() == prod[1:].tobytes()


def test_standard_headers_made_anew_history_kept(demo, tmp_path):
    scindor.write(tmp_path / "h.har", [
        scindor.Header("XXHS", ["made in a test", "second line"]),
        scindor.Header("XXCR", ["not the writer"]),
        scindor.Header("DATA", np.ones(2))])
    with scindor.open(tmp_path / "h.har") as f:
        assert f["XXHS"].values.tolist() == ["made in a test", "second line"]
        assert "scindor Python module" in f["XXCR"].values[0]
        assert f.names[:3] == ["XXCD", "XXCR", "XXCP"]


def test_a_generator_is_written_one_header_at_a_time(tmp_path):
    # Eight headers of 40 MB from a generator: the writer holds one (and
    # its single-precision copy) at a time, never the file's 320 MB.
    code = """
import resource, sys
import numpy as np
import scindor

def headers():
    for k in range(8):
        yield scindor.Header("H%d" % k, np.full(10_000_000, k, np.float32))

base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
scindor.write(sys.argv[1], headers())
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - base) // 1024)
"""
    done = subprocess.run([sys.executable, "-c", code, str(tmp_path / "g.har")],
                          capture_output=True, text=True, check=True)
    grown_mb = int(done.stdout)
    assert grown_mb < 3 * 40 + 64, grown_mb
    with scindor.open(tmp_path / "g.har") as f:
        assert f.names[3:] == ["H%d" % k for k in range(8)]
        assert f["H7"].values[-1] == 7 and f["H0"].values.sum() == 0


def test_a_failing_generator_leaves_nothing(tmp_path):
    scindor.write(tmp_path / "x.har", {"OLD": np.ones(2)})
    before = (tmp_path / "x.har").read_bytes()

    def headers():
        yield scindor.Header("GOOD", np.ones(3))
        raise RuntimeError("the source failed")

    with pytest.raises(RuntimeError, match="source failed"):
        scindor.write(tmp_path / "x.har", headers())
    assert (tmp_path / "x.har").read_bytes() == before
    assert [p.name for p in tmp_path.iterdir()] == ["x.har"]


@pytest.mark.parametrize("shape, sets", [
    ((2, 2, 3), [("REG", ["a", "b"]), ("REG", ["a", "b"]), None]),
    ((2, 3), None),
    ((4,), [("COM", list(COM))]),
])
def test_made_header_is_named_and_shown_as_read(tmp_path, shape, sets):
    made = scindor.Header("HEAD", np.ones(shape), sets=sets,
                          long_name="made")
    scindor.write(tmp_path / "x.har", [made], sparse=False)
    with scindor.open(tmp_path / "x.har") as f:
        read = f["HEAD"]
        assert made._columns == read._columns
        assert repr(made).split() == [w for w in repr(read).split()
                                      if w != "FULL"]


def test_made_header_shows_any_long_name():
    # A long name no file can hold is refused when written, not when shown.
    made = scindor.Header("AB", np.ones(2), long_name="cost \u20ac")
    assert repr(made) == "AB    RE        2  cost \u20ac"


def test_a_file_is_copied_holding_its_values_once(tmp_path, hartool):
    # Each header read from the file is written from the values as read,
    # not from a copy of them: 40 MB headers, one held at a time, once.
    scindor.write(tmp_path / "in.har", {
        "H%d" % k: np.arange(10_000_000, dtype=np.float32) + k
        for k in range(4)})
    code = """
import resource, sys
import scindor

base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
with scindor.open(sys.argv[1]) as f:
    scindor.write(sys.argv[2], f)
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - base) // 1024)
"""
    done = subprocess.run([sys.executable, "-c", code, str(tmp_path / "in.har"),
                           str(tmp_path / "out.har")],
                          capture_output=True, text=True, check=True)
    grown_mb = int(done.stdout)
    assert grown_mb < 40 + 32, grown_mb
    assert hartool("diff", tmp_path / "in.har", tmp_path / "out.har") == ""
    # A header whose values are held elsewhere too is copied, and the
    # values held stay as they were.
    with scindor.open(tmp_path / "in.har") as f:
        h = f["H1"]
        held = h.values
        scindor.write(tmp_path / "one.har", [h])
        assert held[:3].tolist() == [1.0, 2.0, 3.0]
    with scindor.open(tmp_path / "one.har") as f:
        assert f["H1"].values.tobytes() == held.tobytes()
