"""Reading Header Array files lazily, and the Header they hand out."""

import collections
import os

import numpy as np

from scindor import _labels, _tables, _xarray
from scindor._scindor import HarError, HarValueError, RawFile

Set = collections.namedtuple("Set", ["name", "elements"])
Set.__doc__ = """One dimension of a header: its set's name and element names.

Either is None where the header names none.
"""
Set.name.__doc__ = "The set's name, or None."
Set.elements.__doc__ = "The element names (a tuple of str), or None."


def open(path):  # pylint: disable=redefined-builtin
    """Open the Header Array file at path for reading and return a HarFile.

    Only the records that describe the headers are read now; each header's
    values are read when asked for.  Raises HarError with the reader's
    message when the file cannot be read.
    """
    return HarFile(path)


class HarFile:
    """A Header Array file open for reading.

    Iterating gives the headers in file order (the standard headers, such
    as XXCD, too); ``f["PROD"]`` gives one header by name in any case;
    ``len(f)`` and ``"PROD" in f`` work as for a mapping.  ``str(f)`` is
    the listing ``hartool list`` prints.  Each access gives a new Header,
    whose values are read on their first use and kept by it, so a file
    walked header by header holds one header's values at a time.  Use it
    as a context manager, or call close().
    """

    def __init__(self, path):
        """Open path (see scindor.open)."""
        self._raw = RawFile(os.fspath(path))
        self._descriptions = [self._raw.describe(i)
                              for i in range(len(self._raw))]
        self._index = {}
        for i, d in enumerate(self._descriptions):
            self._index.setdefault(d.name.upper(), i)
        self._width = max((len(d.shape_text) for d in self._descriptions),
                          default=0)

    @property
    def path(self):
        """The path the file was opened with."""
        return self._raw.path

    @property
    def closed(self):
        """True once the file is closed."""
        return self._raw.closed

    @property
    def names(self):
        """The header names, in file order."""
        return [d.name for d in self._descriptions]

    def keys(self):
        """The header names, in file order (as names)."""
        return self.names

    def values(self):
        """The headers, in file order (as iterating)."""
        return list(self)

    def items(self):
        """Pairs (name, header), in file order."""
        return [(h.name, h) for h in self]

    def to_dataset(self, names=None):
        """Return the file's real headers as an xarray Dataset.

        One variable per real header (names, a list of header names, keeps
        only those), over its sets as Header.to_xarray names them, except
        that a dimension without a set is the header's own (PROD_Dim1);
        the element names are the coordinates, and a string header that
        holds a set gives its coordinate its long name.  Every value is
        read now; ``xarray.open_dataset(path, engine="scindor")`` reads
        them when used.  A set whose element names differ between two
        headers raises HarError.  Needs xarray.
        """
        if names is None:
            headers = list(self)
        else:
            headers = [self[n] for n in names]
        return _xarray.dataset(headers, lambda h, dims: h.values)

    def close(self):
        """Close the file.  Values read before stay usable."""
        self._raw.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __len__(self):
        return len(self._descriptions)

    def __iter__(self):
        for i in range(len(self._descriptions)):
            yield self._header(i)

    def __contains__(self, name):
        return self._find(name) is not None

    def __getitem__(self, name):
        i = self._find(name)
        if i is None:
            raise KeyError(name)
        return self._header(i)

    def __repr__(self):
        return "<scindor.HarFile %r: %d headers>" % (self.path, len(self))

    def __str__(self):
        return "\n".join(repr(h) for h in self)

    def _repr_html_(self):
        """The listing as an HTML table, for notebooks."""
        from scindor import _html  # pylint: disable=import-outside-toplevel
        return _html.har_file(self)

    def _find(self, name):
        if not isinstance(name, str):
            return None
        return self._index.get(name.replace(" ", "").upper())

    def _header(self, i):
        return Header._from_file(self, i, self._descriptions[i], self._width)

    def _values(self, i):
        return self._raw.values(i)


def _as_sets(sets, shape):
    """Check sets (one entry per dimension) against shape; return Sets."""
    if sets is None:
        return tuple(Set(None, None) for _ in shape)
    sets = list(sets)
    if len(sets) != len(shape):
        raise HarValueError("%d sets given for %d dimensions"
                       % (len(sets), len(shape)))
    out = []
    for d, (s, size) in enumerate(zip(sets, shape), start=1):
        if s is None or isinstance(s, str):
            name, elements = s, None
        else:
            name, elements = s
        if elements is not None:
            elements = tuple(str(e) for e in elements)
            if len(elements) != size:
                raise HarValueError("dimension %d has %d elements but size %d"
                               % (d, len(elements), size))
            if name is None:
                raise HarValueError("dimension %d has element names but no set "
                               "name" % d)
        out.append(Set(name, elements))
    return tuple(out)


def _as_values(values):
    """Return values as a numpy array of a kind a header can hold."""
    array = np.asarray(values)
    if array.dtype.kind in "US" or (array.dtype.kind == "O" and all(
            isinstance(v, str) for v in array.flat)):
        if array.ndim != 1:
            raise HarValueError("strings must be a list of one dimension, not %d"
                           % array.ndim)
        return array.astype(str), "1C"
    if array.dtype.kind in "biu":
        if array.size and (array.min() < -2**31 or array.max() >= 2**31):
            raise HarValueError("integer values beyond 32 bits")
        array = array.astype(np.int32)
        if array.ndim > 2:
            raise HarValueError("integer headers have at most 2 dimensions, "
                           "not %d" % array.ndim)
        return array.reshape(array.shape + (1,) * (2 - array.ndim),
                             order="F"), "2I"
    if array.dtype.kind == "f":
        if array.ndim == 0:
            # A file holds one value as an array of one element.
            array = array.reshape(1)
        if array.ndim > 7:
            raise HarValueError("real headers have at most 7 dimensions, not %d"
                           % array.ndim)
        return array, "RE"
    raise HarValueError("values of type %s cannot be held in a header"
                   % array.dtype)


class Header:
    """One header: a named array of reals, integers or strings.

    Made by reading a file, or as ``Header(name, values, sets=...,
    long_name=...)`` to be written with scindor.write.  values is a numpy
    array or anything numpy makes one of: reals (written in single
    precision), integers (a matrix of at most two dimensions) or strings
    (a list).  sets gives, for each dimension of a real header, None (no
    set), a set name (without element names), or a pair (set name, element
    names).
    """

    def __init__(self, name, values, sets=None, long_name=""):
        """Make a header to be written (see the class documentation)."""
        if len(str(name).replace(" ", "")) > 4:
            raise HarValueError("Header name %r: at most 4 characters"
                                % name)
        array, type_ = _as_values(values)
        self._name = str(name)
        self._long_name = str(long_name)
        self._file = None
        self._index = None
        self._values = array
        self._string_length = 0
        if type_ == "1C":
            if sets is not None and any(
                    s is not None and s != (None, None) for s in sets):
                raise HarValueError("Header %s: a string header names no set"
                               % self._name)
            self._sets = (Set(None, None),)
            self._shape = array.shape
        else:
            self._sets = _as_sets(sets, array.shape)
            if type_ == "2I" and any(s.name for s in self._sets):
                raise HarValueError("Header %s: an integer header names no set"
                               % self._name)
            self._shape = array.shape
        self._type = type_
        self._dtype = array.dtype
        self._storage = None
        self._columns = (["Value"] if type_ == "1C" else
                         _labels.column_names([s.name for s in self._sets]))
        self._width = None

    @classmethod
    def _from_file(cls, file, index, description, width):
        self = cls.__new__(cls)
        self._name = description.name
        self._long_name = description.long_name
        self._type = description.type
        self._storage = description.storage
        self._shape = description.shape
        if description.dtype == "str":
            self._sets = (Set(None, None),)
            self._columns = ["Value"]
        else:
            self._sets = tuple(Set(d.set, d.elements)
                               for d in description.dims)
            self._columns = [d.column for d in description.dims]
        self._dtype = np.dtype(description.dtype)
        self._string_length = description.string_length
        self._file = file
        self._index = index
        self._values = None
        self._shape_text = description.shape_text
        self._width = width
        return self

    @property
    def name(self):
        """The header's name (at most four characters)."""
        return self._name

    @property
    def long_name(self):
        """The header's long name (its description)."""
        return self._long_name

    @property
    def type(self):
        """The type as stored: '1C', '2I', '2R', 'RL', 'RE', 'DL', 'DE', or
        a V3 code; for a header not yet written, the type it will have."""
        return self._type

    @property
    def dtype(self):
        """The numpy dtype of the values, known without reading them."""
        return self._dtype

    @property
    def storage(self):
        """'FULL', 'SPSE' or 'V3' as stored; None for a header not yet
        written (the writer chooses)."""
        return self._storage

    @property
    def shape(self):
        """The sizes of the dimensions, dimension 1 first."""
        return self._shape

    @property
    def sets(self):
        """For each dimension a Set: its set name and element names."""
        return self._sets

    @property
    def values(self):
        """The values as a numpy array of the header's shape.

        Read from the file on first access: float32 for reals stored in
        single precision, float64 for doubles, int32 for integers, str for
        strings (trailing blanks removed).  Element [i, j, ...] is the cell
        of the i-th element of dimension 1, the j-th of dimension 2, and so
        on; numeric arrays are in Fortran order, as the file stores them.
        """
        if self._values is None:
            self._values = self._file._values(self._index)
        return self._values

    def __array__(self, dtype=None):
        """The values as a numpy array (np.asarray(h), np.sum(h), ...)."""
        if dtype is None:
            return self.values
        return self.values.astype(dtype, copy=False)

    def _repr_html_(self):
        """The header's line, its sets and its first cells as HTML."""
        values = self._values
        if values is None and self._file is not None and \
                not self._file.closed:
            values = self.values
        from scindor import _html  # pylint: disable=import-outside-toplevel
        return _html.header(self, values)

    def to_xarray(self):
        """Return the header as an xarray DataArray over its values.

        The values are not copied.  The dimensions are named as table
        columns are: after their sets, a set met again as REG_2, a
        dimension without a set Dim1, Dim2, ...; the element names are the
        coordinates; attrs hold the header's name, long name, type and
        storage.  A string header gives a DataArray over one dimension
        named after it.  Needs xarray.
        """
        return _xarray.data_array(self)

    def to_frame(self, matrix=False, slice=None, dtype=None):  # pylint: disable=redefined-builtin
        """Return the values as a pandas DataFrame, as ``hartool show``.

        One row per cell, dimension 1 varying fastest, a column per
        dimension named after its set holding the element names (a pandas
        categorical, each name held once; positions from 1 where there
        are none), then 'Value'; a string header gives one column 'Value'.
        With matrix=True, a two-dimensional table as ``show --matrix``:
        dimension 1 down, dimension 2 across.  slice, a mapping of column
        name to element name (or position), keeps only the cells at those
        elements, as ``--slice``.  dtype converts the values (float64 for
        sums of more than seven digits); by default they are as held.
        """
        return _tables.frame(self, matrix, slice or {}, dtype)

    def to_series(self, dtype=None):
        """Return the values as a pandas Series indexed by the sets.

        A MultiIndex with a level per dimension, named as to_frame's
        columns, dimension 1 varying fastest, as the file holds the cells;
        dtype as for to_frame.
        """
        return _tables.series(self, dtype)

    def __repr__(self):
        if self._file is not None:
            shape = self._shape_text
        elif self._type == "1C":
            length = max((len(s) for s in self._values), default=1) or 1
            shape = _labels.strings_text(self._shape[0], length)
        else:
            shape = _labels.shape_text(self._shape,
                                       [s.name for s in self._sets])
        width = self._width if self._width is not None else len(shape)
        return _labels.list_line(self._name, self._type,
                                 self._storage or "", shape,
                                 self._long_name, width)
