"""Scindor jobs run in-process."""

import contextlib
import os
import threading

from scindor import _scindor
from scindor._scindor import HarError

_WARNING = "WARNING:"
_FATAL = "FATAL ERROR: "
_FINISHED_WITH = "Scindor finished with "

# The working folder is the process's: jobs run with cwd= take turns.
_folder_lock = threading.Lock()


class RunResult:
    """What a job run gave: its exit status, transcript and warnings.

    status is the program's exit status (0 when the job finished OK, 1
    after a fatal error, or after warnings in a strict run); transcript is
    every line the program printed, as one str; warnings lists the lines
    of the transcript that begin with "WARNING:"; error is the message the
    run stopped with, or None.
    """

    def __init__(self, status, transcript, refused=None):
        """Hold a run's status and transcript (see scindor.run)."""
        self.status = status
        self.transcript = transcript
        self.warnings = [line for line in transcript.splitlines()
                         if line.startswith(_WARNING)]
        self._refused = refused

    @property
    def ok(self):
        """True when the job finished OK (status 0)."""
        return self.status == 0

    @property
    def error(self):
        """The message the run stopped with, or None.

        The message of its "FATAL ERROR:" line, or of an instruction file
        that could not be opened; for a strict run that ended with status 1
        after warnings, its closing line ("Scindor finished with ...").
        """
        lines = self.transcript.splitlines()
        for line in lines:
            if line.startswith(_FATAL):
                return line[len(_FATAL):]
        if self._refused is not None:
            return self._refused.strip()
        if self.status != 0:
            return next((line for line in reversed(lines)
                         if line.startswith(_FINISHED_WITH)), None)
        return None

    def raise_for_error(self):
        """Raise HarError with the run's message unless it finished OK."""
        if not self.ok:
            raise HarError(self.error or "the job ended with status %d"
                           % self.status)

    def __repr__(self):
        return "<scindor.RunResult status %d, %d lines, %d warnings>" % (
            self.status, len(self.transcript.splitlines()),
            len(self.warnings))


@contextlib.contextmanager
def in_folder(cwd):
    """Run the block with cwd as the working folder (None: as it is).

    The working folder belongs to the process: while the block runs, other
    threads see cwd too.
    """
    if cwd is None:
        yield
        return
    with _folder_lock:
        before = os.getcwd()
        os.chdir(cwd)
        try:
            yield
        finally:
            os.chdir(before)


def run(job, cwd=None, strict=False):
    """Run the Scindor job in the instruction file job, in this process.

    The job runs as ``scindor job`` runs it in the folder cwd (default: the
    current folder): job and the file names in it are taken relative to
    cwd.  It prints nothing: its lines are returned in the RunResult's
    transcript, with its exit status and its warnings.  A job that fails
    returns status 1 and the program's message (see RunResult.error and
    raise_for_error); the interpreter goes on whatever the job does.  With
    strict=True, as ``scindor --strict``, a job that printed any WARNING:
    line ends with "Scindor finished with <n> warning(s), ..." and status 1
    (its outputs are written as without it).
    """
    with in_folder(cwd):
        outcome = _scindor.run(os.fspath(job), bool(strict))
    return RunResult(outcome.status, outcome.transcript, outcome.refused)
