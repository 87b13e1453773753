// Builds whole headers in memory from plain lists, for programs and tests
// that write Header Array files of their own: a set header (the element
// names as a "1C" string list), a real header with set details ("RE") and a
// two-dimensional integer header ("2I").  The headers come back complete
// and ready for AddHeaderNil.
#ifndef SCINDOR_HARFILE_BUILD_H_
#define SCINDOR_HARFILE_BUILD_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "env/env.h"
#include "harfile/harfile.h"

namespace scindor {

// One dimension of a real header: the set's name and its element names.
// A dimension may instead name its set without elements, or name no set at
// all (name empty); it then gives its size.
struct SetSpec {
  std::string name;
  std::vector<std::string> elements;
  std::int32_t size = -1;  // used when elements is empty; -1: 0

  std::int32_t Size() const {
    return elements.empty() ? std::max(size, 0)
                            : static_cast<std::int32_t>(elements.size());
  }
};

// The string length a list needs: its longest entry, and at least 1.
std::int32_t LongestName(const std::vector<std::string>& names);

// A "1C" header holding elements, each stored as len characters.  Failures
// of Create1C keep its message, then " [MakeSetHeader]".
[[nodiscard]] bool MakeSetHeader(std::unique_ptr<THeadRecz>& head,
                                 const std::string& header,
                                 const std::string& long_name,
                                 const std::vector<std::string>& elements,
                                 std::int32_t len, std::string& msg);
// The same with len = LongestName(elements).
[[nodiscard]] bool MakeSetHeader(std::unique_ptr<THeadRecz>& head,
                                 const std::string& header,
                                 const std::string& long_name,
                                 const std::vector<std::string>& elements,
                                 std::string& msg);

// A "RE" header in full storage whose dimensions are the sets in dims,
// dimension 1 first, each known ('k') with its element list, or unknown
// ('u': a set name without elements, or no name at all, for which the
// writer invents "Unk<size>", read back as no name).  The values are
// zero; the caller fills HeadMat (dimension 1 varies fastest).  At most 7
// dimensions: "Header <name>: <n> dimensions, at most 7", then
// " [MakeRealHeader]", as does a failed allocation.  The header's blocks are
// made against env's memory figures, here and in MakeIntHeader.
[[nodiscard]] bool MakeRealHeader(Env& env, std::unique_ptr<THeadRecz>& head,
                                  const std::string& header,
                                  const std::string& long_name,
                                  const std::vector<SetSpec>& dims,
                                  std::string& msg);
// The same, filled from values (dimension 1 varying fastest), which must
// hold one value per cell: "Header <name>: <n> values for <m> cells
// [MakeRealHeader]" otherwise.
[[nodiscard]] bool MakeRealHeader(Env& env, std::unique_ptr<THeadRecz>& head,
                                  const std::string& header,
                                  const std::string& long_name,
                                  const std::vector<SetSpec>& dims,
                                  const std::vector<float>& values,
                                  std::string& msg);

// A "2I" header of rows x cols zeros in full storage; the caller fills
// IntMat.  A failed allocation ends in " [MakeIntHeader]".
[[nodiscard]] bool MakeIntHeader(Env& env, std::unique_ptr<THeadRecz>& head,
                                 const std::string& header,
                                 const std::string& long_name,
                                 std::int32_t rows, std::int32_t cols,
                                 std::string& msg);

}  // namespace scindor

#endif  // SCINDOR_HARFILE_BUILD_H_
