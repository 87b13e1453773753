"""Header Array files as labelled numpy arrays and pandas frames.

The module reads and writes the files with the same readers and writer as
the Scindor program, and runs Scindor jobs in-process::

    import scindor

    with scindor.open("base.har") as f:
        print(f)                          # the headers, as `hartool list`
        prod = f["PROD"]                  # one header, by name (any case)
        prod.values                       # numpy array, read now
        prod.to_frame()                   # pandas, as `hartool show`

    scindor.write("new.har", [scindor.Header("POP", [1.0, 2.0],
                                             sets=[("REG", ["N", "S"])])])

    result = scindor.run("job.txt")       # a Scindor job, in-process
    result.status, result.transcript
    scindor.check("job.txt").passed       # its outputs checked, as data

Every error of the readers, the writer or a job is raised as HarError, a
subclass of ValueError, with the program's own message, or as one of its
subclasses: HarFileNotFoundError (also a FileNotFoundError) for a file that
does not exist, HarValueError for a name or value a file cannot hold,
HarMemoryError (also a MemoryError) when memory runs out.
"""

import importlib

from scindor._reading import HarFile, Header, Set, open
from scindor._scindor import (HarError, HarFileNotFoundError,
                              HarMemoryError, HarValueError)
from scindor._writing import write

__all__ = ["CheckedDim", "CheckedFile", "CheckedHeader", "HarError", "HarFile",
           "HarFileNotFoundError", "HarMemoryError", "HarValueError",
           "Header", "JobCheck", "MismatchCell", "RunResult", "Set",
           "SplitTotals", "check", "open", "run", "write"]

# The check and the run are imported when first used, as pandas and xarray
# are: reading and writing files needs neither.
_LATER = {name: "scindor._checks"
          for name in ("CheckedDim", "CheckedFile", "CheckedHeader",
                       "JobCheck", "MismatchCell", "SplitTotals", "check")}
_LATER.update(RunResult="scindor._jobs", run="scindor._jobs")


def __getattr__(name):
    if name not in _LATER:
        raise AttributeError("module 'scindor' has no attribute %r" % name)
    value = getattr(importlib.import_module(_LATER[name]), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(_LATER))
