"""Headers as xarray DataArrays and files as Datasets, and back.

xarray is optional: it is imported only here, when first used.
"""

import re

import numpy as np

from scindor._scindor import HarError, HarValueError

# A dimension met again in one header: REG, REG_2, REG_3, ...
_REPEAT = re.compile(r"^(?P<set>.+)_(?P<n>[0-9]+)$")
# A dimension that names no set.
_NO_SET = re.compile(r"^Dim[0-9]+$")


def xarray():
    """The xarray module, or HarError saying how to have it."""
    try:
        import xarray as xr  # pylint: disable=import-outside-toplevel
    except ImportError as e:
        raise HarError("xarray is needed for this and is not installed "
                       "(Debian: apt-get install python3-xarray; or pip "
                       "install xarray)") from e
    return xr


def attrs(header):
    """The attributes a header's DataArray carries."""
    return {"header": header.name, "long_name": header.long_name,
            "type": header.type, "storage": header.storage or ""}


def coords(header, dims):
    """The element names of each dimension that has them, by dimension."""
    out = {}
    for dim, s in zip(dims, header.sets):
        if s.elements is not None:
            out[dim] = np.array(s.elements)
    return out


def data_array(header, values=None):
    """Header as a DataArray over values (its own, not copied)."""
    xr = xarray()
    if values is None:
        values = header.values
    if header.type == "1C":
        dims = [header.name]
        return xr.DataArray(values, dims=dims, name=header.name,
                            attrs=attrs(header))
    dims = list(header._columns)  # pylint: disable=protected-access
    return xr.DataArray(values, dims=dims, coords=coords(header, dims),
                        name=header.name, attrs=attrs(header))


def dataset_dims(header):
    """The dimensions of header in a Dataset of a whole file.

    As in DataArrays, except that a dimension without a set is the
    header's own (PROD_Dim1): unnamed dimensions of two headers need not
    agree in size.
    """
    columns = header._columns  # pylint: disable=protected-access
    return [("%s_%s" % (header.name, c)) if header.sets[d].name is None
            else c for d, c in enumerate(columns)]


def dataset(headers, variable):
    """A Dataset of the real headers among headers.

    variable(header, dims) gives the DataArray's data for header.  A set
    met in two headers with other element names is refused: a Dataset
    holds one coordinate per dimension.  String headers named as a set
    the arrays use, and holding its elements, give that coordinate its
    long name.
    """
    xr = xarray()
    variables = {}
    coordinates = {}
    where = {}
    strings = []
    for h in headers:
        if h.type == "1C":
            strings.append(h)
            continue
        if h.dtype.kind != "f" or h.name in variables:
            continue
        dims = dataset_dims(h)
        for dim, s in zip(dims, h.sets):
            if s.elements is None:
                continue
            if dim in coordinates and tuple(coordinates[dim]) != s.elements:
                raise HarError(
                    "Headers %s and %s hold set %s with other elements: a "
                    "Dataset has one coordinate for it"
                    % (where[dim], h.name, dim))
            coordinates.setdefault(dim, np.array(s.elements))
            where.setdefault(dim, h.name)
        variables[h.name] = xr.Variable(dims, variable(h, dims), attrs(h))
    coordinate_vars = {d: xr.Variable(d, e) for d, e in coordinates.items()}
    for h in strings:
        name = h.name.upper()
        dim = next((d for d in coordinates if d.upper() == name), None)
        if dim is not None and tuple(h.values) == tuple(coordinates[dim]):
            coordinate_vars[dim].attrs["long_name"] = h.long_name
    return xr.Dataset(variables, coords=coordinate_vars)


def _set_names(dims):
    """The set of each dimension: REG_2 folded back to REG when REG is an
    earlier dimension, None for DimN and for a dimension named only
    <header>_DimN."""
    out = []
    for d, dim in enumerate(dims):
        dim = str(dim)
        repeat = _REPEAT.match(dim)
        if repeat and repeat.group("set") in dims[:d]:
            out.append(repeat.group("set"))
        elif _NO_SET.match(dim) or re.match(r"^.{1,4}_Dim[0-9]+$", dim):
            out.append(None)
        else:
            out.append(dim)
    return out


def header_from_data_array(array, header_class, name=None):
    """A Header to be written from a DataArray.

    Its dims give the sets (REG_2 folded back to REG; Dim1 names none), its
    coordinates the element names, its name (or attrs["header"]) the
    header's name and attrs["long_name"] the long name.
    """
    name = name or array.attrs.get("header") or array.name
    if name is None:
        raise HarValueError("a DataArray written as a header needs a name")
    dims = [str(d) for d in array.dims]
    sets = []
    for dim, set_name in zip(dims, _set_names(dims)):
        elements = None
        if dim in array.coords and array.coords[dim].ndim == 1:
            elements = [str(e) for e in array.coords[dim].values]
        if set_name is None and elements is not None:
            set_name = dim
        sets.append((set_name, elements) if set_name is not None else None)
    values = np.asarray(array.values)
    if values.dtype.kind in "US" or values.dtype.kind == "O":
        return header_class(name, values,
                            long_name=array.attrs.get("long_name", ""))
    return header_class(name, values, sets=sets,
                        long_name=array.attrs.get("long_name", ""))


def headers_from_dataset(data, header_class):
    """Headers to be written from a Dataset, one at a time: the
    coordinates that are dimensions and fit a header's name (at most four
    characters) as string headers first, then every data variable."""
    for dim in data.dims:
        dim = str(dim)
        if dim in data.coords and len(dim) <= 4 and dim not in data.data_vars:
            coord = data.coords[dim]
            yield header_class(dim, [str(e) for e in coord.values],
                               long_name=coord.attrs.get("long_name", ""))
    for name in data.data_vars:
        yield header_from_data_array(data[name], header_class, str(name))


def is_data_array(obj):
    """True for an xarray DataArray (xarray imported only if it is)."""
    return type(obj).__module__.startswith("xarray") and hasattr(obj, "dims") \
        and hasattr(obj, "values") and not hasattr(obj, "data_vars")


def is_dataset(obj):
    """True for an xarray Dataset."""
    return type(obj).__module__.startswith("xarray") and hasattr(
        obj, "data_vars")
