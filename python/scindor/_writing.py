"""Writing Header Array files with the program's writer."""

import os

import numpy as np

from scindor import _scindor, _xarray
from scindor._reading import Header
from scindor._scindor import HarError


def _items(headers):
    """Headers, one at a time, from what scindor.write takes."""
    if _xarray.is_dataset(headers):
        yield from _xarray.headers_from_dataset(headers, Header)
        return
    if _xarray.is_data_array(headers):
        yield _xarray.header_from_data_array(headers, Header)
        return
    if hasattr(headers, "items") and not hasattr(headers, "_raw"):
        for name, value in headers.items():
            if isinstance(value, Header):
                yield value
            elif _xarray.is_data_array(value):
                yield _xarray.header_from_data_array(value, Header, name)
            else:
                yield Header(name, value)
        return
    for h in headers:
        if _xarray.is_data_array(h):
            h = _xarray.header_from_data_array(h, Header)
        if not isinstance(h, Header):
            raise HarError("expected a scindor.Header, got %s"
                           % type(h).__name__)
        yield h


def _description(h):
    """The HeaderToWrite that _scindor.Writer.add takes for header h."""
    values = h.values
    if h.type in ("1C", "cl", "ce"):
        return _scindor.HeaderToWrite(
            name=h.name, long_name=h.long_name, kind="s",
            values=[str(v) for v in values],
            string_length=h._string_length)
    if values.dtype.kind in "biu":
        return _scindor.HeaderToWrite(
            name=h.name, long_name=h.long_name, kind="i",
            values=np.asfortranarray(values, dtype=np.int32))
    sets = [_scindor.SetToWrite(
                name=s.name,
                elements=None if s.elements is None else list(s.elements))
            for s in h.sets]
    # Beyond the single range a value becomes infinite, which the readers
    # read as 424242, as they read such a double.
    with np.errstate(over="ignore"):
        singles = np.asfortranarray(values, dtype=np.float32)
    return _scindor.HeaderToWrite(
        name=h.name, long_name=h.long_name, kind="r", values=singles,
        sets=sets)


def write(path, headers, sparse=None):
    """Write a Header Array file at path from headers.

    headers is an iterable of Header (made with scindor.Header, or read
    from another file: a whole open HarFile may be given) or of xarray
    DataArrays, a mapping of header name to a Header, a DataArray or
    values (a numpy array, or anything numpy makes one of), a DataArray,
    or an xarray Dataset.  A DataArray's dims are its sets (REG_2 folded
    back to REG, Dim1 naming none), its coordinates their element names,
    its name (or attrs["header"]) the header's name, attrs["long_name"]
    the long name; a Dataset gives its dimension coordinates whose names
    fit a header's as string headers first, then every data variable.  The file is written as the program writes it: standard
    headers (creation date, program) first, then the headers in the order
    given, set details for every real header that names its sets, and
    sparse storage for a real header that is mostly zeros.  Headers are
    taken one at a time and each is written before the next is asked for,
    so a generator of headers is written holding one header at a time.  A
    header read from a file that is still open gives up the values it kept
    once they are written (they are read again if asked for), so that a
    whole file is copied holding one header's values, once.  sparse=None
    chooses as the program does (the user's UseSparse setting); True makes
    every real header sparse where sparse storage can hold it, False none.
    Reals are written in single precision (float64 values are rounded, as
    the program rounds the doubles it reads).  The standard headers of a
    header list read from a file are made anew, except its history (XXHS),
    which is kept, where it comes.  The file is written under a temporary
    name beside path and renamed over path only once complete: after an
    error path is as it was.  A name or value the file cannot hold raises
    HarValueError; other failures HarError with the writer's message.
    """
    threshold = None if sparse is None else (0 if sparse else 100)
    writer = _scindor.Writer(os.fspath(path), threshold)
    try:
        for h in _items(headers):
            # The writer makes the standard headers itself; the file's
            # history is kept.
            name = h.name.replace(" ", "").upper()
            if name == "XXHS" and h.type == "1C":
                writer.history([str(v) for v in h.values])
                continue
            if _scindor.is_standard_header(name):
                continue
            pending = [_description(h)]
            if h._file is not None and not h._file.closed:  # pylint: disable=protected-access
                # Read from a file, whose values it reads again if asked:
                # the copy written is the only one held meanwhile.
                h._values = None  # pylint: disable=protected-access
            del h
            writer.add(pending)
        writer.finish()
    finally:
        writer.abandon()
