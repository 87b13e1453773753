// The check of a job's outputs from Python: what `hartool check` finds,
// per file and per header, as plain Python values (dicts and lists) that
// the Python half turns into its result classes.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>

#include "check/check.h"
#include "check/result.h"
#include "python/src/bindings.h"

namespace py = pybind11;

namespace scindor::python {
namespace {

// Turns the result of a job check into plain Python containers. Check runs CheckJob into a
// JobCheck, then walks its files and their headers, and HeaderDict builds the innermost dict for
// one header with its dims, split totals and mismatch. The keys are the contract with the Python
// half, so renaming one here means changing its reader too. Text passes through FileText, since
// pybind11's default string conversion expects UTF-8 and would raise on other bytes.
py::dict HeaderDict(const CheckedHeader& h) {
  py::list dims;
  for (const CheckedDim& d : h.dims) {
    // An empty set name becomes None, so Python can tell a dimension without a set name from a
    // named one.
    dims.append(py::dict(
        py::arg("set") = d.set.empty() ? py::object(py::none())
                                       : py::object(FileText(d.set)),
        py::arg("old_size") = d.old_size, py::arg("new_size") = d.new_size,
        py::arg("expanded") = d.expanded));
  }
  py::list totals;
  for (const SplitTotals& t : h.totals) {
    py::list names;
    for (const std::string& e : t.new_elements) names.append(FileText(e));
    totals.append(py::dict(py::arg("dim") = t.dim,
                           py::arg("old_element") = FileText(t.old_element),
                           py::arg("old_total") = t.old_total,
                           py::arg("new_elements") = names,
                           py::arg("new_totals") = t.new_totals));
  }
  py::object mismatch = py::none();
  // An empty cell name marks a header with no mismatch recorded; the key is still present then,
  // holding None.
  if (!h.mismatch.cell.empty()) {
    const MismatchCell& m = h.mismatch;
    mismatch = py::dict(py::arg("cell") = FileText(m.cell),
                        py::arg("old_value") = m.old_value,
                        py::arg("found_value") = m.found_value,
                        py::arg("expected_share") = m.expected_share,
                        py::arg("found_share") = m.found_share);
  }
  return py::dict(
      py::arg("name") = FileText(h.name),
      py::arg("long_name") = FileText(h.long_name),
      py::arg("type") = FileText(h.type),
      py::arg("verdict") = VerdictName(h.verdict),
      py::arg("detail") = FileText(h.detail), py::arg("dims") = dims,
      py::arg("max_deviation") = h.max_deviation,
      py::arg("old_sum") = h.old_sum, py::arg("new_sum") = h.new_sum,
      py::arg("totals") = totals, py::arg("mismatch") = mismatch);
}

// Checks the outputs of the job in job_file; the findings as a dict, or
// HarError with the check's message when the job or a file cannot be read.
py::dict Check(const std::string& job_file, Env& env) {
  JobCheck result;
  std::string msg;
  bool ok = false;
  {
    // Other Python threads may run during the check, so nothing in this block may touch a Python
    // object. The closing brace takes the lock back before the throw or the first dict below;
    // result, msg and ok are declared outside to outlive it.
    py::gil_scoped_release release;
    ok = CheckJob(job_file, result, msg, env);
  }
  // Only a check that could not be carried out raises; differences found in the outputs come back
  // as a normal dict with status 1.
  if (!ok) throw HarError(msg);
  py::list files;
  // Gives the reason a file could not be checked, or None: kNo leaves the switch and reaches the
  // final return.
  const auto uncheckable = [](Uncheckable u) -> py::object {
    switch (u) {
      case Uncheckable::kNo:
        break;
      case Uncheckable::kSameFile:
        return py::str("the output is the input file");
      case Uncheckable::kInputSplit:
        return py::str(
            "the input holds new elements of the SPLIT lines and none of "
            "their old ones");
    }
    return py::none();
  };
  for (const CheckedFile& f : result.files) {
    py::list headers;
    for (const CheckedHeader& h : f.headers) headers.append(HeaderDict(h));
    files.append(py::dict(py::arg("logical_name") = FileText(f.logical_name),
                          py::arg("input") = FileText(f.input),
                          py::arg("output") = FileText(f.output),
                          py::arg("action") = std::string(1, f.action),
                          py::arg("output_found") = f.output_found,
                          py::arg("complete") = f.complete,
                          py::arg("uncheckable") = uncheckable(f.uncheckable),
                          py::arg("headers") = headers));
  }
  py::list unsplit;
  for (const std::string& e : result.unsplit) unsplit.append(FileText(e));
  // The status hartool check exits with.
  int status = 2;
  // Pass gives 0, fail 1 and uncheckable 2. Because status starts at 2, an outcome without a case
  // here would not read as a pass.
  switch (result.outcome) {
    case Outcome::kPass:
      status = 0;
      break;
    case Outcome::kFail:
      status = 1;
      break;
    case Outcome::kUncheckable:
      status = 2;
      break;
  }
  return py::dict(py::arg("job_file") = FileText(result.job_file),
                  py::arg("status") = status, py::arg("files") = files,
                  py::arg("unsplit") = unsplit);
}

}  // namespace

// The registered function keeps a pointer to env and uses it on each later call, so env must
// outlive the module, not just this call.
void BindChecking(py::module_& m, Env& env) {
  m.def(
      "check",
      [e = &env](const std::string& job_file) { return Check(job_file, *e); },
      py::arg("job"),
      "Checks a job's outputs against its inputs; use scindor.check.");
}

}  // namespace scindor::python
