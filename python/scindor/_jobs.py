"""Scindor jobs run in-process."""

import os

from scindor import _scindor
from scindor._scindor import HarError


class RunResult:
    """What a job run gave: its exit status and its transcript.

    status is the program's exit status (0 when the job finished OK, 1
    after a fatal error); transcript is every line the program printed,
    as one str; error is the message of its "FATAL ERROR:" line, or None.
    """

    def __init__(self, status, transcript):
        """Hold a run's status and transcript."""
        self.status = status
        self.transcript = transcript

    @property
    def ok(self):
        """True when the job finished OK (status 0)."""
        return self.status == 0

    @property
    def error(self):
        """The message the run stopped with, or None."""
        for line in self.transcript.splitlines():
            if line.startswith("FATAL ERROR: "):
                return line[len("FATAL ERROR: "):]
        return None

    def raise_for_error(self):
        """Raise HarError with the run's message unless it finished OK."""
        if not self.ok:
            raise HarError(self.error or "the job ended with status %d"
                           % self.status)

    def __repr__(self):
        return "<scindor.RunResult status %d, %d lines>" % (
            self.status, len(self.transcript.splitlines()))


def run(job):
    """Run the Scindor job in the instruction file job, in this process.

    The job runs as ``scindor job`` runs it (file names in the job are
    relative to the current folder) and prints nothing: its lines are
    returned in the RunResult's transcript, with its exit status.  A job
    that fails returns status 1 and the program's "FATAL ERROR:" line (see
    RunResult.error and raise_for_error); the interpreter goes on whatever
    the job does.
    """
    status, transcript = _scindor.run(os.fspath(job))
    return RunResult(status, transcript)
