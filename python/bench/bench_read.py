"""Times reading every header's values of a Header Array file, with the
module or with the plain reader, in this process; the figures of
scripts/bench-python.sh.

Usage: bench_read.py module|plain|write FILE [OUT]
Prints one line: seconds to read (open included), processor seconds (user
and system) to read, peak resident memory in KB, bytes of the largest
header's values, and the number of headers.  write copies FILE to OUT
with scindor.write, header by header, and gives the same figures.
"""

import os
import resource
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import numpy as np  # noqa: E402  pylint: disable=wrong-import-position


def read_module(path):
    """Every header's values through scindor; each is dropped before the
    next is read, as a walk through a large file would."""
    import scindor  # pylint: disable=import-outside-toplevel
    largest = count = 0
    with scindor.open(path) as f:
        for header in f:
            values = header.values
            largest = max(largest, values.nbytes)
            count += 1
            del values, header
    return largest, count


def read_plain(path):
    """Every header's values through the pure-Python reader."""
    from plain_reader import PlainReader  # pylint: disable=import-outside-toplevel
    largest = count = 0
    reader = PlainReader(path)
    for _name, _type, values in reader.headers():
        largest = max(largest, np.asarray(values).nbytes)
        count += 1
        del values
    reader.close()
    return largest, count


def write_module(path, out):
    """The file copied to out by scindor.write, from a generator that reads
    each header as it is asked for."""
    import scindor  # pylint: disable=import-outside-toplevel
    sizes = []
    with scindor.open(path) as f:
        def headers():
            for header in f:
                sizes.append(header.values.nbytes)
                yield header
        scindor.write(out, headers())
    return max(sizes, default=0), len(sizes)


def main(argv):
    """Run the reader argv[1] on the file argv[2]."""
    if argv[1] == "write":
        def read(path):
            return write_module(path, argv[3])
    else:
        read = {"module": read_module, "plain": read_plain}[argv[1]]
    start = time.perf_counter()
    cpu = time.process_time()
    largest, count = read(argv[2])
    cpu = time.process_time() - cpu
    seconds = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print("%.3f %.3f %d %d %d" % (seconds, cpu, peak, largest, count))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
