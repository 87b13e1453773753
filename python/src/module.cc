// The compiled half of the Python module scindor: the lazy reader, the
// writer and the jobs, over the project's libraries.  The Python half
// (scindor/__init__.py) gives them their public form.
#include <pybind11/pybind11.h>

#include <exception>
#include <memory>
#include <new>
#include <string>

#include "env/env.h"
#include "python/src/bindings.h"

namespace py = pybind11;

namespace scindor::python {

py::str FileText(std::string_view s) {
  PyObject* o = PyUnicode_DecodeLatin1(
      s.data(), static_cast<Py_ssize_t>(s.size()), nullptr);
  if (o == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}

std::string ToFileText(const py::handle& text, const std::string& what) {
  if (!py::isinstance<py::str>(text)) {
    throw HarError(what + ": expected text, got " +
                   std::string(py::str(py::type::of(text).attr("__name__"))));
  }
  PyObject* bytes = PyUnicode_AsLatin1String(text.ptr());
  if (bytes == nullptr) {
    PyErr_Clear();
    throw HarError(what + ": \"" + std::string(py::str(text)) +
                   "\" holds a character a Header Array file cannot hold");
  }
  std::string s(PyBytes_AS_STRING(bytes),
                static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
  Py_DECREF(bytes);
  return s;
}

}  // namespace scindor::python

namespace {

// The exception classes, made once when the module is imported and kept
// for as long as the interpreter keeps the module.
struct ErrorTypes {
  PyObject* base = nullptr;       // HarError(ValueError)
  PyObject* not_found = nullptr;  // HarFileNotFoundError(HarError, ...)
  PyObject* refused = nullptr;    // HarValueError(HarError)
  PyObject* memory = nullptr;     // HarMemoryError(HarError, MemoryError)
};

ErrorTypes& Errors() {
  static ErrorTypes types;
  return types;
}

py::object NewError(py::module_& m, const char* name, py::tuple bases,
                    const char* doc) {
  const std::string full = std::string("scindor.") + name;
  PyObject* type =
      PyErr_NewExceptionWithDoc(full.c_str(), doc, bases.ptr(), nullptr);
  if (type == nullptr) throw py::error_already_set();
  py::object owned = py::reinterpret_steal<py::object>(type);
  m.attr(name) = owned;
  return owned;
}

// Raises type with message, the file's bytes taken as Latin-1 so that any
// message can be raised.
void Raise(PyObject* type, const char* message) {
  PyErr_SetObject(type, scindor::python::FileText(message).ptr());
}

}  // namespace

PYBIND11_MODULE(_scindor, m) {
  m.doc() = "The compiled part of scindor; use the package scindor instead.";
  ErrorTypes& errors = Errors();
  py::object base = NewError(
      m, "HarError", py::make_tuple(py::handle(PyExc_ValueError)),
      "An error of the Header Array readers, the writer or a job, with the "
      "program's own message.");
  py::object not_found =
      NewError(m, "HarFileNotFoundError",
               py::make_tuple(base, py::handle(PyExc_FileNotFoundError)),
               "A file that does not exist; also a FileNotFoundError.");
  py::object refused = NewError(
      m, "HarValueError", py::make_tuple(base),
      "A name or value that a Header Array file cannot hold, refused before "
      "anything is written.");
  py::object memory = NewError(
      m, "HarMemoryError", py::make_tuple(base, py::handle(PyExc_MemoryError)),
      "Not enough memory for what was asked; also a MemoryError.");
  // The module holds a reference to each type for the interpreter's life.
  errors.base = base.ptr();
  errors.not_found = not_found.ptr();
  errors.refused = refused.ptr();
  errors.memory = memory.ptr();
  py::register_exception_translator([](std::exception_ptr p) {
    const ErrorTypes& types = Errors();
    try {
      if (p) std::rethrow_exception(p);
    } catch (const scindor::python::HarNotFound& e) {
      Raise(types.not_found, e.what());
    } catch (const scindor::python::HarRefused& e) {
      Raise(types.refused, e.what());
    } catch (const scindor::python::HarError& e) {
      Raise(types.base, e.what());
    } catch (const scindor::IoError& e) {
      // An operating-system error while reading a file.
      Raise(types.base, e.what());
    } catch (const std::bad_alloc&) {
      Raise(types.memory, "Not enough memory");
    }
  });
  // The module's platform, made when it is imported; it lives until the
  // process ends, past every object of the module.
  static const std::unique_ptr<scindor::Env> env = scindor::NewPosixEnv();
  scindor::python::BindReading(m, *env);
  scindor::python::BindWriting(m, *env);
  scindor::python::BindJobs(m, *env);
  scindor::python::BindChecking(m, *env);
}
