/*
 * Tests the header builders by inspecting the records they return, without writing a file.
 * Table-driven cases cover name lengths, string widths and the refusals of the real builder, and
 * single tests check the layout of a real matrix, zero filling and the integer header. The
 * builders that allocate a matrix run against a FakeEnv. Failure tests compare the full message,
 * including the level in brackets at its end, and check that no header came back.
 */
#include "harfile/build.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "env/fake_env.h"
#include "harfile/harfile.h"
#include "harfile/redetails.h"
#include "newdim/memstat.h"

namespace scindor {
namespace {

// Drops the unused entry 0 so that a stored list compares directly with the plain list it was made
// from. A null list and one without even entry 0 both give an empty result.
std::vector<std::string> Elements(const StringVec* v) {
  if (v == nullptr || v->empty()) return {};
  return std::vector<std::string>(v->begin() + 1, v->end());
}

struct LongestCase {
  std::vector<std::string> names;
  std::int32_t want;
};
const LongestCase kLongestCases[] = {
    {{}, 1},  // an empty set still needs strings of one character
    {{""}, 1},
    {{"A"}, 1},
    {{"AB", "CDEF", "G"}, 4},
    {{"crops", "livestock"}, 9},
};

TEST(BuildTest, LongestName) {
  for (const LongestCase& c : kLongestCases) {
    SCOPED_TRACE(c.names.size());
    EXPECT_EQ(c.want, LongestName(c.names));
  }
}

struct SetCase {
  std::vector<std::string> elements;
  // The 0 is a marker of this table alone and is never passed on as a length.
  std::int32_t len;  // 0: let MakeSetHeader take the longest name
  std::int32_t want_len;
};
// The same three names are stored at their natural width of 4 and at a wider 12, which must be
// kept rather than shrunk. The last case is an empty set, whose strings still get length 1.
const SetCase kSetCases[] = {
    {{"AGR", "MIN", "FOOD"}, 0, 4},
    {{"AGR", "MIN", "FOOD"}, 12, 12},
    {{}, 0, 1},
};

TEST(BuildTest, MakeSetHeaderHoldsElementsInOrder) {
  for (const SetCase& c : kSetCases) {
    SCOPED_TRACE(c.len);
    std::unique_ptr<THeadRecz> head;
    // Starts non-empty so that the check below proves a successful call clears it.
    std::string msg = "stale";
    const bool ok =
        c.len == 0
            ? MakeSetHeader(head, "COM", "Set COM commodities", c.elements, msg)
            : MakeSetHeader(head, "COM", "Set COM commodities", c.elements,
                            c.len, msg);
    ASSERT_TRUE(ok) << msg;
    EXPECT_EQ("", msg);
    ASSERT_NE(nullptr, head);
    EXPECT_EQ("COM ", head->Header);  // completed to four characters
    EXPECT_EQ("Set COM commodities", head->LongName);
    EXPECT_EQ("1C", head->HeadType);
    // Counts the elements alone, without the unused entry 0.
    EXPECT_EQ(static_cast<std::int32_t>(c.elements.size()), head->NStrings);
    EXPECT_EQ(c.want_len, head->LenString);
    ASSERT_TRUE(head->Strings);
    EXPECT_EQ(c.elements, Elements(&*head->Strings));
  }
}

// COM (3) x REG (2): dimension 1 is the innermost level of the matrix, so
// the second leaf starts with the value for (AGR, SOUTH), the fourth given.
TEST(BuildTest, MakeRealHeaderPutsDimensionOneInTheLastSlot) {
  FakeEnv env;
  const std::vector<std::string> com = {"AGR", "MIN", "FOOD"};
  const std::vector<std::string> reg = {"NORTH", "SOUTH"};
  std::unique_ptr<THeadRecz> head;
  std::string msg;
  ASSERT_TRUE(MakeRealHeader(env, head, "PROD", "production",
                             {{"COM", com}, {"REG", reg}}, {1, 2, 3, 4, 5, 6},
                             msg))
      << msg;
  ASSERT_NE(nullptr, head);
  EXPECT_EQ("PROD", head->Header);
  EXPECT_EQ("production", head->LongName);
  EXPECT_EQ("RE", head->HeadType);
  EXPECT_EQ("FULL", head->StorageMethod);
  EXPECT_EQ(2, head->OrigNDim);
  EXPECT_EQ(3, head->Dims[7]);
  EXPECT_EQ(2, head->Dims[6]);
  // Unused slots must be 1, not 0, for the cell count to be the product of the sizes: here 3 x 2 x
  // 1 and so on, 6 in all.
  for (int slot = 1; slot <= 5; ++slot) EXPECT_EQ(1, head->Dims[slot]);
  EXPECT_EQ("COM", head->SetNames[7]);
  EXPECT_EQ("REG", head->SetNames[6]);
  EXPECT_EQ(com, Elements(head->SetElements[7].get()));
  EXPECT_EQ(reg, Elements(head->SetElements[6].get()));
  const TREDetails& d = head->REDetails;
  EXPECT_EQ(2, d.AcDim);
  EXPECT_TRUE(d.acdmkn);
  EXPECT_TRUE(d.stknow);
  EXPECT_EQ("PROD", d.CoefName);
  // These arrays go by dimension number, so COM is at 1 here though it is in slot 7 above.
  EXPECT_EQ("COM", d.StName[1]);
  EXPECT_EQ("REG", d.StName[2]);
  EXPECT_EQ('k', d.RDelst[1]);
  EXPECT_EQ('k', d.RDelst[2]);
  EXPECT_EQ(3, d.elno[1]);
  EXPECT_EQ(2, d.elno[2]);
  ASSERT_EQ(6, head->HeadMat.NumElements());
  // A leaf is one run over COM, three cells long. The value for COM element c and REG element r,
  // both from 0, is number c + 3r of the list: c = 0, r = 1 gives position 3, which holds 4.
  EXPECT_EQ(1.0f, head->HeadMat.Leaf(0)[0]);
  EXPECT_EQ(3.0f, head->HeadMat.Leaf(0)[2]);
  EXPECT_EQ(4.0f, head->HeadMat.Leaf(1)[0]);
  EXPECT_EQ(6.0f, head->HeadMat.Leaf(1)[2]);
}

TEST(BuildTest, MakeRealHeaderWithoutValuesIsZero) {
  FakeEnv env;
  std::unique_ptr<THeadRecz> head;
  std::string msg;
  ASSERT_TRUE(MakeRealHeader(env, head, "POP", "population",
                             {{"REG", {"N", "S"}}}, msg))
      << msg;
  ASSERT_EQ(2, head->HeadMat.NumElements());
  // Both cells are read, since the caller is promised zeros and may fill in only some of them.
  EXPECT_EQ(0.0f, head->HeadMat.Data()[0]);
  EXPECT_EQ(0.0f, head->HeadMat.Data()[1]);
}

struct RealFaultCase {
  int ndim;
  std::size_t nvalues;
  std::string want_msg;
};
// Each dimension has one element, so the matrix has one cell whatever ndim is, and nvalues alone
// decides whether the counts agree. The case of eight dimensions passes a matching single value,
// so only the dimension limit can refuse it.
const RealFaultCase kRealFaultCases[] = {
    {7, 1, ""},  // seven sets of one element: one cell
    {8, 1, "Header BAD: 8 dimensions, at most 7 [MakeRealHeader]"},
    {0, 1, ""},  // no dimension: one value
    {0, 0, "Header BAD: 0 values for 1 cells [MakeRealHeader]"},
    {1, 2, "Header BAD: 2 values for 1 cells [MakeRealHeader]"},
};

TEST(BuildTest, MakeRealHeaderFaults) {
  FakeEnv env;
  for (const RealFaultCase& c : kRealFaultCases) {
    SCOPED_TRACE(c.want_msg);
    // Parentheses are needed here to ask for ndim copies of the one set.
    const std::vector<SetSpec> dims(c.ndim, SetSpec{"ONE", {"E"}});
    // Fresh for each case, so a header left by an earlier success cannot hide a failure.
    std::unique_ptr<THeadRecz> head;
    std::string msg;
    const bool ok = MakeRealHeader(env, head, "BAD", "bad", dims,
                                   std::vector<float>(c.nvalues, 1.0f), msg);
    // An empty want_msg stands for success, so this also checks that success leaves no message.
    EXPECT_EQ(c.want_msg, msg);
    EXPECT_EQ(c.want_msg.empty(), ok);
    // A failure hands back no half-built header.
    EXPECT_EQ(ok, head != nullptr);
  }
}

TEST(BuildTest, MakeIntHeaderIsZeroRowsByColumns) {
  FakeEnv env;
  std::unique_ptr<THeadRecz> head;
  std::string msg;
  ASSERT_TRUE(MakeIntHeader(env, head, "YRS", "years", 2, 3, msg)) << msg;
  ASSERT_NE(nullptr, head);
  EXPECT_EQ("YRS", head->Header);
  EXPECT_EQ("years", head->LongName);
  EXPECT_EQ("2I", head->HeadType);
  EXPECT_EQ("FULL", head->StorageMethod);
  EXPECT_EQ(2, head->Dim1);
  EXPECT_EQ(3, head->Dim2);
  ASSERT_TRUE(head->IntMat);
  EXPECT_EQ(2, head->IntMat->NRows);
  EXPECT_EQ(3, head->IntMat->NCols);
  // The cells are one flat vector, 2 x 3 = 6 long.
  EXPECT_EQ(std::vector<std::int32_t>(6, 0), head->IntMat->data);
}

TEST(BuildTest, MakeIntHeaderRefusesAbsurdRows) {
  FakeEnv env;
  std::unique_ptr<THeadRecz> head;
  std::string msg;
  EXPECT_FALSE(
      MakeIntHeader(env, head, "BIG", "too big", kMaxVecElems + 2, 1, msg));
  // The text before the bracket comes from the allocation and must survive unchanged, with the
  // builder adding just its level.
  EXPECT_EQ("NElm(268435455)>MaxPtr(268435454) [MakeIntHeader]", msg);
  // The record was already partly filled when the allocation failed, but head is assigned only
  // after it succeeds.
  EXPECT_EQ(nullptr, head);
}

}  // namespace
}  // namespace scindor
