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
