// Test-only helpers of hartool's tests: small Header Array files written
// with the project's own writer into the current Env, and hartool run in
// process.  Header-only: nothing here goes into a library.
#ifndef SCINDOR_HARTOOL_TESTUTIL_FILES_H_
#define SCINDOR_HARTOOL_TESTUTIL_FILES_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "env/env.h"
#include "harfile/build.h"
#include "harfile/harfile.h"
#include "harfile/writehar.h"
#include "hartool/hartool.h"

namespace scindor {

// A file built header by header, then written by WriteHarFile.
class HarMaker {
 public:
  HarMaker() {
    std::string msg;
    EXPECT_TRUE(NewHarFile(file_, "maker", "today", msg)) << msg;
  }

  HarMaker& Set(const std::string& header, const std::string& long_name,
                const std::vector<std::string>& strings) {
    std::string msg;
    std::unique_ptr<THeadRecz> head;
    EXPECT_TRUE(MakeSetHeader(head, header, long_name, strings, msg)) << msg;
    return Add(head);
  }

  // dims dimension 1 first; values with dimension 1 varying fastest.
  HarMaker& Real(const std::string& header, const std::string& long_name,
                 const std::vector<SetSpec>& dims,
                 const std::vector<float>& values) {
    std::string msg;
    std::unique_ptr<THeadRecz> head;
    EXPECT_TRUE(MakeRealHeader(head, header, long_name, dims, values, msg))
        << msg;
    return Add(head);
  }

  // A rows x cols integer matrix; values row by row.
  HarMaker& Ints(const std::string& header, const std::string& long_name,
                 std::int32_t rows, std::int32_t cols,
                 const std::vector<std::int32_t>& values) {
    std::string msg;
    std::unique_ptr<THeadRecz> head;
    EXPECT_TRUE(MakeIntHeader(head, header, long_name, rows, cols, msg)) << msg;
    if (head) head->IntMat->data = values;
    return Add(head);
  }

  // Writes the file to name through CurrentEnv(); date goes into the
  // creation-date header.
  void WriteTo(const std::string& name, const std::string& date = "today") {
    std::string bad_header;
    std::string msg;
    ASSERT_TRUE(WriteHarFile(name, "maker", date, file_.get(), bad_header, msg))
        << msg;
  }

 private:
  HarMaker& Add(std::unique_ptr<THeadRecz>& head) {
    std::string msg;
    if (head) {
      EXPECT_TRUE(AddHeaderNil(file_.get(), head, msg)) << msg;
    }
    return *this;
  }

  std::unique_ptr<THarFile> file_;
};

// What one run of hartool gave.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

inline ToolRun Hartool(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  ToolRun r;
  r.status = RunHartool(args, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

}  // namespace scindor

#endif  // SCINDOR_HARTOOL_TESTUTIL_FILES_H_
