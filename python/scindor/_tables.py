"""A header's values as a pandas DataFrame, laid out as ``hartool show``."""

import numpy as np

from scindor import _scindor
from scindor._scindor import HarError

# pandas is imported when a frame is first made: reading alone needs only
# numpy, and pandas takes time and memory to import.


def _labels(header, d):
    """The labels of dimension d: element names, or positions from 1."""
    elements = header.sets[d].elements
    size = header.shape[d]
    if elements is not None:
        return np.array(elements, dtype=object)
    return np.arange(1, size + 1)


def _column(header, d, codes):
    """The column of dimension d at positions codes (0-based): element
    names as a pandas categorical (each name held once), positions from 1
    as integers."""
    import pandas as pd  # pylint: disable=import-outside-toplevel
    elements = header.sets[d].elements
    if elements is None:
        return codes + 1
    # A categorical needs distinct categories; a damaged file may repeat a
    # name, which then stays plain text.
    if len(set(elements)) == len(elements):
        return pd.Categorical.from_codes(codes, categories=list(elements))
    return np.array(elements, dtype=object)[codes]


def _level(header, d):
    """The index level of dimension d: its labels, named after its column."""
    import pandas as pd  # pylint: disable=import-outside-toplevel
    labels = _labels(header, d)
    if header.sets[d].elements is not None and len(set(labels)) == len(labels):
        return pd.CategoricalIndex(labels, categories=list(labels),
                                   ordered=True, name=header._columns[d])
    return pd.Index(labels, name=header._columns[d])


def _fixed(header, choices):
    """Map slice choices to {dimension: 0-based position}, by the rule of
    ``hartool show --slice``."""
    return _scindor.slice_positions(
        header._columns, list(header.shape),
        [s.elements for s in header.sets],
        [(str(c), str(e)) for c, e in choices.items()])


def _as_dtype(values, dtype):
    return values if dtype is None else np.asarray(values).astype(
        dtype, copy=False)


def frame(header, matrix, choices, dtype=None):
    """Return header's values as a DataFrame (see Header.to_frame)."""
    import pandas as pd  # pylint: disable=import-outside-toplevel
    values = header.values
    if header.type == "1C":
        if matrix or choices:
            raise HarError("%s: header %s holds strings, not an array"
                           % ("matrix" if matrix else "slice", header.name))
        return pd.DataFrame({"Value": values})
    fixed = _fixed(header, choices)
    columns = header._columns
    ndim = len(header.shape)
    if matrix:
        return _matrix(header, _as_dtype(values, dtype), fixed, columns)
    free = [d for d in range(ndim) if d not in fixed]
    index = tuple(fixed.get(d, slice(None)) for d in range(ndim))
    kept = values[index] if ndim else values
    counts = [header.shape[d] for d in free]
    data = {}
    cells = int(np.prod(counts, dtype=np.int64))
    for k, d in enumerate(free):
        inner = int(np.prod(counts[:k], dtype=np.int64))
        size = header.shape[d]
        # Position of dimension d in each row, dimension 1 fastest.
        codes = (np.arange(cells, dtype=np.int64) // max(inner, 1)) % max(
            size, 1) if cells else np.zeros(0, dtype=np.int64)
        data[columns[d]] = _column(header, d, codes.astype(
            np.int32 if size < 2**31 else np.int64))
    for d in fixed:
        data[columns[d]] = _column(header, d,
                                   np.full(cells, fixed[d], dtype=np.int32))
    ordered = {c: data[c] for c in columns if c in data}
    ordered["Value"] = _as_dtype(np.asarray(kept).ravel(order="F"), dtype)
    return pd.DataFrame(ordered)


def series(header, dtype=None):
    """Return header's values as a Series (see Header.to_series)."""
    import pandas as pd  # pylint: disable=import-outside-toplevel
    values = np.asarray(header.values)
    if header.type == "1C":
        return pd.Series(values, name=header.name)
    ndim = len(header.shape)
    flat = _as_dtype(values.ravel(order="F"), dtype)
    if ndim == 0:
        return pd.Series(flat, name=header.name)
    levels = [_level(header, d) for d in range(ndim)]
    # from_product varies its last level fastest; the file, dimension 1.
    index = pd.MultiIndex.from_product(levels[::-1]).reorder_levels(
        list(range(ndim - 1, -1, -1)))
    return pd.Series(flat, index=index, name=header.name)


def _matrix(header, values, fixed, columns):
    import pandas as pd  # pylint: disable=import-outside-toplevel
    ndim = len(header.shape)
    layout = _scindor.matrix_layout(list(header.shape), fixed)
    fixed = layout.fixed
    free = layout.free
    if not layout.fits:
        raise HarError(
            "matrix: header %s has %d dimensions left (%s); choose all but "
            "two with slice={SET: ELEMENT, ...}"
            % (header.name, len(free), ", ".join(columns[d] for d in free)))
    index = tuple(fixed.get(d, slice(None)) for d in range(ndim))
    kept = np.asarray(values[index] if ndim else values)
    if not free:
        return pd.DataFrame({"Value": [kept.item()]})
    down = pd.Index(_labels(header, free[0]), name=columns[free[0]])
    if len(free) == 1:
        return pd.DataFrame({"Value": kept}, index=down)
    across = pd.Index(_labels(header, free[1]))
    return pd.DataFrame(kept, index=down, columns=across)
