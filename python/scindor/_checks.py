"""The check of a job's outputs against its inputs, as data."""

import dataclasses
import os
from typing import List, Optional

from scindor import _scindor
from scindor._jobs import in_folder


@dataclasses.dataclass(frozen=True)
class CheckedDim:
    """One dimension of a checked header: its set (None where it names
    none), its sizes in the input and the output, and whether it holds
    split elements."""

    set: Optional[str]
    old_size: int
    new_size: int
    expanded: bool


@dataclasses.dataclass(frozen=True)
class SplitTotals:
    """How the cells of one old element along one expanded dimension (dim,
    from 0) were shared out: the input's total of old_element, and the
    output's total of each of its new elements."""

    dim: int
    old_element: str
    old_total: float
    new_elements: List[str]
    new_totals: List[float]


@dataclasses.dataclass(frozen=True)
class MismatchCell:
    """Where a header failed because of a value: the output cell's labels,
    the input value it comes from, the value found, the share the job gives
    the cell and the share found."""

    cell: str
    old_value: float
    found_value: float
    expected_share: float
    found_share: float


@dataclasses.dataclass(frozen=True)
class CheckedHeader:
    """The check of one output header against its input header.

    verdict is "copied", "expanded", "duplicated", "split" or "MISMATCH";
    detail the text `hartool check` prints after it; max_deviation the
    largest relative deviation of a new value from what the job makes of
    the old one; old_sum and new_sum the sums of all input and output
    cells; totals, for a split header, the totals before and after;
    mismatch, for a header that failed on a value, where.
    """

    name: str
    long_name: str
    type: str
    verdict: str
    detail: str
    dims: List[CheckedDim]
    max_deviation: float
    old_sum: float
    new_sum: float
    totals: List[SplitTotals]
    mismatch: Optional[MismatchCell]

    @property
    def passed(self):
        """True unless the verdict is MISMATCH."""
        return self.verdict != "MISMATCH"


@dataclasses.dataclass(frozen=True)
class CheckedFile:
    """The check of one FILE line of the job: its logical name, input and
    output files, action ('D' or 'S'), whether the output was found (a
    MISSING output fails), why it could not be checked (None when it was:
    an output that is its input, or whose input holds the new elements
    already), and each header's check (output order, then headers missing
    from it)."""

    logical_name: str
    input: str
    output: str
    action: str
    output_found: bool
    complete: bool
    headers: List[CheckedHeader]
    uncheckable: Optional[str] = None

    @property
    def passed(self):
        """True when the output was found and checked and every header
        passes."""
        return (self.output_found and self.uncheckable is None
                and all(h.passed for h in self.headers))


@dataclasses.dataclass(frozen=True)
class JobCheck:
    """What `hartool check` reports for a job: a CheckedFile per FILE line,
    the old elements of SPLIT lines that no set of any input holds
    (unsplit: nothing was split for them), and the status `hartool check`
    exits with: 0 when every header passes, 1 when a header fails, an
    output is MISSING or an element is in unsplit, 2 when an output cannot
    be checked."""

    job_file: str
    status: int
    files: List[CheckedFile]
    unsplit: List[str] = dataclasses.field(default_factory=list)

    @property
    def passed(self):
        """True when every output was checked and every header of every
        file passes."""
        return self.status == 0


def _header(d):
    mismatch = d["mismatch"]
    return CheckedHeader(
        name=d["name"], long_name=d["long_name"], type=d["type"],
        verdict=d["verdict"], detail=d["detail"],
        dims=[CheckedDim(**x) for x in d["dims"]],
        max_deviation=d["max_deviation"], old_sum=d["old_sum"],
        new_sum=d["new_sum"], totals=[SplitTotals(**t) for t in d["totals"]],
        mismatch=None if mismatch is None else MismatchCell(**mismatch))


def check(job, cwd=None):
    """Check the outputs of the Scindor job in the instruction file job.

    job and the file names in it are taken relative to cwd (default: the
    current folder), as scindor.run takes them.

    Reads the job with the program's reader and, for each FILE line,
    checks every output header against the input header of the same name,
    as `hartool check` does; returns a JobCheck.  Raises HarError with the
    check's message when the job or a file cannot be read.
    """
    with in_folder(cwd):
        found = _scindor.check(os.fspath(job))
    files = [CheckedFile(
        logical_name=f["logical_name"], input=f["input"], output=f["output"],
        action=f["action"], output_found=f["output_found"],
        complete=f["complete"], headers=[_header(h) for h in f["headers"]],
        uncheckable=f["uncheckable"])
        for f in found["files"]]
    return JobCheck(job_file=found["job_file"], status=found["status"],
                    files=files, unsplit=list(found["unsplit"]))
