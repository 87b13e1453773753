// Test-only helpers of hartool's tests: hartool run in process (files are
// made with harfile/testutil_maker.h).  Header-only: nothing here goes into a
// library.
#ifndef SCINDOR_HARTOOL_TESTUTIL_FILES_H_
#define SCINDOR_HARTOOL_TESTUTIL_FILES_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "env/env.h"
#include "harfile/testutil_maker.h"
#include "hartool/hartool.h"

namespace scindor {

// What one run of hartool gave.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

inline ToolRun Hartool(const std::vector<std::string>& args, Env& env) {
  std::ostringstream out;
  std::ostringstream err;
  ToolRun r;
  r.status = RunHartool(args, out, err, env);
  r.out = out.str();
  r.err = err.str();
  return r;
}

}  // namespace scindor

#endif  // SCINDOR_HARTOOL_TESTUTIL_FILES_H_
