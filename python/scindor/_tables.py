"""A header's values as a pandas DataFrame, laid out as ``hartool show``."""

import numpy as np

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


def _fixed(header, choices):
    """Map slice choices to {dimension: 0-based position}."""
    columns = header._columns
    fixed = {}
    for column, element in choices.items():
        d = next((i for i, c in enumerate(columns)
                  if c.upper() == str(column).upper()), None)
        if d is None:
            raise HarError("slice: no dimension %s; the header's are %s"
                           % (column, ", ".join(columns) or "none"))
        elements = header.sets[d].elements
        pos = None
        if elements is not None:
            pos = next((i for i, e in enumerate(elements)
                        if e.upper() == str(element).upper()), None)
        else:
            try:
                p = int(element)
            except (TypeError, ValueError):
                p = 0
            if 1 <= p <= header.shape[d]:
                pos = p - 1
        if pos is None:
            raise HarError("slice: %s has no element %s" % (columns[d],
                                                            element))
        fixed[d] = pos
    return fixed


def frame(header, matrix, choices):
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
        return _matrix(header, values, fixed, columns)
    free = [d for d in range(ndim) if d not in fixed]
    index = tuple(fixed.get(d, slice(None)) for d in range(ndim))
    kept = values[index] if ndim else values
    counts = [header.shape[d] for d in free]
    data = {}
    for k, d in enumerate(free):
        inner = int(np.prod(counts[:k], dtype=np.int64))
        outer = int(np.prod(counts[k + 1:], dtype=np.int64))
        data[columns[d]] = np.tile(np.repeat(_labels(header, d), inner),
                                   outer)
    for d in fixed:
        data[columns[d]] = np.repeat(_labels(header, d)[fixed[d]:fixed[d] + 1],
                                     int(np.prod(counts, dtype=np.int64)))
    ordered = {c: data[c] for c in columns if c in data}
    ordered["Value"] = np.asarray(kept).ravel(order="F")
    return pd.DataFrame(ordered)


def _matrix(header, values, fixed, columns):
    import pandas as pd  # pylint: disable=import-outside-toplevel
    ndim = len(header.shape)
    fixed = dict(fixed)
    free = [d for d in range(ndim) if d not in fixed]
    if len(free) > 2:
        wide = []
        for d in free:
            if header.shape[d] == 1:
                fixed[d] = 0
            else:
                wide.append(d)
        free = wide
    if len(free) > 2:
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
