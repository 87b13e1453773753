"""How files and headers show in a notebook (their _repr_html_)."""

import html

import numpy as np

# Cells shown of a header's values.
_CELLS = 10


def _table(head, rows):
    """An HTML table; every text is escaped."""
    out = ["<table>", "<thead><tr>"]
    out += ["<th>%s</th>" % html.escape(str(h)) for h in head]
    out.append("</tr></thead><tbody>")
    for row in rows:
        out.append("<tr>" + "".join("<td>%s</td>" % html.escape(str(c))
                                    for c in row) + "</tr>")
    out.append("</tbody></table>")
    return "".join(out)


def har_file(f):
    """The listing of f as a table."""
    rows = [(h.name, h.type, h.storage or "", h._shape_text,  # pylint: disable=protected-access
             h.long_name) for h in f]
    return ("<div><strong>%s</strong>: %d headers%s</div>"
            % (html.escape(str(f.path)), len(f),
               " (closed)" if f.closed else "")
            + _table(["Header", "Type", "Storage", "Shape", "Long name"],
                     rows))


def _label(header, d, pos):
    elements = header.sets[d].elements
    return elements[pos] if elements is not None else pos + 1


def header(h, values):
    """h's line, its sets and its first cells (values, None when they
    cannot be read)."""
    parts = ["<div><code>%s</code></div>" % html.escape(repr(h))]
    if h.type != "1C":
        sets = [(c, s.name or "", h.shape[d],
                 ", ".join(s.elements[:8]) + (" ..." if len(s.elements) > 8
                                              else "")
                 if s.elements is not None else "")
                for d, (c, s) in enumerate(zip(h._columns, h.sets))]  # pylint: disable=protected-access
        if sets:
            parts.append(_table(["Dimension", "Set", "Size", "Elements"],
                                sets))
    if values is None:
        return "".join(parts)
    flat = np.asarray(values).ravel(order="F")
    shown = min(len(flat), _CELLS)
    if h.type == "1C":
        rows = [(i + 1, flat[i]) for i in range(shown)]
        head = ["", "Value"]
    else:
        head = list(h._columns) + ["Value"]  # pylint: disable=protected-access
        rows = []
        for cell in range(shown):
            idx = np.unravel_index(cell, h.shape, order="F") if h.shape else ()
            rows.append([_label(h, d, int(p)) for d, p in enumerate(idx)] +
                        [flat[cell]])
    parts.append(_table(head, rows))
    if len(flat) > shown:
        parts.append("<div>... %d cells in all</div>" % len(flat))
    return "".join(parts)
