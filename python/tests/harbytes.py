"""Header Array files as bytes, for tests that make layouts the module's
writer does not write and damage files on purpose (New Fujitsu markers:
each record is its length, its bytes, its length again)."""

import struct


def record(payload):
    """One record around payload."""
    return struct.pack("<i", len(payload)) + payload + struct.pack(
        "<i", len(payload))


def records(data):
    """(offset, payload) of every record of data."""
    out = []
    at = 0
    while at + 4 <= len(data):
        (length,) = struct.unpack_from("<i", data, at)
        out.append((at, data[at + 4:at + 4 + length]))
        at += length + 8
    return out


def double_header(name, values):
    """A "DL" header in full storage holding values (1 dimension) as
    doubles, in one block."""
    n = len(values)
    dims = [n, 1, 1, 1, 1, 1, 1]
    desc = (b"    DLFULL" + b"doubles".ljust(70) +
            struct.pack("<8i", 7, *dims))
    out = record(name.encode().ljust(4)) + record(desc)
    out += record(b"    " + struct.pack("<9i", 3, 7, *dims))
    ranges = [1, n] + [1, 1] * 6
    out += record(b"    " + struct.pack("<15i", 2, *ranges))
    out += record(b"    " + struct.pack("<i", 1) +
                  struct.pack("<%dd" % n, *values))
    return out


def real_matrix_header(name, rows):
    """A "2R" header: a matrix of singles (a list of rows) in one block."""
    dim1, dim2 = len(rows), len(rows[0])
    desc = (b"    2RFULL" + b"real matrix".ljust(70) +
            struct.pack("<3i", 2, dim1, dim2))
    values = [rows[r][c] for c in range(dim2) for r in range(dim1)]
    block = (b"    " + struct.pack("<7i", 1, dim1, dim2, 1, dim1, 1, dim2) +
             struct.pack("<%df" % len(values), *values))
    return record(name.encode().ljust(4)) + record(desc) + record(block)


def sparse_out_of_order(data, name):
    """data with the entries of each sparse data record of header name in
    reverse order (positions descending), as another program may write
    them; the cells they give are the same."""
    recs = records(data)
    first = next(i for i, (_, p) in enumerate(recs)
                 if p == name.encode().ljust(4))
    out = bytearray(data)
    reversed_any = False
    for at, payload in recs[first + 1:]:
        if len(payload) == 4 and payload != b"    ":
            break  # the next header's name
        if len(payload) < 16:
            continue
        _krec, _total, nhere = struct.unpack_from("<3i", payload, 4)
        if nhere < 2 or len(payload) != 16 + 8 * nhere:
            continue
        positions = struct.unpack_from("<%di" % nhere, payload, 16)
        values = struct.unpack_from("<%df" % nhere, payload, 16 + 4 * nhere)
        struct.pack_into("<%di" % nhere, out, at + 4 + 16, *positions[::-1])
        struct.pack_into("<%df" % nhere, out, at + 4 + 16 + 4 * nhere,
                         *values[::-1])
        reversed_any = True
    assert reversed_any, "no sparse data record in header " + name
    return bytes(out)
