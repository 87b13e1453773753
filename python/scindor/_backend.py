"""The xarray backend: ``xarray.open_dataset("base.har", engine="scindor")``.

Registered as the entry point "scindor" of the group "xarray.backends" by
the package's metadata, which ``cmake --install`` writes.  Opening reads
the headers' descriptions only; each header's values are read when first
used, and the file is closed with the Dataset.
"""

import os

import numpy as np
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.core import indexing

from scindor import _reading, _xarray


class HeaderArray(BackendArray):
    """The values of one header, read on first use and kept."""

    def __init__(self, header):
        """Stand for header's values without reading them."""
        self.header = header
        self.shape = header.shape
        self.dtype = header.dtype

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(
            key, self.shape, indexing.IndexingSupport.BASIC, self._index)

    def _index(self, key):
        return np.asarray(self.header.values[key])


class ScindorBackendEntrypoint(BackendEntrypoint):
    """Header Array files for xarray: the real headers as variables over
    their sets, the element names as coordinates."""

    description = "Header Array files, read with scindor"
    open_dataset_parameters = ("filename_or_obj", "drop_variables")

    def open_dataset(self, filename_or_obj, *,  # pylint: disable=arguments-differ
                     drop_variables=None):
        """The Dataset of the file's real headers, values read lazily."""
        f = _reading.open(filename_or_obj)
        try:
            dropped = {str(v).upper() for v in (drop_variables or ())}
            headers = [h for h in f if h.name.upper() not in dropped]
            data = _xarray.dataset(
                headers, lambda h, dims: indexing.LazilyIndexedArray(
                    HeaderArray(h)))
        except BaseException:
            f.close()
            raise
        data.set_close(f.close)
        return data

    def guess_can_open(self, filename_or_obj):
        """True for a path ending in .har."""
        try:
            return os.fspath(filename_or_obj).lower().endswith(".har")
        except TypeError:
            return False
