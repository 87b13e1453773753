// Writing a Header Array file from Python, one header at a time: each is
// built in memory with the file-format library's builders, refused if the
// file cannot hold it, and written by the library's header writer (which
// chooses sparse storage as the program does) before the next is taken.
// The file is written under a temporary name and renamed when complete.
// The Python half converts what it is given; this half takes plain lists
// and arrays.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/write_options.h"
#include "env/env.h"
#include "harfile/build.h"
#include "harfile/discover.h"
#include "harfile/harfile.h"
#include "harfile/labels.h"
#include "harfile/reals.h"
#include "harfile/redetails.h"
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

// True when h is named name and long_name and its dimensions are dims.
bool SameAs(const THeadRecz& h, const std::string& name,
            const std::string& long_name, const std::vector<SetSpec>& dims) {
  if (TrimRight(h.Header) != TrimRight(name) || h.LongName != long_name) {
    return false;
  }
  const std::vector<DimInfo> have = HeaderDims(h);
  if (have.size() != dims.size()) return false;
  for (std::size_t d = 0; d < dims.size(); ++d) {
    const DimInfo& a = have[d];
    const SetSpec& b = dims[d];
    if (a.set != b.name || a.size != b.Size()) return false;
    if (!a.elements != b.elements.empty()) return false;
    for (std::size_t p = 0; p < b.elements.size(); ++p) {
      if ((*a.elements)[p + 1] != b.elements[p]) return false;
    }
  }
  return true;
}

// The header that values (a real header's, borrowed from its description)
// were read into, when nothing but the description holds them and they are
// all of that header's singles, in its order: it can then be written as it
// is, without a copy.
THeadRecz* LoadedAlone(PyObject* values) {
  if (!py::isinstance<py::array>(values) || Py_REFCNT(values) != 1) {
    return nullptr;
  }
  const auto array = py::reinterpret_borrow<py::array>(values);
  PyObject* base = py::detail::array_proxy(values)->base;
  // Held by the array alone (a view of it would hold it too).
  if (base == nullptr || !PyCapsule_IsValid(base, kLoadedCapsule) ||
      Py_REFCNT(base) != 1) {
    return nullptr;
  }
  auto* loaded =
      static_cast<THeadRecz*>(PyCapsule_GetPointer(base, kLoadedCapsule));
  const TMat7Rec& mat = loaded->HeadMat;
  if (mat.Kind != ElemKind::Real || mat.Data() == nullptr ||
      mat.Data() != array.data() || mat.NumElements() != array.size() ||
      loaded->HeadType != "RE" || (array.flags() & py::array::f_style) == 0) {
    return nullptr;
  }
  return loaded;
}

// One set of a header to write, as the Python half gives it: its name and
// its element names, each None where the header has none.
struct SetToWrite {
  py::object name = py::none();
  py::object elements = py::none();  // a list of str
};

// A header to write, as the Python half gives it (scindor._writing).
struct HeaderToWrite {
  py::object name;
  py::object long_name;
  std::string kind;  // "s" strings, "i" integers, "r" reals
  // A list of str for strings; a Fortran-ordered array of int32 or float32.
  py::object values;
  py::list sets;                   // of SetToWrite, dimension 1 first
  std::int32_t string_length = 0;  // of strings; 0: their longest
};

// A header from its description (see Writer::Add).  Where the values of a
// real header are a loaded header's that nothing else holds (LoadedAlone),
// and the description names it and its sets as that header does, *loaded is
// that header and nothing is built: it is written as it is.  Every check is
// made either way.
std::unique_ptr<THeadRecz> Build(const HeaderToWrite& h, THeadRecz** loaded,
                                 Env& env) {
  *loaded = nullptr;
  const std::string name = ToFileText(h.name, "header name");
  std::string bare = name;
  std::erase(bare, ' ');
  CheckLength(bare, 4, "Header name");
  const std::string long_name =
      ToFileText(h.long_name, "long name of header " + name);
  CheckLength(long_name, kLongNameLen, "Header " + name + ": long name");
  const std::string& kind = h.kind;
  std::unique_ptr<THeadRecz> head;
  std::string msg;
  bool ok = false;
  if (kind == "s") {
    const std::vector<std::string> strings =
        TextList(h.values, "strings of header " + name);
    const std::int32_t len = h.string_length;
    ok = MakeSetHeader(head, name, long_name, strings,
                       len > 0 ? len : LongestName(strings), msg);
  } else if (kind == "i") {
    auto values =
        h.values.cast<py::array_t<std::int32_t, py::array::f_style>>();
    const auto rows =
        static_cast<std::int32_t>(values.ndim() > 0 ? values.shape(0) : 1);
    const auto cols =
        static_cast<std::int32_t>(values.ndim() > 1 ? values.shape(1) : 1);
    ok = MakeIntHeader(env, head, name, long_name, rows, cols, msg);
    if (ok) {
      const std::int32_t* v = values.data();
      for (std::int32_t c = 0; c < cols; ++c) {
        for (std::int32_t r = 0; r < rows; ++r) {
          head->IntMat->At(r, c) = v[r + static_cast<std::int64_t>(c) * rows];
        }
      }
    }
  } else {
    THeadRecz* alone = LoadedAlone(h.values.ptr());
    auto values = h.values.cast<py::array_t<float, py::array::f_style>>();
    std::vector<SetSpec> dims;
    const py::list& sets = h.sets;
    for (py::ssize_t d = 0; d < values.ndim(); ++d) {
      SetSpec s;
      s.size = static_cast<std::int32_t>(values.shape(d));
      if (d < static_cast<py::ssize_t>(sets.size())) {
        const auto& set =
            sets[static_cast<std::size_t>(d)].cast<const SetToWrite&>();
        if (!set.name.is_none()) {
          s.name = ToFileText(set.name, "set name in header " + name);
          CheckLength(s.name, kSetNameLen, "Header " + name + ": set name");
        }
        if (!set.elements.is_none()) {
          s.elements =
              TextList(set.elements, "element names in header " + name);
          for (const std::string& e : s.elements) {
            CheckLength(e, kElementNameLen,
                        "Header " + name + ": element of set " + s.name);
          }
        }
      }
      dims.push_back(std::move(s));
    }
    CheckFinite(values.data(), values.size(), name, dims);
    if (alone && SameAs(*alone, name, long_name, dims)) {
      *loaded = alone;
      return nullptr;
    }
    ok = MakeRealHeader(env, head, name, long_name, dims, msg);
    if (ok && values.size() > 0) {
      std::memcpy(head->HeadMat.Data(), values.data(),
                  static_cast<std::size_t>(values.size()) * sizeof(float));
    }
  }
  if (!ok) throw HarError(msg);
  return head;
}

// A Header Array file being written header by header: each header is
// built, written and let go before the next is given, so that a file of any
// size is written holding one header at a time.  The file is written under
// a temporary name beside path (as the program's writer writes) and renamed
// over path by Finish; a writer that is not finished removes it.  The
// standard headers come first, made anew; the others follow in the order
// given, a history (XXHS) where it is given.
class Writer {
 public:
  // threshold is the sparse threshold (None: the user's setting).
  Writer(const std::string& path, const py::object& threshold, Env& env)
      : path_(path), env_(env) {
    options_ = UserWriteOptions(env_);
    if (!threshold.is_none()) options_.sparse_threshold = threshold.cast<int>();
    // A new file's convention, as the program's writer chooses it.
    fujitsu_ = kDefaultFujitsu;
    std::unique_ptr<THarFile> standard;
    std::string msg;
    const std::string now = env_.NowText();
    bool ok = NewHarFile(standard, kProgName, now, msg) &&
              CompleteHarFile(standard.get(), msg) &&
              SetCreationDateHeader(standard.get(), now, msg) &&
              SetCreatingProgHeader(standard.get(), kProgName, msg);
    if (ok) {
      const std::string prefix = TempWriteName(path_);
      py::gil_scoped_release release;
      ok = CreateUniqueLaheyFile(file_, prefix, fujitsu_, msg, env_);
      if (!ok) {
        for (auto at = msg.find(prefix); at != std::string::npos;
             at = msg.find(prefix, at + path_.size())) {
          msg.replace(at, prefix.size(), path_);
        }
        if (file_.name != prefix) env_.Remove(file_.name);
      } else {
        temp_ = file_.name;
      }
    }
    if (!ok) throw HarError(msg + " [WriteHarFile]");
    for (auto* slot : {&standard->CreationHeader, &standard->ProgramHeader,
                       &standard->CompilerHeader}) {
      if (*slot) WriteOne(**slot);
    }
  }

  ~Writer() { Abandon(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Writes the header whose description (see Build) is the one item of
  // pending, taken out of it: the values it gives are let go as soon as
  // they are copied into the header, before it is written, when nothing
  // else holds them.
  void Add(const py::list& pending) {
    Open();
    std::unique_ptr<THeadRecz> head;
    py::object keep;  // what holds a loaded header written as it is
    THeadRecz* loaded = nullptr;
    {
      const py::object item = pending.attr("pop")();
      const auto& description = item.cast<const HeaderToWrite&>();
      head = Build(description, &loaded, env_);
      if (loaded) keep = description.values;
    }
    THeadRecz& written = loaded ? *loaded : *head;
    std::string msg;
    std::string name = TrimRight(written.Header);
    if (!CompleteHeaderRecord(&written, msg) ||
        (!name.starts_with("XX") && !CheckHeaderName(name, msg))) {
      Fail(msg);
    }
    const std::string key = NormaliseHeaderName(written.Header);
    const auto [it, fresh] = seen_.try_emplace(key, ++count_);
    if (!fresh) {
      Fail("Header \"" + key + "\" appears twice, at positions " +
           std::to_string(it->second) + " and " + std::to_string(count_));
    }
    if (written.HeadType == "RE" || written.HeadType == "DE") {
      bool incomplete = false;
      FillUnkSetNames(written.REDetails, incomplete, written.Dims);
    }
    WriteOne(written);
  }

  // Writes the file's history, lines stored 60 characters wide.
  void History(const py::handle& lines) {
    Open();
    const std::vector<std::string> text = TextList(lines, "history");
    if (text.empty()) return;
    std::unique_ptr<THeadRecz> head;
    std::string msg;
    if (!MakeSetHeader(head, "XXHS", "File History", text, 60, msg)) Fail(msg);
    WriteOne(*head);
  }

  // Completes the file and renames it over path.
  void Finish() {
    Open();
    std::string msg;
    bool ok = false;
    {
      py::gil_scoped_release release;
      ok = CutLaheyFile(file_, msg) && CloseLaheyFile(file_, msg);
      if (ok && !env_.Rename(temp_, path_)) {
        msg = "Cannot rename " + temp_ + " to " + path_;
        ok = false;
      }
    }
    if (!ok) Fail(msg + " [WriteHarFile]");
    temp_.clear();
  }

  // Closes and removes the unfinished file; path stays as it was.
  void Abandon() {
    if (temp_.empty()) return;
    std::string ignored;
    (void)CloseLaheyFile(file_, ignored);
    env_.Remove(temp_);
    temp_.clear();
  }

 private:
  void Open() const {
    if (temp_.empty()) throw HarError("The file " + path_ + " is closed");
  }

  [[noreturn]] void Fail(const std::string& msg) {
    Abandon();
    throw HarError(msg);
  }

  void WriteOne(THeadRecz& head) {
    std::string msg;
    bool ok = false;
    {
      py::gil_scoped_release release;
      ok = WriteHead(file_, &head, fujitsu_, options_, msg);
    }
    if (!ok) Fail(msg + " [WriteHarFile]");
  }

  std::string path_, temp_;
  Env& env_;
  LaheyFile file_;
  bool fujitsu_ = true;
  WriteOptions options_;
  std::map<std::string, std::int32_t> seen_;  // names written, at position
  std::int32_t count_ = 0;
};

}  // namespace

void BindWriting(py::module_& m, Env& env) {
  py::class_<SetToWrite>(m, "SetToWrite", "One set of a header to write.")
      .def(py::init([](py::object name, py::object elements) {
             return SetToWrite{std::move(name), std::move(elements)};
           }),
           py::arg("name"), py::arg("elements"))
      .def_readonly("name", &SetToWrite::name)
      .def_readonly("elements", &SetToWrite::elements);
  py::class_<HeaderToWrite>(m, "HeaderToWrite",
                            "A header to write: see Writer.add.")
      .def(py::init([](py::object name, py::object long_name, std::string kind,
                       py::object values, py::list sets,
                       std::int32_t string_length) {
             return HeaderToWrite{std::move(name), std::move(long_name),
                                  std::move(kind), std::move(values),
                                  std::move(sets), string_length};
           }),
           py::arg("name"), py::arg("long_name"), py::arg("kind"),
           py::arg("values"), py::arg("sets") = py::list(),
           py::arg("string_length") = 0)
      .def_readonly("name", &HeaderToWrite::name)
      .def_readonly("long_name", &HeaderToWrite::long_name)
      .def_readonly("kind", &HeaderToWrite::kind)
      .def_readonly("sets", &HeaderToWrite::sets)
      .def_readonly("string_length", &HeaderToWrite::string_length);
  py::class_<Writer>(m, "Writer",
                     "A Header Array file written header by header; use "
                     "scindor.write.")
      .def(py::init([e = &env](const std::string& path,
                               const py::object& threshold) {
             return std::make_unique<Writer>(path, threshold, *e);
           }),
           py::arg("path"), py::arg("threshold") = py::none())
      .def("add", &Writer::Add, py::arg("pending"),
           "Writes one header from its HeaderToWrite, taken out of the list "
           "pending.")
      .def("history", &Writer::History, py::arg("lines"),
           "Writes the file's history.")
      .def("finish", &Writer::Finish,
           "Completes the file and renames it over its path.")
      .def("abandon", &Writer::Abandon,
           "Removes the unfinished file; the path stays as it was.");
}

}  // namespace scindor::python
