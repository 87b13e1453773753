"""How a header's dimensions are named and shown, as hartool shows them.

The rules are the file-format library's (harfile/labels.h), the ones that
name the dimensions of the headers of a file; here they serve headers made
in Python.
"""

from scindor import _scindor


def column_names(set_names):
    """Return the table column of each dimension.

    A dimension's column is its set name, ``Dim<d>`` where it names none,
    and a name met again gets ``_2``, ``_3``, ... after it.
    """
    return _scindor.column_names(list(set_names))


def shape_text(shape, set_names):
    """Return the shape of a numeric header as ``hartool list`` shows it.

    ``COM(12)*REG(3)`` when it names sets (a dimension without one shows
    its size alone), ``10x3`` when it names none, ``1`` for one value.
    """
    return _scindor.shape_text(list(shape), list(set_names))


def strings_text(count, length):
    """Return the shape of a string header: ``12 strings of 12``."""
    return _scindor.strings_text(count, length)


def list_line(name, type_, storage, shape, long_name, width):
    """Return one line of ``hartool list``, the shape column width wide."""
    return _scindor.list_line(name, type_, storage, shape, long_name, width)
