"""How a header's dimensions are named and shown, as hartool shows them."""


def column_names(set_names):
    """Return the table column of each dimension.

    A dimension's column is its set name, ``Dim<d>`` where it names none,
    and a name met again gets ``_2``, ``_3``, ... after it.
    """
    seen = {}
    columns = []
    for d, name in enumerate(set_names, start=1):
        base = name if name else "Dim%d" % d
        seen[base] = seen.get(base, 0) + 1
        count = seen[base]
        columns.append(base if count == 1 else "%s_%d" % (base, count))
    return columns


def shape_text(shape, set_names):
    """Return the shape of a numeric header as ``hartool list`` shows it.

    ``COM(12)*REG(3)`` when it names sets (a dimension without one shows
    its size alone), ``10x3`` when it names none, ``1`` for one value.
    """
    if not shape:
        return "1"
    named = any(set_names)
    parts = []
    for size, name in zip(shape, set_names):
        if named and name:
            parts.append("%s(%d)" % (name, size))
        else:
            parts.append(str(size))
    return ("*" if named else "x").join(parts)


def strings_text(count, length):
    """Return the shape of a string header: ``12 strings of 12``."""
    return "%d %s of %d" % (count, "string" if count == 1 else "strings",
                            length)


def list_line(name, type_, storage, shape, long_name, width):
    """Return one line of ``hartool list``, the shape column width wide."""
    line = "  ".join([name.ljust(4), type_.ljust(2), storage.ljust(4),
                      shape.ljust(width), long_name])
    return line.rstrip(" ")
