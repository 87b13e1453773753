// Scindor jobs from Python: a job run in-process, its transcript kept and
// its exit status returned, whatever the job does; the interpreter goes
// on.  The instruction file is read by the job's parser and the job run by
// RunJob, as the program does after its banner; a refused instruction file
// is reported as the program reports it, and the end of the run that
// report makes is caught here.
#include <pybind11/pybind11.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/echo.h"
#include "app/run.h"
#include "env/settings.h"
#include "job/instructions.h"
#include "newdim/memstat.h"
#include "python/src/bindings.h"

namespace py = pybind11;

namespace scindor::python {
namespace {

// Runs the instruction file job as `scindor job` would, without its
// banner; returns the exit status and what the run printed.
py::tuple RunJobFile(const std::string& job) {
  std::ostringstream out;
  std::istringstream in;  // a run only reads at pauses; none here
  int status = 1;
  {
    py::gil_scoped_release release;
    Console console(out, in);
    InitEnvironment();
    JobTables tables;
    JobError error;
    if (ReadInstructions(job, tables, error)) {
      status = RunJob(console, tables);
    } else {
      try {
        ReportJobError(console, job, tables, error);
      } catch (const RunEnded& ended) {
        status = ended.status();
      }
    }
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
