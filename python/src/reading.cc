// Reading a Header Array file from Python, lazily: opening describes the
// headers (their leading records only); the values of a header are read
// when asked for, one header at a time, with the GIL released, and handed
// out as a numpy array that owns them, in the memory they were decoded
// into: the reader decodes real values from its buffer straight into a
// block of the file's spare cache, which the array views (dimension 1
// fastest, numpy's Fortran order) and keeps alive, and an integer
// header's values are read in the array's order into the array itself.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "check/cells.h"
#include "env/env.h"
#include "harfile/describe.h"
#include "harfile/harfile.h"
#include "harfile/labels.h"
#include "harfile/reals.h"
#include "harfile/value_stream.h"
#include "newdim/memstat.h"
#include "newdim/newdim.h"
#include "python/src/bindings.h"

namespace py = pybind11;

namespace scindor::python {
namespace {

// One dimension of a numeric header: its set's name and element names
// (None where the header names none) and its column in a table.
struct DimDescription {
  py::object set = py::none();
  py::object elements = py::none();  // a tuple of str
  py::object column;
};

// A header as its leading records describe it.  A string header has no
// dimensions; its shape is its count of strings.
struct HeaderDescription {
  py::object name, long_name;
  py::object type;        // as stored
  py::object storage;     // "FULL", "SPSE" or "V3"
  py::object shape_text;  // as hartool lists it
  py::object shape;       // a tuple of sizes, dimension 1 first
  py::object dims;        // a tuple of DimDescription
  std::int32_t string_length = 0;
  std::string dtype;  // of the values: "float32", "float64", "int32", "str"
};

// An open file and the descriptions of all its headers.  Values are read
// under the lock, so that threads reading headers of one file take turns
// on its position.
class RawFile {
 public:
  RawFile(const std::string& path, Env& env) {
    std::string msg;
    bool ok = false;
    {
      py::gil_scoped_release release;
      ok = ReadHarDescriptions(path, har_, msg, env);
    }
    if (!ok) {
      // The reader's own words for a file that is not there.
      const std::string missing = ": does not exist";
      if (msg.size() >= missing.size() &&
          msg.compare(msg.size() - missing.size(), missing.size(), missing) ==
              0) {
        throw HarNotFound(msg);
      }
      throw HarError(msg);
    }
    har_.spares = spares_;
  }

  std::size_t size() const { return har_.headers.size(); }

  // What a header's leading records say (see HeaderDescription).
  HeaderDescription Describe(std::size_t index) const {
    const THeadRecz& h = Entry(index);
    HeaderDescription out;
    out.name = FileText(TrimRight(h.Header));
    out.long_name = FileText(h.LongName);
    out.type = FileText(h.OrgHeadType);
    out.storage = FileText(h.IsV3 ? "V3" : h.StorageMethod);
    out.shape_text = FileText(ShapeText(h));
    py::list shape, dims;
    if (h.HeadType == "1C") {
      shape.append(h.NStrings);
      out.string_length = h.LenString;
      out.dtype = "str";
    } else {
      for (const DimInfo& d : HeaderDims(h)) {
        shape.append(d.size);
        DimDescription dim;
        if (d.elements) {
          py::list names;
          for (std::int32_t p = 1; p <= d.size; ++p) {
            names.append(FileText((*d.elements)[p]));
          }
          dim.elements = py::tuple(names);
        }
        if (!d.set.empty()) dim.set = FileText(d.set);
        dim.column = FileText(d.column);
        dims.append(std::move(dim));
      }
      out.dtype = IsIntegerType(&h) ? "int32"
                  : HoldsDoubles(h) ? "float64"
                                    : "float32";
    }
    out.shape = py::tuple(shape);
    out.dims = py::tuple(dims);
    return out;
  }

  // The values of the header at index (see the module's documentation).
  // An integer header's are read in the array's order straight into the
  // array handed out (Integers); the others as the file's reader loads a
  // whole header, which decodes real values straight from its buffer into
  // their block (ValuesWhole).
  py::object Values(std::size_t index) {
    if (Entry(index).HeadType == "2I") return Integers(index);
    return ValuesWhole(index);
  }

  // The values of the header at index as the file's reader loads a whole
  // header (LoadHeaderValues): the plain way, which Values is tested
  // against.  Real values are made in a block of the file's spare cache,
  // which keeps it from one header to the next (a walk through the file,
  // one header's values at a time, so maps its pages in once), and the
  // array owns the loaded header, and so the block, until it goes.
  py::object ValuesWhole(std::size_t index) {
    const THeadRecz& described = Entry(index);
    std::unique_ptr<THeadRecz> loaded;
    std::string msg;
    bool ok = false;
    {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) {
        msg = "File " + har_.file_name + " is closed";
      } else {
        ok = LoadHeaderValues(har_, index, loaded, msg, ValueUse::kKeepDoubles);
      }
    }
    if (!ok) throw HarError(msg);
    if (described.HeadType == "1C") return Strings(*loaded);
    return Numbers(described, std::move(loaded));
  }

  // A "2I" header's values, read through HeaderValueStream into an array
  // numpy allocates once the header's records are checked (a damaged size
  // is refused by the reader, not met by an allocation).  Where the stream
  // fails the whole-header reader reads the header again, so that a
  // damaged header fails in that reader's words, as hartool reports it.
  py::object Integers(std::size_t index) {
    const THeadRecz& described = Entry(index);
    const std::vector<DimInfo> dims = HeaderDims(described);
    const std::int64_t cells = CellCount(dims);
    HeaderValueStream stream;
    std::string msg;
    bool ok = false;
    {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(mu_);
      ok = !closed_ && stream.Open(har_, index, msg);
    }
    if (!ok || !stream.integers() || stream.size() != cells) {
      return ValuesWhole(index);
    }
    std::vector<py::ssize_t> shape;
    for (const DimInfo& d : dims) shape.push_back(std::max(d.size, 0));
    py::array_t<std::int32_t, py::array::f_style> out(shape);
    const std::span<std::int32_t> cells_out(out.mutable_data(),
                                            static_cast<std::size_t>(cells));
    {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(mu_);
      ok = !closed_ && stream.Read(cells_out, msg);
    }
    if (!ok) return ValuesWhole(index);
    return out;
  }

  void Close() {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    closed_ = true;
    har_.file.f.reset();
    spares_->Free();
  }

  bool closed() const { return closed_; }
  const std::string& path() const { return har_.file_name; }

 private:
  const THeadRecz& Entry(std::size_t index) const {
    if (index >= har_.headers.size()) throw py::index_error("no such header");
    return *har_.headers[index].head;
  }

  static py::object Strings(const THeadRecz& loaded) {
    py::list list;
    if (loaded.Strings) {
      for (std::size_t i = 1; i < loaded.Strings->size(); ++i) {
        list.append(FileText(TrimRight((*loaded.Strings)[i])));
      }
    }
    py::module_ np = py::module_::import("numpy");
    return np.attr("array")(list, py::arg("dtype") = "U");
  }

  // A real header as a view of its slab, owned by the array; an integer
  // header copied into Fortran order (its matrix is held row by row).
  static py::object Numbers(const THeadRecz& described,
                            std::unique_ptr<THeadRecz> loaded) {
    const std::vector<DimInfo> dims = HeaderDims(described);
    const std::int64_t cells = CellCount(dims);
    std::vector<py::ssize_t> shape;
    for (const DimInfo& d : dims) shape.push_back(std::max(d.size, 0));
    const std::string name = TrimRight(described.Header);
    auto mismatch = [&](std::int64_t held) {
      return HarError("Header " + name + ": " + std::to_string(held) +
                      " values held for " + std::to_string(cells) + " cells");
    };
    if (loaded->IntMat || IsIntegerType(&described)) {
      const std::int64_t held =
          loaded->IntMat
              ? static_cast<std::int64_t>(loaded->IntMat->data.size())
              : 0;
      if (held != cells) throw mismatch(held);
      py::array_t<std::int32_t, py::array::f_style> out(shape);
      std::int32_t* dst = out.mutable_data();
      const std::int32_t* src =
          loaded->IntMat ? loaded->IntMat->data.data() : nullptr;
      std::vector<std::int32_t> pos(dims.size(), 0);
      for (std::int64_t cell = 0; cell < cells; ++cell) {
        std::int64_t at = 0;
        for (std::size_t d = 0; d < dims.size(); ++d) {
          at += pos[d] * dims[d].stride;
        }
        dst[cell] = src[at];
        for (std::size_t d = 0; d < dims.size(); ++d) {
          if (++pos[d] < dims[d].size) break;
          pos[d] = 0;
        }
      }
      return out;
    }
    TMat7Rec& mat = loaded->HeadMat;
    const std::int64_t held = mat.NumElements();
    if (held != cells) throw mismatch(held);
    const bool doubles = mat.Kind == ElemKind::Double;
    void* data = doubles ? static_cast<void*>(mat.DataDbl())
                         : static_cast<void*>(mat.Data());
    const py::ssize_t item = doubles ? 8 : 4;
    std::vector<py::ssize_t> strides;
    py::ssize_t stride = item;
    for (py::ssize_t s : shape) {
      strides.push_back(stride);
      stride *= std::max<py::ssize_t>(s, 1);
    }
    // The array owns the loaded header, and with it the slab.
    THeadRecz* owner = loaded.release();
    py::capsule keep(owner, [](void* p) {
      std::unique_ptr<THeadRecz> h(static_cast<THeadRecz*>(p));
      ReleaseHeaderValues(h);
    });
    if (PyCapsule_SetName(keep.ptr(), kLoadedCapsule) != 0) {
      throw py::error_already_set();
    }
    if (data == nullptr) {
      // An empty array: nothing to view.
      py::dtype dt = doubles ? py::dtype::of<double>() : py::dtype::of<float>();
      return py::array(dt, shape, strides);
    }
    if (doubles) {
      return py::array_t<double>(shape, strides, static_cast<double*>(data),
                                 keep);
    }
    return py::array_t<float>(shape, strides, static_cast<float*>(data), keep);
  }

  HarDescriptions har_;
  // The blocks this file's values are made in; freed with the file.
  std::shared_ptr<SpareBlocks> spares_ = std::make_shared<SpareBlocks>();
  std::mutex mu_;
  bool closed_ = false;
};

// The set names given from Python as a header's own: None for no set.
std::vector<std::string> SetNames(const std::vector<py::object>& set_names) {
  std::vector<std::string> sets;
  for (const py::object& s : set_names) {
    sets.push_back(s.is_none() ? std::string() : ToFileText(s, "set name"));
  }
  return sets;
}

}  // namespace

void BindReading(py::module_& m, Env& env) {
  // The rules by which headers are named and shown, for headers made in
  // Python: the same functions describe the headers of a file.
  m.def(
      "column_names",
      [](const std::vector<py::object>& set_names) {
        py::list out;
        for (const std::string& c : ColumnNames(SetNames(set_names))) {
          out.append(FileText(c));
        }
        return out;
      },
      py::arg("set_names"),
      "The table column of each dimension, from its set name (or None).");
  m.def(
      "shape_text",
      [](const std::vector<std::int32_t>& sizes,
         const std::vector<py::object>& set_names) {
        return FileText(ShapeText(sizes, SetNames(set_names)));
      },
      py::arg("sizes"), py::arg("set_names"),
      "The shape of a numeric header as a listing shows it.");
  m.def(
      "strings_text",
      [](std::int32_t count, std::int32_t length) {
        return FileText(StringsText(count, length));
      },
      py::arg("count"), py::arg("length"),
      "The shape of a string header as a listing shows it.");
  m.def(
      "list_line",
      // Any text: a header made in Python may hold characters no file can.
      [](const std::u32string& name, const std::u32string& type,
         const std::u32string& storage, const std::u32string& shape,
         const std::u32string& long_name, std::size_t width) {
        return ListLine(name, type, storage, shape, long_name, width);
      },
      py::arg("name"), py::arg("type"), py::arg("storage"), py::arg("shape"),
      py::arg("long_name"), py::arg("width"),
      "One line of a header listing, the shape column width wide.");
  py::class_<MatrixLayout>(
      m, "MatrixLayout",
      "Which dimensions of a header make a table of two (matrix_layout).")
      .def_property_readonly(
          "fixed",
          [](const MatrixLayout& l) {
            py::dict out;
            for (std::size_t d = 0; d < l.fixed.size(); ++d) {
              if (l.fixed[d] != 0) out[py::int_(d)] = l.fixed[d] - 1;
            }
            return out;
          },
          "The 0-based position of each fixed dimension, by dimension.")
      .def_property_readonly(
          "free",
          [](const MatrixLayout& l) { return py::tuple(py::cast(l.free)); },
          "The dimensions left free: the one down first, then across.")
      .def_property_readonly("fits", &MatrixLayout::Fits,
                             "True when at most two dimensions are free.");
  m.def(
      "matrix_layout",
      [](const std::vector<std::int32_t>& sizes,
         const std::map<std::size_t, std::int32_t>& fixed) {
        std::vector<std::int32_t> chosen(sizes.size(), 0);
        for (const auto& [d, pos] : fixed) {
          if (d < chosen.size()) chosen[d] = pos + 1;
        }
        return LayOutMatrix(sizes, std::move(chosen));
      },
      py::arg("sizes"), py::arg("fixed"),
      "The table layout of dimensions of sizes, with fixed ({dimension: "
      "0-based position}) chosen, as hartool show --matrix lays it out.");
  m.def(
      "slice_positions",
      [](const std::vector<py::object>& columns,
         const std::vector<std::int32_t>& sizes,
         const std::vector<py::object>& elements, const py::list& choices) {
        std::vector<DimInfo> dims(columns.size());
        for (std::size_t d = 0; d < dims.size(); ++d) {
          dims[d].column = ToFileText(columns[d], "column");
          dims[d].size = d < sizes.size() ? sizes[d] : 0;
          if (d < elements.size() && !elements[d].is_none()) {
            auto names = std::make_shared<StringVec>(1);
            for (py::handle e : elements[d]) {
              names->push_back(ToFileText(e, "element name"));
            }
            dims[d].elements = std::move(names);
          }
        }
        std::vector<std::int32_t> fixed(dims.size(), 0);
        std::string msg;
        for (py::handle choice : choices) {
          const auto pair = py::reinterpret_borrow<py::tuple>(choice);
          const std::string set = std::string(py::str(pair[0]));
          const std::string element = std::string(py::str(pair[1]));
          if (!FixSlice(set, element, dims, fixed, "slice", msg)) {
            throw HarError(msg);
          }
        }
        py::dict out;
        for (std::size_t d = 0; d < fixed.size(); ++d) {
          if (fixed[d] != 0) out[py::int_(d)] = fixed[d] - 1;
        }
        return out;
      },
      py::arg("columns"), py::arg("sizes"), py::arg("elements"),
      py::arg("choices"),
      "The 0-based position each (column, element) choice fixes, by "
      "dimension, as hartool show --slice chooses it.");
  m.def(
      "is_standard_header",
      [](const py::object& name) {
        return IsStandardHeaderName(
            NormaliseHeaderName(ToFileText(name, "header name")));
      },
      py::arg("name"),
      "True for the headers a file's writer makes itself (XXCD, XXCR, "
      "XXCP, XXHS) and XXFF, which it never writes.");
  py::class_<DimDescription>(m, "DimDescription",
                             "One dimension of a header, as described.")
      .def_readonly("set", &DimDescription::set)
      .def_readonly("elements", &DimDescription::elements)
      .def_readonly("column", &DimDescription::column);
  py::class_<HeaderDescription>(m, "HeaderDescription",
                                "A header as its leading records describe "
                                "it, without its values.")
      .def_readonly("name", &HeaderDescription::name)
      .def_readonly("long_name", &HeaderDescription::long_name)
      .def_readonly("type", &HeaderDescription::type)
      .def_readonly("storage", &HeaderDescription::storage)
      .def_readonly("shape_text", &HeaderDescription::shape_text)
      .def_readonly("shape", &HeaderDescription::shape)
      .def_readonly("dims", &HeaderDescription::dims)
      .def_readonly("string_length", &HeaderDescription::string_length)
      .def_readonly("dtype", &HeaderDescription::dtype);
  py::class_<RawFile>(m, "RawFile",
                      "A Header Array file open for reading, its headers "
                      "described; use scindor.open.")
      .def(py::init([e = &env](const std::string& path) {
             return std::make_unique<RawFile>(path, *e);
           }),
           py::arg("path"))
      .def("__len__", &RawFile::size)
      .def("describe", &RawFile::Describe, py::arg("index"),
           "The description of the header at index.")
      .def("values", &RawFile::Values, py::arg("index"),
           "The values of the header at index, read now.")
      .def("values_whole", &RawFile::ValuesWhole, py::arg("index"),
           "The values of the header at index read whole by the file's "
           "reader, as values is tested against.")
      .def("close", &RawFile::Close, "Closes the file.")
      .def_property_readonly("closed", &RawFile::closed)
      .def_property_readonly("path", &RawFile::path);
}

}  // namespace scindor::python
