"""A straightforward Header Array reader in pure Python with numpy.

The yardstick of scripts/bench-python.sh: it reads the records of a file
(New Fujitsu markers, the V1 layouts the program writes) one after the
other with file.read and struct, and decodes each block of values with
numpy, as one would write such a reader without the project's libraries.
Only string ("1C"), integer ("2I") and single-precision real ("RE", "RL";
full and sparse) headers are read.

Usage: plain_reader.py FILE   prints the header count and the sum of all
real values.
"""

import struct
import sys

import numpy as np


class PlainReader:
    """Reads the headers of a file one after the other."""

    def __init__(self, path):
        """Open path for reading."""
        self._f = open(path, "rb")  # pylint: disable=consider-using-with

    def close(self):
        """Close the file."""
        self._f.close()

    def _record(self):
        head = self._f.read(4)
        if not head:
            return None
        (length,) = struct.unpack("<i", head)
        body = self._f.read(length)
        self._f.read(4)
        return body

    def _ints(self, body, count, at=4):
        return struct.unpack_from("<%di" % count, body, at)

    def _strings(self):
        strings = []
        while True:
            body = self._record()
            krec, _total, nhere = self._ints(body, 3)
            if nhere:
                width = (len(body) - 16) // nhere
                for k in range(nhere):
                    at = 16 + k * width
                    strings.append(body[at:at + width].decode("latin-1")
                                   .rstrip())
            if krec == 1:
                return strings

    def headers(self):
        """Yield (name, type, values) for every header, in file order."""
        while True:
            body = self._record()
            if body is None:
                return
            name = body.decode("latin-1").strip()
            desc = self._record()
            type_ = desc[4:6].decode()
            storage = desc[6:10].decode()
            nints = (len(desc) - 80) // 4
            ints = struct.unpack_from("<%di" % nints, desc, 80)
            if type_ == "1C":
                yield name, type_, np.array(self._strings())
            elif type_ == "2I":
                yield name, type_, self._int_matrix(ints[1], ints[2])
            elif type_ in ("RE", "RL"):
                if type_ == "RE":
                    self._skip_set_details()
                dims = ints[1:8]
                if storage == "FULL":
                    values = self._full(dims)
                else:
                    values = self._sparse(dims)
                yield name, type_, values
            else:
                raise ValueError("%s: type %s not read here" % (name, type_))

    def _int_matrix(self, rows, cols):
        out = np.zeros((rows, cols), dtype=np.int32, order="F")
        while True:
            body = self._record()
            krec, _, _, r1, r2, c1, c2 = self._ints(body, 7)
            block = np.frombuffer(body, "<i4", offset=32)
            out[r1 - 1:r2, c1 - 1:c2] = block.reshape(
                (r2 - r1 + 1, c2 - c1 + 1), order="F")
            if krec == 1:
                return out

    def _skip_set_details(self):
        body = self._record()
        (lists,) = self._ints(body, 1)
        for _ in range(lists):
            self._strings()

    def _full(self, dims):
        out = np.zeros(dims, dtype=np.float32, order="F")
        self._record()  # the dimension record
        while True:
            pointer = self._record()
            ranges = self._ints(pointer, 15)
            data = self._record()
            (krec,) = self._ints(data, 1)
            block = np.frombuffer(data, "<f4", offset=8)
            index = tuple(slice(ranges[1 + 2 * k] - 1, ranges[2 + 2 * k])
                          for k in range(7))
            out[index] = block.reshape(out[index].shape, order="F")
            if krec == 1:
                return out

    def _sparse(self, dims):
        flat = np.zeros(int(np.prod(dims)), dtype=np.float32)
        self._record()  # the start record
        while True:
            body = self._record()
            krec, _total, nhere = self._ints(body, 3)
            positions = np.frombuffer(body, "<i4", nhere, 16)
            values = np.frombuffer(body, "<f4", nhere, 16 + 4 * nhere)
            flat[positions - 1] = values
            if krec == 1:
                return flat.reshape(dims, order="F")


def main(argv):
    """Read every header of argv[1] and print a summary."""
    reader = PlainReader(argv[1])
    count = 0
    total = 0.0
    for _name, type_, values in reader.headers():
        count += 1
        if type_ in ("RE", "RL"):
            total += float(values.sum(dtype=np.float64))
    reader.close()
    print("%d headers, sum of reals %.6g" % (count, total))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
