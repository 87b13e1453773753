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

// What a run gave: its exit status, every line it printed, and the
// message of an instruction file that was refused (empty otherwise).
struct RunOutcome {
  int status = 1;
  std::string transcript;
  std::string refused;
  int warnings = 0;  // the console's count of the warnings printed
};

// Runs the instruction file job as `scindor job` would, without its
// banner.
RunOutcome RunJobFile(const std::string& job, bool strict, Env& env) {
  std::ostringstream out;
  std::istringstream in;  // a run only reads at pauses; none here
  RunOutcome outcome;
  int& status = outcome.status;
  {
    py::gil_scoped_release release;
    Console console(out, in);
    InitEnvironment(env);
    JobTables tables;
    JobError error;
    if (ReadInstructions(job, tables, error, env)) {
      RunJobOptions options;
      options.strict = strict;
      status = RunJob(console, tables, env, options);
    } else {
      outcome.refused = JobErrorText(error, job);
      try {
        ReportJobError(console, job, tables, error);
      } catch (const RunEnded& ended) {
        status = ended.status();
      }
    }
    outcome.warnings = console.warnings();
  }
  outcome.transcript = out.str();
  return outcome;
}

}  // namespace

void BindJobs(py::module_& m, Env& env) {
  py::class_<RunOutcome>(m, "RunOutcome", "What a job run gave.")
      .def_readonly("status", &RunOutcome::status, "The exit status.")
      .def_property_readonly(
          "transcript",
          [](const RunOutcome& o) { return FileText(o.transcript); },
          "Every line the run printed.")
      .def_property_readonly(
          "refused",
          [](const RunOutcome& o) -> py::object {
            if (o.refused.empty()) return py::none();
            return FileText(o.refused);
          },
          "Why the instruction file was refused, or None.")
      .def_readonly("warnings", &RunOutcome::warnings,
                    "How many warnings the run printed.");
  m.def(
      "run",
      [e = &env](const std::string& job, bool strict) {
        return RunJobFile(job, strict, *e);
      },
      py::arg("job"), py::arg("strict") = false,
      "Runs a job in-process; returns a RunOutcome.  Use scindor.run.");
}

}  // namespace scindor::python
