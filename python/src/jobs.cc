// Scindor jobs from Python: a job run in-process, its transcript kept and
// its exit status returned, whatever the job does; the interpreter goes
// on.  The run driver ends a run by an exception it catches itself, and
// reports every other failure as a fatal error of the run.
#include <pybind11/pybind11.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/run.h"
#include "newdim/memstat.h"
#include "python/src/bindings.h"

namespace py = pybind11;

namespace scindor::python {
namespace {

// Runs the instruction file job as `scindor job` would; returns the exit
// status and what the run printed.
py::tuple RunJobFile(const std::string& job) {
  std::ostringstream out;
  std::istringstream in;  // a run only reads at pauses; none here
  int status = 1;
  {
    py::gil_scoped_release release;
    std::string program = "scindor";
    std::string argument = job;
    std::vector<char*> argv = {program.data(), argument.data(), nullptr};
    status = Run(2, argv.data(), out, in);
    // The blocks a run keeps for reuse are not kept in the interpreter.
    FreeSpareBlocks();
  }
  return py::make_tuple(status, out.str());
}

}  // namespace

void BindJobs(py::module_& m) {
  m.def("run", &RunJobFile, py::arg("job"),
        "Runs a job in-process; returns (status, transcript).  Use "
        "scindor.run.");
}

}  // namespace scindor::python
