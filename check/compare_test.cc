#include "check/compare.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "check/cells.h"
#include "env/fake_env.h"
#include "harfile/describe.h"
#include "harfile/testutil_har.h"
#include "harfile/testutil_maker.h"

namespace scindor {
namespace {

std::vector<SetSpec> Dims(const std::vector<std::int32_t>& sizes) {
  std::vector<SetSpec> d;
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    d.push_back({"S" + std::to_string(k + 1), {}, sizes[k]});
  }
  return d;
}

// n values, every every-th of them not zero.
std::vector<float> Values(std::size_t n, std::size_t every) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; i += every) {
    v[i] = static_cast<float>(i % 977) * 0.25f + 1.0f;
  }
  return v;
}

// a.har and b.har: the same headers, B's with some cells changed.  Changes
// of one size on both sides of a full record's 7000 values make the first
// of the largest the one to report; others are small, or to and from 0.
void WriteFiles(Env& env) {
  std::vector<float> dense = Values(20000, 1);
  std::vector<float> most = Values(14000, 3);
  std::vector<std::int32_t> ints(15000);
  for (std::size_t i = 0; i < ints.size(); ++i) {
    ints[i] = static_cast<std::int32_t>(i * 31 % 1009);
  }
  HarMaker a;
  a.Real("DENS", "dense", Dims({100, 200}), dense)
      .Real("MOST", "mostly zero", Dims({100, 140}), most)
      .Ints("INTS", "ints", 100, 150, ints)
      .Real("NONE", "empty", Dims({50, 0}), {});
  // A written full throughout, B sparse where it can be.
  WriteOptions full;
  full.sparse_threshold = 100;
  a.WriteTo(env, "a.har", "today", full);
  for (std::size_t i : {0, 6999, 7000, 13999, 19999}) dense[i] += 0.5f;
  dense[7001] += 4.0f;
  dense[12000] += 4.0f;  // a tie: 7001 comes first
  dense[3] = -dense[3];
  most[1] = 2.5f;      // 0 to non-zero
  most[13998] = 0.0f;  // non-zero to 0
  most[9000] += 1e-4f;
  ints[6999] += 3;
  ints[14999] -= 7;
  HarMaker b;
  b.Real("DENS", "dense", Dims({100, 200}), dense)
      .Real("MOST", "mostly zero", Dims({100, 140}), most)
      .Ints("INTS", "ints", 100, 150, ints)
      .Real("NONE", "empty", Dims({50, 0}), {});
  b.WriteTo(env, "b.har");
}

// c.har and d.har: blocks out of order (read whole) against blocks in
// order, and integers against reals.
void BuildFiles(FakeEnv& env) {
  HarBuilder c(true);
  c.Name("BACK").Desc("RL", "FULL", "back", {7, 4, 1, 1, 1, 1, 1, 1});
  c.DimRecord(5, {4, 1, 1, 1, 1, 1, 1});
  c.PointerRecord(4, {3, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  c.FullData(3, {3, 4});
  c.PointerRecord(2, {1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  c.FullData(1, {1, 2});
  c.Header2I("MIXD", "ints", 2, 3, {1, 2, 3, 4, 5, 6});
  HarBuilder d(false);
  d.HeaderFull("BACK", "RL", "in order", {4, 1, 1, 1, 1, 1, 1},
               {1, 2.5f, 3, 6});
  d.Name("MIXD").Desc("2R", "FULL", "reals", {2, 2, 3});
  d.RealBlock2R(1, 2, 3, 1, 2, 1, 3, {1, 2, 3.5f, 4, 5, 9});
  env.SetFile("c.har", c.bytes());
  env.SetFile("d.har", d.bytes());
}

// Bits of every field, so that a double that differs in its last bit
// shows.
std::string Text(const CellDiff& c) {
  return std::to_string(c.cells) + " cells, " + std::to_string(c.differ) +
         " differ, largest " +
         std::to_string(std::bit_cast<std::uint64_t>(c.largest)) + " at " +
         std::to_string(c.at) + ": " +
         std::to_string(std::bit_cast<std::uint64_t>(c.a)) + " vs " +
         std::to_string(std::bit_cast<std::uint64_t>(c.b));
}

// Each header of one file against the one of its name in the other, read a
// window at a time, finds what the comparison of the two held whole
// finds, whatever the window and the tolerances.
TEST(CompareStreams, FindsWhatTheWholeComparisonFinds) {
  FakeEnv env;
  WriteFiles(env);
  BuildFiles(env);
  struct Pair {
    const char* a;
    const char* b;
    const char* header;
    std::int64_t differ;  // with no tolerance
  };
  const Pair pairs[] = {
      {"a.har", "b.har", "DENS", 8}, {"a.har", "b.har", "MOST", 3},
      {"a.har", "b.har", "INTS", 2}, {"a.har", "b.har", "NONE", 0},
      {"c.har", "d.har", "BACK", 2}, {"c.har", "d.har", "MIXD", 2},
  };
  const std::int64_t windows[] = {1, 2, 7, 6999, 7000, 7001, kCompareWindow};
  const double tolerances[][2] = {{0, 0}, {0.01, 0}, {0, 0.5}, {0.1, 0.1}};
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.header);
    HarDescriptions ha;
    HarDescriptions hb;
    std::string msg;
    int ia = -1;
    int ib = -1;
    ASSERT_TRUE(OpenHarFile(p.a, ha, msg, env)) << msg;
    ASSERT_TRUE(OpenHarFile(p.b, hb, msg, env)) << msg;
    ASSERT_TRUE(FindHeader(ha, p.header, ia, msg)) << msg;
    ASSERT_TRUE(FindHeader(hb, p.header, ib, msg)) << msg;
    ASSERT_TRUE(ia >= 0 && ib >= 0);
    std::unique_ptr<THeadRecz> la;
    std::unique_ptr<THeadRecz> lb;
    ASSERT_TRUE(LoadHeaderValues(ha, static_cast<std::size_t>(ia), la, msg));
    ASSERT_TRUE(LoadHeaderValues(hb, static_cast<std::size_t>(ib), lb, msg));
    CellView va;
    CellView vb;
    ASSERT_TRUE(MakeCellView(*ha.headers[static_cast<std::size_t>(ia)].head,
                             *la, va, msg))
        << msg;
    ASSERT_TRUE(MakeCellView(*hb.headers[static_cast<std::size_t>(ib)].head,
                             *lb, vb, msg))
        << msg;
    HeaderValueStream sa;
    HeaderValueStream sb;
    ASSERT_TRUE(sa.Open(ha, static_cast<std::size_t>(ia), msg)) << msg;
    ASSERT_TRUE(sb.Open(hb, static_cast<std::size_t>(ib), msg)) << msg;
    EXPECT_EQ(p.differ, CompareCells(va, vb, 0, 0).differ);
    for (const auto& [rel, abs] : tolerances) {
      const std::string want = Text(CompareCells(va, vb, rel, abs));
      for (std::int64_t window : windows) {
        SCOPED_TRACE(std::to_string(rel) + ", " + std::to_string(abs) +
                     ", window " + std::to_string(window));
        CellDiff got;
        ASSERT_TRUE(CompareStreams(sa, sb, rel, abs, window, got, msg)) << msg;
        EXPECT_EQ(want, Text(got));
      }
    }
  }
}

TEST(CompareStreams, RefusesHeadersOfOtherSizes) {
  FakeEnv env;
  WriteFiles(env);
  HarDescriptions har;
  std::string msg;
  int dens = -1;
  int most = -1;
  ASSERT_TRUE(OpenHarFile("a.har", har, msg, env)) << msg;
  ASSERT_TRUE(FindHeader(har, "DENS", dens, msg)) << msg;
  ASSERT_TRUE(FindHeader(har, "MOST", most, msg)) << msg;
  HeaderValueStream a;
  HeaderValueStream b;
  ASSERT_TRUE(a.Open(har, static_cast<std::size_t>(dens), msg)) << msg;
  ASSERT_TRUE(b.Open(har, static_cast<std::size_t>(most), msg)) << msg;
  CellDiff got;
  EXPECT_FALSE(CompareStreams(a, b, 0, 0, kCompareWindow, got, msg));
  EXPECT_EQ("20000 cells compared with 14000 [CompareStreams]", msg);
}

}  // namespace
}  // namespace scindor
