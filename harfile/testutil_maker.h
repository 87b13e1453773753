// Test-only: small Header Array files built header by header with the
// project's own builders and writer (harfile/build.h, harfile/writehar.h),
// for tests of the programs that read them.  Header-only.
#ifndef SCINDOR_HARFILE_TESTUTIL_MAKER_H_
#define SCINDOR_HARFILE_TESTUTIL_MAKER_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "env/fake_env.h"
#include "harfile/build.h"
#include "harfile/harfile.h"
#include "harfile/writehar.h"

namespace scindor {

// A file built header by header, then written by WriteHarFile.
class HarMaker {
 public:
  // prog names the writer in the file; set_len is the string length of
  // every set header (0: the longest element name).
  explicit HarMaker(std::string prog = "maker", std::int32_t set_len = 0)
      : prog_(std::move(prog)), set_len_(set_len) {
    std::string msg;
    EXPECT_TRUE(NewHarFile(file_, prog_, "today", msg)) << msg;
  }

  // A set header; len overrides the maker's string length when above 0.
  HarMaker& Set(const std::string& header, const std::string& long_name,
                const std::vector<std::string>& strings, std::int32_t len = 0) {
    if (len <= 0) len = set_len_;
    std::string msg;
    std::unique_ptr<THeadRecz> head;
    EXPECT_TRUE(len > 0
                    ? MakeSetHeader(head, header, long_name, strings, len, msg)
                    : MakeSetHeader(head, header, long_name, strings, msg))
        << msg;
    return Add(head);
  }

  // dims dimension 1 first; values with dimension 1 varying fastest.
  HarMaker& Real(const std::string& header, const std::string& long_name,
                 const std::vector<SetSpec>& dims,
                 const std::vector<float>& values) {
    std::string msg;
    std::unique_ptr<THeadRecz> head;
    EXPECT_TRUE(
        MakeRealHeader(memory_, head, header, long_name, dims, values, msg))
        << msg;
    return Add(head);
  }

  // A rows x cols integer matrix; values row by row (none: 1, 2, 3, ...).
  HarMaker& Ints(const std::string& header, const std::string& long_name,
                 std::int32_t rows, std::int32_t cols,
                 const std::vector<std::int32_t>& values = {}) {
    std::string msg;
    std::unique_ptr<THeadRecz> head;
    EXPECT_TRUE(
        MakeIntHeader(memory_, head, header, long_name, rows, cols, msg))
        << msg;
    if (head && values.empty()) {
      for (std::int32_t i = 0; i < rows * cols; ++i) {
        head->IntMat->data[i] = i + 1;
      }
    } else if (head) {
      head->IntMat->data = values;
    }
    return Add(head);
  }

  // Writes the file to name through env; date goes into the creation-date
  // header.
  void WriteTo(Env& env, const std::string& name,
               const std::string& date = "today",
               const WriteOptions& options = WriteOptions()) {
    std::string bad_header;
    std::string msg;
    ASSERT_TRUE(WriteHarFile(name, prog_, date, file_.get(), bad_header, msg,
                             env, options))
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

  // The memory figures the headers' blocks are made against: FakeEnv's
  // large ones, whatever Env the file is then written to.
  FakeEnv memory_;
  std::string prog_;
  std::int32_t set_len_;
  std::unique_ptr<THarFile> file_;
};

}  // namespace scindor

#endif  // SCINDOR_HARFILE_TESTUTIL_MAKER_H_
