// The compiled half of the Python module scindor: the lazy reader, the
// writer and the jobs, over the project's libraries.  The Python half
// (scindor/__init__.py) gives them their public form.
#include <pybind11/pybind11.h>

#include <exception>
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

PYBIND11_MODULE(_scindor, m) {
  m.doc() = "The compiled part of scindor; use the package scindor instead.";
  static py::exception<scindor::python::HarError> har_error(m, "HarError",
                                                            PyExc_ValueError);
  har_error.doc() =
      "An error of the Header Array readers, the writer or a job, with the "
      "program's own message.";
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const scindor::python::HarError& e) {
      har_error(e.what());
    } catch (const scindor::IoError& e) {
      // An operating-system error while reading a file.
      har_error(e.what());
    }
  });
  scindor::python::BindReading(m);
  scindor::python::BindWriting(m);
  scindor::python::BindJobs(m);
  scindor::python::BindChecking(m);
}
