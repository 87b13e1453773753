// Writing a Header Array file from Python: the headers are built in memory
// with the file-format library's builders and written by its writer, which
// writes under a temporary name and renames when complete, choosing sparse
// storage for a real header as the program does.  The Python half checks
// and converts what it is given; this half takes plain lists and arrays.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/write_options.h"
#include "env/env.h"
#include "harfile/build.h"
#include "harfile/harfile.h"
#include "harfile/reals.h"
#include "harfile/writehar.h"
#include "python/src/bindings.h"

namespace py = pybind11;

namespace scindor::python {
namespace {

// Written into the file's "XXCR" header.
constexpr char kProgName[] = "scindor Python module";

std::vector<std::string> TextList(const py::handle& list,
                                  const std::string& what) {
  std::vector<std::string> out;
  for (py::handle item : list) out.push_back(ToFileText(item, what));
  return out;
}

// A name longer than the file holds is refused, never cut.
void CheckLength(const std::string& text, std::size_t most,
                 const std::string& what) {
  if (text.size() > most) {
    throw HarRefused(what + " \"" + text + "\" has " +
                     std::to_string(text.size()) + " characters, at most " +
                     std::to_string(most));
  }
}

// The cell at offset (dimension 1 fastest) as "(AGR, 2)": element names
// where the dimension has them, positions from 1 otherwise.
std::string CellText(std::int64_t offset, const std::vector<SetSpec>& dims) {
  std::string text = "(";
  for (std::size_t d = 0; d < dims.size(); ++d) {
    const std::int64_t size = std::max<std::int64_t>(dims[d].Size(), 1);
    const std::int64_t at = offset % size;
    offset /= size;
    if (d > 0) text += ", ";
    text += dims[d].elements.empty()
                ? std::to_string(at + 1)
                : dims[d].elements[static_cast<std::size_t>(at)];
  }
  return text + ")";
}

// A file holds finite single-precision values only: a NaN or an infinity
// (a double beyond the single range, too) is refused, naming the first.
void CheckFinite(const float* v, std::int64_t count, const std::string& name,
                 const std::vector<SetSpec>& dims) {
  for (std::int64_t i = 0; i < count; ++i) {
    if (std::isfinite(v[i])) continue;
    throw HarRefused(
        "Header " + name + ": cell " + CellText(i, dims) + " holds " +
        (std::isnan(v[i]) ? std::string("NaN")
                          : std::string("an infinite value or one beyond "
                                        "single precision")) +
        ", which a Header Array file cannot hold");
  }
}

// A header from its description (see Write).
std::unique_ptr<THeadRecz> Build(const py::tuple& fields) {
  const std::string name = ToFileText(fields[0], "header name");
  std::string bare = name;
  std::erase(bare, ' ');
  CheckLength(bare, 4, "Header name");
  const std::string long_name =
      ToFileText(fields[1], "long name of header " + name);
  CheckLength(long_name, kLongNameLen, "Header " + name + ": long name");
  const std::string kind = fields[2].cast<std::string>();
  std::unique_ptr<THeadRecz> head;
  std::string msg;
  bool ok = false;
  if (kind == "s") {
    const std::vector<std::string> strings =
        TextList(fields[3], "strings of header " + name);
    const auto len = fields[5].cast<std::int32_t>();
    ok = MakeSetHeader(head, name, long_name, strings,
                       len > 0 ? len : LongestName(strings), msg);
  } else if (kind == "i") {
    auto values =
        fields[3].cast<py::array_t<std::int32_t, py::array::f_style>>();
    const auto rows =
        static_cast<std::int32_t>(values.ndim() > 0 ? values.shape(0) : 1);
    const auto cols =
        static_cast<std::int32_t>(values.ndim() > 1 ? values.shape(1) : 1);
    ok = MakeIntHeader(head, name, long_name, rows, cols, msg);
    if (ok) {
      const std::int32_t* v = values.data();
      for (std::int32_t c = 0; c < cols; ++c) {
        for (std::int32_t r = 0; r < rows; ++r) {
          head->IntMat->At(r, c) = v[r + static_cast<std::int64_t>(c) * rows];
        }
      }
    }
  } else {
    auto values = fields[3].cast<py::array_t<float, py::array::f_style>>();
    std::vector<SetSpec> dims;
    const py::list sets = fields[4];
    for (py::ssize_t d = 0; d < values.ndim(); ++d) {
      SetSpec s;
      s.size = static_cast<std::int32_t>(values.shape(d));
      if (d < static_cast<py::ssize_t>(sets.size())) {
        const py::tuple set = sets[static_cast<std::size_t>(d)];
        if (!set[0].is_none()) {
          s.name = ToFileText(set[0], "set name in header " + name);
          CheckLength(s.name, kSetNameLen, "Header " + name + ": set name");
        }
        if (!set[1].is_none()) {
          s.elements = TextList(set[1], "element names in header " + name);
          for (const std::string& e : s.elements) {
            CheckLength(e, kElementNameLen,
                        "Header " + name + ": element of set " + s.name);
          }
        }
      }
      dims.push_back(std::move(s));
    }
    CheckFinite(values.data(), values.size(), name, dims);
    ok = MakeRealHeader(head, name, long_name, dims, msg);
    if (ok && values.size() > 0) {
      std::memcpy(head->HeadMat.Data(), values.data(),
                  static_cast<std::size_t>(values.size()) * sizeof(float));
    }
  }
  if (!ok) throw HarError(msg);
  return head;
}

// Writes path from descriptions, each a tuple (name, long name, kind, values,
// sets, string length): kind "s" with a list of str, "i" with an int32
// array of at most two dimensions, "r" with a float32 array and for each
// dimension a pair (set name or None, element names or None).  threshold
// is the sparse threshold (None: the user's setting, as the program).
void Write(const std::string& path, const py::list& descriptions,
           const py::object& threshold, const py::object& history) {
  std::unique_ptr<THarFile> file;
  std::string msg;
  if (!NewHarFile(file, kProgName, CurrentEnv().NowText(), msg)) {
    throw HarError(msg);
  }
  for (py::handle item : descriptions) {
    std::unique_ptr<THeadRecz> head = Build(item.cast<py::tuple>());
    if (!AddHeaderNil(file.get(), head, msg)) throw HarError(msg);
  }
  if (!history.is_none()) {
    std::unique_ptr<THeadRecz> head;
    const std::vector<std::string> lines = TextList(history, "history");
    // History lines are always stored 60 characters long.
    if (!MakeSetHeader(head, "XXHS", "File History", lines, 60, msg)) {
      throw HarError(msg);
    }
    std::string ignored;
    FreeHead(file->HistoryHeader, ignored);
    file->HistoryHeader = std::move(head);
  }
  WriteOptions options = UserWriteOptions();
  if (!threshold.is_none()) options.sparse_threshold = threshold.cast<int>();
  std::string bad_header;
  bool ok = false;
  {
    py::gil_scoped_release release;
    ok = WriteHarFile(path, kProgName, CurrentEnv().NowText(), file.get(),
                      bad_header, msg, options);
  }
  if (!ok) throw HarError(msg);
}

}  // namespace

void BindWriting(py::module_& m) {
  m.def("write", &Write, py::arg("path"), py::arg("descriptions"),
        py::arg("threshold") = py::none(), py::arg("history") = py::none(),
        "Writes a Header Array file from header descriptions; use "
        "scindor.write.");
}

}  // namespace scindor::python
