"""Times reading every header's values of a Header Array file, with the
module or with the plain reader, in this process; the figures of
scripts/bench-python.sh.

Usage: bench_read.py module|plain FILE
Prints one line: seconds to read (open included), processor seconds (user
and system) to read, peak resident memory in KB, bytes of the largest
header's values, and the number of headers.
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


def main(argv):
    """Run the reader argv[1] on the file argv[2]."""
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
