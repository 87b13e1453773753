"""The writer refuses what a Header Array file cannot hold, before anything
is written, and every error reaches Python with its message and a class a
user can catch."""

import numpy as np
import pytest

import scindor

REG = ["NORTH", "SOUTH"]
NAN = np.array([[1.0, 2.0], [np.nan, 4.0]])


# header, then the message: each is one character or one value past what
# the file holds
@pytest.mark.parametrize("header, message", [
    (scindor.Header("POP", np.ones(2), long_name="x" * 70 + "|"),
     r"long name \"x+\|\" has 71 characters, at most 70"),
    (scindor.Header("POP", np.ones(2), sets=[("REGIONSOFTHEW", REG)]),
     r"set name \"REGIONSOFTHEW\" has 13 characters, at most 12"),
    (scindor.Header("POP", np.ones(2), sets=[("REG", ["NORTH", "S" * 13])]),
     r"element of set REG \"S{13}\" has 13 characters, at most 12"),
    (scindor.Header("POP", NAN, sets=[("REG", REG), None]),
     r"Header POP: cell \(SOUTH, 1\) holds NaN"),
    (scindor.Header("POP", [1.0, -np.inf], sets=[("REG", REG)]),
     r"Header POP: cell \(SOUTH\) holds an infinite value"),
    (scindor.Header("POP", [1e39, 1.0]),
     r"Header POP: cell \(1\) holds .* beyond single precision"),
])
def test_what_cannot_be_stored_is_refused_before_writing(tmp_path, header,
                                                         message):
    path = tmp_path / "out.har"
    scindor.write(path, {"OLD": np.ones(1)})
    before = path.read_bytes()
    good = scindor.Header("GOOD", np.ones(3))
    with pytest.raises(scindor.HarValueError, match=message) as raised:
        scindor.write(path, [good, header])
    assert isinstance(raised.value, ValueError)
    assert path.read_bytes() == before
    assert [p.name for p in tmp_path.iterdir()] == ["out.har"]


def test_names_at_the_limits_are_kept_whole(tmp_path):
    long_name = "e" * 69 + "|"
    elements = ["A" * 12, "B" * 12]
    scindor.write(tmp_path / "x.har", [
        scindor.Header("SETS", elements),
        scindor.Header("POP", [3.4e38, -1.0],
                       sets=[("S" * 12, elements)], long_name=long_name)])
    with scindor.open(tmp_path / "x.har") as f:
        pop = f["POP"]
        assert pop.long_name == long_name
        assert pop.sets[0] == ("S" * 12, tuple(elements))
        assert pop.values.tolist() == [np.float32(3.4e38), -1.0]


def test_missing_file_is_a_file_not_found_error(tmp_path):
    with pytest.raises(FileNotFoundError, match="does not exist") as raised:
        scindor.open(tmp_path / "none.har")
    assert isinstance(raised.value, scindor.HarFileNotFoundError)
    assert isinstance(raised.value, scindor.HarError)
    # A file that is there but is no Header Array file is not "not found".
    (tmp_path / "text.har").write_text("no header array file\n" * 10)
    with pytest.raises(scindor.HarError) as raised:
        scindor.open(tmp_path / "text.har")
    assert not isinstance(raised.value, FileNotFoundError)


def test_message_quoting_any_byte_is_kept(tmp_path):
    # An element name beyond UTF-8, as names in a file are, quoted by the
    # writer's message: the message is the bytes taken as Latin-1.
    name = "\xe9l\xe9ment\xff-longer"
    with pytest.raises(scindor.HarValueError) as raised:
        scindor.write(tmp_path / "x.har", [
            scindor.Header("POP", np.ones(1), sets=[("REG", [name])])])
    assert name in str(raised.value)
