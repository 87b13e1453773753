// The parts of the compiled half of the Python module, and the one way
// they report errors: scindor.HarError (a subclass of ValueError) carrying
// the library's own message, or one of its subclasses that Python users
// catch by the built-in kind (a missing file, a refused value, memory).
#ifndef SCINDOR_PYTHON_SRC_BINDINGS_H_
#define SCINDOR_PYTHON_SRC_BINDINGS_H_

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "env/env.h"

namespace scindor::python {

// Thrown by the bindings and turned into scindor.HarError at the boundary.
class HarError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that does not exist: scindor.HarFileNotFoundError, also a
// FileNotFoundError.
class HarNotFound : public HarError {
 public:
  using HarError::HarError;
};

// A name or value the writer refuses to store: scindor.HarValueError.
class HarRefused : public HarError {
 public:
  using HarError::HarError;
};

// Text from a file (names, long names, strings) as Python text.  Header
// Array files carry single-byte text; Latin-1 maps every byte to one
// character, so no file can make the conversion fail and writing the text
// back gives the same bytes.
pybind11::str FileText(std::string_view s);

// The name of the capsule by which an array of a real header's values read
// from a file owns the header they were loaded into (a THeadRecz).
inline constexpr char kLoadedCapsule[] = "scindor.loaded_header";
// The reverse of FileText; what has characters beyond Latin-1 fails with
// HarError naming what (as "<what>: ...").
std::string ToFileText(const pybind11::handle& text, const std::string& what);

// Each binds its part of the module; what reads, writes or runs does so
// through env, which outlives the module.
void BindReading(pybind11::module_& m, Env& env);
void BindWriting(pybind11::module_& m, Env& env);
void BindJobs(pybind11::module_& m, Env& env);
void BindChecking(pybind11::module_& m, Env& env);

}  // namespace scindor::python

#endif  // SCINDOR_PYTHON_SRC_BINDINGS_H_
