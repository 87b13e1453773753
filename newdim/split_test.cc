#include "newdim/split.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "env/env.h"
#include "env/fake_env.h"
#include "harfile/testutil_har.h"
#include "newdim/split_pool.h"

namespace scindor {
namespace {

Sizes7 Ones() { return Sizes7{0, 1, 1, 1, 1, 1, 1, 1}; }

// A Real array of the given sizes holding `values` in slab order (level 7
// fastest); fails the test when allocation fails.
TMat7Rec MakeMat(const Sizes7& sizes, const std::vector<float>& values = {}) {
  TMat7Rec m;
  std::string msg;
  FakeEnv env;  // large memory figures: the array is the test's data
  EXPECT_TRUE(AllocMat7(env, m, sizes, msg)) << msg;
  if (!values.empty()) {
    EXPECT_EQ(static_cast<std::int64_t>(values.size()), m.NumElements());
    std::copy(values.begin(), values.end(), m.Data());
  }
  return m;
}

std::vector<float> Values(const TMat7Rec& m) {
  return std::vector<float>(m.Data(), m.Data() + m.NumElements());
}

// Keeps the entries given, checking nothing.
struct EntryVectors final : EntrySink {
  bool TookEntries(const std::int64_t* p, const float* v, std::size_t n,
                   std::string&) override {
    positions.insert(positions.end(), p, p + n);
    values.insert(values.end(), v, v + n);
    return true;
  }
  std::vector<std::int64_t> positions;
  std::vector<float> values;
};

// Needs only the number of entries: is given that alone.
struct EntryCounter final : EntrySink {
  bool TookEntries(const std::int64_t*, const float*, std::size_t,
                   std::string&) override {
    ++batches;
    return true;
  }
  bool CountsOnly() const override { return true; }
  bool TookCount(std::int64_t n, std::string&) override {
    counted += n;
    return true;
  }
  std::int64_t counted = 0;
  int batches = 0;
};

// Runs the reference sequence for the split or duplicate action and
// returns A.
struct Job {
  explicit Job(const Sizes7& dims) : new_dims(dims) {}
  Sizes7 new_dims;
  SlotMaps maps{};
  SlotWeights weights{};
  std::vector<KeyedWeights> keyed;
};

bool Reference(const Job& job, const TMat7Rec& B, bool split, TMat7Rec& A,
               std::string& msg) {
  TMat7Rec W;
  FakeEnv env;  // large memory figures: the reference is never refused
  if (!AllocMat7(env, A, job.new_dims, msg) ||
      !AllocMat7(env, W, job.new_dims, msg)) {
    return false;
  }
  if (split) {
    if (!CreateSimpleWeights(W, job.weights, msg, job.keyed) ||
        !NormalizeWeights(env, W, W.Dims, job.maps, msg)) {
      return false;
    }
  } else if (!fillvalue7(W, msg, 1.0f)) {
    return false;
  }
  return SplitMat7(A, W, B, job.maps, msg);
}

class SplitTest : public testing::Test {
 protected:
  FakeEnv env_;
  std::string msg_ = "stale";
};

// Shares that vary along another slot: slot 7 holds AGR and SER, AGR split
// into two; slot 6 holds the regions R1 and R2, the key.  R1 shares AGR
// 60:40, R2 20:80, whatever the line's weights say; SER stays whole.
TEST_F(SplitTest, KeyedWeightsTakeTheRowOfTheKeyPosition) {
  Sizes7 old_dims = Ones();
  old_dims[6] = 2;
  old_dims[7] = 2;
  Sizes7 new_dims = old_dims;
  new_dims[7] = 3;
  const std::vector<std::int32_t> map7 = {1, 1, 2};
  const std::vector<float> line = {0, 50, 50, 1};
  SlotMaps maps{};
  maps[7] = map7;
  SlotWeights weights{};
  weights[7] = line;
  const TMat7Rec B = MakeMat(old_dims, {10, 7, 5, 3});
  // Rows of every position, and rows of the two that vary only: SER keeps
  // the line's 1.
  const KeyedWeights shares[] = {
      {7, {6}, {60, 40, 1, 20, 80, 1}, {}, nullptr},
      {7, {6}, {60, 40, 20, 80}, {0, 1}, nullptr},
  };
  TMat7Rec A = MakeMat(new_dims);
  for (const KeyedWeights& kw : shares) {
    ASSERT_TRUE(SplitOnePass(A, B, maps, weights, true, msg_, {&kw, 1}))
        << msg_;
    EXPECT_EQ((std::vector<float>{6, 4, 7, 1, 4, 3}), Values(A));
    // Duplicating takes no weights at all.
    ASSERT_TRUE(SplitOnePass(A, B, maps, weights, false, msg_, {&kw, 1}));
    EXPECT_EQ((std::vector<float>{10, 10, 7, 5, 5, 3}), Values(A));
  }

  struct Case {
    KeyedWeights keyed;
    std::string want;
  };
  const Case refused[] = {
      {{8, {6}, {}, {}, nullptr}, "Keyed weights of slot 8 not expected"},
      {{7, {7}, std::vector<float>(6), {}, nullptr},
       "Keyed weights of slot 7 have a wrong key slot"},
      {{7, {6}, std::vector<float>(5), {}, nullptr},
       "Keyed weights of slot 7 too short"},
      {{7, {6}, std::vector<float>(3), {0, 1}, nullptr},
       "Keyed weights of slot 7 too short"},
      {{7, {6}, std::vector<float>(4), {1, 0}, nullptr},
       "Keyed weights of slot 7 have a wrong position"},
      {{7, {6}, std::vector<float>(4), {1, 1}, nullptr},
       "Keyed weights of slot 7 have a wrong position"},
      {{7, {6}, std::vector<float>(4), {0, 3}, nullptr},
       "Keyed weights of slot 7 have a wrong position"},
      {{7, {6}, std::vector<float>(4), {-1, 0}, nullptr},
       "Keyed weights of slot 7 have a wrong position"},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(SplitOnePass(A, B, maps, weights, true, msg_, {&c.keyed, 1}));
    EXPECT_EQ(c.want + " [SplitOnePass]", msg_);
  }
}

// A short first dimension (three margins) is folded into the split slot
// for speed; the keyed rows must follow it there, and give what the
// reference gives.
TEST_F(SplitTest, KeyedWeightsSurviveFolding) {
  Sizes7 old_dims = Ones();
  old_dims[5] = 2;  // the key
  old_dims[6] = 2;  // split
  old_dims[7] = 3;  // left alone, folded in
  Job job(old_dims);
  job.new_dims[6] = 3;
  const std::vector<std::int32_t> map6 = {1, 1, 2};
  job.maps[6] = map6;
  TMat7Rec B = MakeMat(old_dims);
  for (std::int64_t i = 0; i < B.NumElements(); ++i) {
    B.Data()[i] = 1.0f + static_cast<float>(i) * 0.37f;
  }
  // Rows of every position, and rows of the two split ones only.
  for (const KeyedWeights& kw :
       {KeyedWeights{6, {5}, {1, 3, 1, 2, 1, 1}, {}, nullptr},
        KeyedWeights{6, {5}, {1, 3, 2, 1}, {0, 1}, nullptr}}) {
    job.keyed = {kw};
    TMat7Rec want;
    ASSERT_TRUE(Reference(job, B, true, want, msg_)) << msg_;
    TMat7Rec got = MakeMat(job.new_dims);
    ASSERT_TRUE(
        SplitOnePass(got, B, job.maps, job.weights, true, msg_, job.keyed))
        << msg_;
    EXPECT_EQ(Values(want), Values(got));
    TMat7Rec M = MakeMat(old_dims, Values(B));
    ASSERT_TRUE(SplitInPlace(M, job.new_dims, job.maps, job.weights, true, msg_,
                             job.keyed))
        << msg_;
    EXPECT_EQ(Values(want), Values(M));
    // Region 1 shares 1:3, region 2 2:1, in each of the three margins.
    EXPECT_FLOAT_EQ(B.Data()[0] * 0.25f, got.Data()[0]);
    EXPECT_FLOAT_EQ(B.Data()[6] * 2.0f / 3.0f, got.Data()[9]);
  }
}

// Splits by one keyed table keep the normalised weights of each layout in
// the table's plans: a layout met again (the same active slots, wherever
// inactive slots put them) takes them as they are, and any difference in
// the active slots (one more weighted, a weight of -0 for 0, a folded
// slot) makes its own.  Every split gives the reference's values bit for
// bit, the second time round too.
TEST_F(SplitTest, KeyedPlansMakeEachLayoutOnce) {
  const std::vector<std::int32_t> map = {1, 1, 2, 3};  // the first split
  const std::vector<float> line = {0, 1, 3, 1, 1};
  const SharedFloats rows = {2, 1, 1, 1, 1, 4, 1, 1};  // two keys, 4 weights
  const std::vector<float> zero = {0, 0.0f, 5};
  const std::vector<float> minus_zero = {0, -0.0f, 5};
  const std::shared_ptr<KeyedPlans> plans = NewKeyedPlans();
  struct Case {
    const char* name;
    int slot;  // split, keyed by key
    int key;
    int other;  // 0 or a slot of size 2 (3 in slot 7), weighted by w
    const std::vector<float>* w;
    bool split;
    std::size_t made;  // tables in plans after it
  };
  const Case cases[] = {
      {"slot 7 keyed by slot 6", 7, 6, 0, nullptr, true, 1},
      {"an inactive slot between", 7, 5, 6, nullptr, true, 1},
      {"an inactive slot outside", 7, 6, 3, nullptr, true, 1},
      {"duplicating normalises nothing", 7, 6, 0, nullptr, false, 1},
      {"another slot weighted", 7, 6, 3, &zero, true, 2},
      {"its weight -0", 7, 6, 3, &minus_zero, true, 3},
      {"folded with a short first dimension", 6, 5, 7, nullptr, true, 4},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      Sizes7 old_dims = Ones();
      old_dims[c.slot] = 3;
      old_dims[c.key] = 2;
      if (c.other != 0) old_dims[c.other] = c.other == 7 ? 3 : 2;
      Job job(old_dims);
      job.new_dims[c.slot] = 4;
      job.maps[c.slot] = map;
      job.weights[c.slot] = line;
      if (c.w != nullptr) job.weights[c.other] = *c.w;
      job.keyed.push_back({c.slot, {c.key}, rows, {}, plans});
      TMat7Rec B = MakeMat(old_dims);
      for (std::int64_t i = 0; i < B.NumElements(); ++i) {
        B.Data()[i] = (i % 3 == 1 ? -1.0f : 1.0f) * (1.0f + 0.37f * i);
      }
      TMat7Rec want;
      ASSERT_TRUE(Reference(job, B, c.split, want, msg_)) << msg_;
      TMat7Rec got = MakeMat(job.new_dims);
      ASSERT_TRUE(
          SplitOnePass(got, B, job.maps, job.weights, c.split, msg_, job.keyed))
          << msg_;
      TMat7Rec M = MakeMat(old_dims, Values(B));
      ASSERT_TRUE(SplitInPlace(M, job.new_dims, job.maps, job.weights, c.split,
                               msg_, job.keyed))
          << msg_;
      for (std::int64_t i = 0; i < want.NumElements(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(want.Data()[i]),
                  std::bit_cast<std::uint32_t>(got.Data()[i]))
            << "cell " << i;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(want.Data()[i]),
                  std::bit_cast<std::uint32_t>(M.Data()[i]))
            << "in place, cell " << i;
      }
      // The second time round, every layout is found.
      EXPECT_EQ(round == 0 ? c.made : std::end(cases)[-1].made,
                PlansMade(*plans));
    }
  }
}

// One old element of three split into two with weights 2 and 6; the others
// keep weight 1.  Run with the expanded dimension in every slot, against a
// second, unexpanded slot of size 2, so that a mix-up of slots and levels
// shows.
TEST_F(SplitTest, OneSplitElementWeights2And6InEverySlot) {
  const std::vector<std::int32_t> map = {1, 2, 2, 3};
  const std::vector<float> weights = {0, 1, 2, 6, 1};  // entries 1..4
  for (int k = 1; k <= 7; ++k) {
    SCOPED_TRACE("expanded slot " + std::to_string(k));
    const int other = k == 7 ? 6 : 7;
    Sizes7 old_dims = Ones();
    old_dims[k] = 3;
    old_dims[other] = 2;
    Job job{old_dims};
    job.new_dims[k] = 4;
    job.maps[k] = map;
    job.weights[k] = weights;

    TMat7Rec B = MakeMat(old_dims);
    for (std::int32_t o = 1; o <= 3; ++o) {
      for (std::int32_t r = 1; r <= 2; ++r) {
        Sizes7 j = Ones();
        j[k] = o;
        j[other] = r;
        B.At(j) = static_cast<float>(8 * o + 100 * r);  // 108, 116, ...
      }
    }
    TMat7Rec W = MakeMat(job.new_dims);
    ASSERT_TRUE(CreateSimpleWeights(W, job.weights, msg_)) << msg_;
    ASSERT_TRUE(NormalizeWeights(env_, W, W.Dims, job.maps, msg_)) << msg_;
    TMat7Rec A = MakeMat(job.new_dims);
    ASSERT_TRUE(SplitMat7(A, W, B, job.maps, msg_)) << msg_;
    EXPECT_EQ("", msg_);

    const float want_w[] = {1.0f, 0.25f, 0.75f, 1.0f};
    for (std::int32_t r = 1; r <= 2; ++r) {
      const float old[] = {8.0f + 100 * r, 16.0f + 100 * r, 24.0f + 100 * r};
      const float want_a[] = {old[0], old[1] / 4, old[1] * 3 / 4, old[2]};
      for (std::int32_t i = 1; i <= 4; ++i) {
        Sizes7 j = Ones();
        j[k] = i;
        j[other] = r;
        EXPECT_EQ(want_w[i - 1], W.At(j)) << "row " << r << " new " << i;
        EXPECT_EQ(want_a[i - 1], A.At(j)) << "row " << r << " new " << i;
      }
    }
  }
}

// Weights 40, 35, 25 over three new elements replacing one of ten: each
// row's three new cells get 40, 35 and 25 percent of the old value.
TEST_F(SplitTest, WeightsFortyThirtyFiveTwentyFive) {
  std::vector<std::int32_t> map;
  std::vector<float> weights = {0};
  for (std::int32_t o = 1; o <= 10; ++o) {
    const int copies = o == 4 ? 3 : 1;
    for (int c = 0; c < copies; ++c) map.push_back(o);
  }
  for (std::size_t j = 0; j < map.size(); ++j) weights.push_back(1);
  weights[4] = 40;
  weights[5] = 35;
  weights[6] = 25;
  // Header dimensions COM(10) x REG(2): COM is slot 7, REG slot 6.
  Sizes7 old_dims = Ones();
  old_dims[7] = 10;
  old_dims[6] = 2;
  Job job{old_dims};
  job.new_dims[7] = 12;
  job.maps[7] = map;
  job.weights[7] = weights;
  std::vector<float> old_values(20, 0.0f);
  for (int i = 0; i < 20; ++i) old_values[i] = 100.0f * (i + 1);
  const TMat7Rec B = MakeMat(old_dims, old_values);
  TMat7Rec A;
  ASSERT_TRUE(Reference(job, B, true, A, msg_)) << msg_;
  const std::vector<float> got = Values(A);
  for (int r = 0; r < 2; ++r) {
    SCOPED_TRACE(r);
    const float* row = got.data() + r * 12;
    const float* orow = old_values.data() + r * 10;
    EXPECT_EQ(orow[0], row[0]);
    EXPECT_EQ(orow[2], row[2]);
    EXPECT_EQ(orow[3] * 0.40f, row[3]);
    EXPECT_EQ(orow[3] * 0.35f, row[4]);
    EXPECT_EQ(orow[3] * 0.25f, row[5]);
    EXPECT_EQ(orow[4], row[6]);
    EXPECT_EQ(orow[9], row[11]);
  }
  EXPECT_EQ(160.0f, got[3]);  // 40 % of 400
  EXPECT_EQ(140.0f, got[4]);
  EXPECT_EQ(100.0f, got[5]);
}

struct PairCase {
  const char* name;
  float w1, w2;
  float want1, want2;
};

// Normalised weights of one split into two, and the new cells still add up
// to the old value.  A group whose weights add up to 0 keeps each weight
// divided by the number of its cells.
TEST_F(SplitTest, PairsOfWeights) {
  const PairCase cases[] = {
      {"3 and -1", 3, -1, 1.5f, -0.5f},
      {"2 and 6", 2, 6, 0.25f, 0.75f},
      {"sum zero", 2, -2, 1.0f, -1.0f},
      {"both zero", 0, 0, 0.0f, 0.0f},
  };
  const std::vector<std::int32_t> map = {1, 1};
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> weights = {0, c.w1, c.w2};
    Sizes7 old_dims = Ones();
    Job job{old_dims};
    job.new_dims[7] = 2;
    job.maps[7] = map;
    job.weights[7] = weights;
    TMat7Rec W = MakeMat(job.new_dims);
    ASSERT_TRUE(CreateSimpleWeights(W, job.weights, msg_));
    ASSERT_TRUE(NormalizeWeights(env_, W, W.Dims, job.maps, msg_));
    EXPECT_EQ((std::vector<float>{c.want1, c.want2}), Values(W));
    const TMat7Rec B = MakeMat(old_dims, {10.0f});
    TMat7Rec A = MakeMat(job.new_dims);
    ASSERT_TRUE(SplitMat7(A, W, B, job.maps, msg_));
    const std::vector<float> a = Values(A);
    EXPECT_EQ(c.want1 * 10.0f, a[0]);
    EXPECT_EQ(c.want2 * 10.0f, a[1]);
    if (c.w1 + c.w2 != 0) {
      EXPECT_EQ(10.0f, a[0] + a[1]);
    }
  }
}

// A square matrix whose two slots are over the same split set, element 2 of
// 3 split with weights 1 and 1: a split-by-split cell gets a quarter, a cell
// split in one slot only a half, the rest the whole.
TEST_F(SplitTest, TwoSlotsOverTheSameSplitSet) {
  const std::vector<std::int32_t> map = {1, 2, 2, 3};
  const std::vector<float> weights = {0, 1, 1, 1, 1};
  Sizes7 old_dims = Ones();
  old_dims[6] = 3;
  old_dims[7] = 3;
  Job job{old_dims};
  job.new_dims[6] = 4;
  job.new_dims[7] = 4;
  job.maps[6] = map;
  job.maps[7] = map;
  job.weights[6] = weights;
  job.weights[7] = weights;
  const TMat7Rec B = MakeMat(old_dims, std::vector<float>(9, 8.0f));
  for (bool split : {true, false}) {
    SCOPED_TRACE(split ? "split" : "duplicate");
    TMat7Rec A;
    ASSERT_TRUE(Reference(job, B, split, A, msg_)) << msg_;
    const std::vector<float> a = Values(A);
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        const int split_slots = (r == 1 || r == 2) + (c == 1 || c == 2);
        const float want =
            split ? 8.0f / static_cast<float>(1 << split_slots) : 8.0f;
        EXPECT_EQ(want, a[r * 4 + c]) << r << "," << c;
      }
    }
  }
}

TEST_F(SplitTest, NoMappingsOrWeightsCopies) {
  Sizes7 dims = Ones();
  dims[5] = 2;
  dims[7] = 3;
  const std::vector<float> old_values = {1, -2, 3.5f, -0.0f, 5, 6e30f};
  const TMat7Rec B = MakeMat(dims, old_values);
  Job job{dims};
  for (bool split : {true, false}) {
    TMat7Rec A;
    ASSERT_TRUE(Reference(job, B, split, A, msg_)) << msg_;
    const std::vector<float> a = Values(A);
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(old_values[i]),
                std::bit_cast<std::uint32_t>(a[i]));
    }
  }
  // Without weights, CreateSimpleWeights makes every weight 1.
  TMat7Rec W = MakeMat(dims);
  ASSERT_TRUE(CreateSimpleWeights(W, SlotWeights{}, msg_));
  EXPECT_EQ(std::vector<float>(6, 1.0f), Values(W));
}

// Duplicate: every new cell of a group gets the old value.
TEST_F(SplitTest, DuplicateCopiesIntoEveryNewCell) {
  const std::vector<std::int32_t> map = {1, 1, 1, 2};
  Sizes7 old_dims = Ones();
  old_dims[3] = 2;
  old_dims[7] = 2;
  Job job{old_dims};
  job.new_dims[3] = 4;
  job.maps[3] = map;
  const TMat7Rec B = MakeMat(old_dims, {1, 2, 3, 4});
  TMat7Rec A;
  ASSERT_TRUE(Reference(job, B, false, A, msg_));
  EXPECT_EQ((std::vector<float>{1, 2, 1, 2, 1, 2, 3, 4}), Values(A));
}

// The product of the slot weights is formed in double from slot 1 and only
// then rounded: 3 * (1/3 as single) is not 1 in single arithmetic chains.
TEST_F(SplitTest, SimpleWeightsMultiplyInDoubleFromSlotOne) {
  Sizes7 dims = Ones();
  dims[1] = 2;
  dims[4] = 2;
  dims[7] = 2;
  const std::vector<float> w1 = {0, 3.0f, 0.1f};
  const std::vector<float> w4 = {0, 1.0f / 3.0f, 7.0f};
  const std::vector<float> w7 = {0, 0.7f, 16777217.0f};
  SlotWeights weights{};
  weights[1] = w1;
  weights[4] = w4;
  weights[7] = w7;
  TMat7Rec W = MakeMat(dims);
  ASSERT_TRUE(CreateSimpleWeights(W, weights, msg_));
  for (int a = 1; a <= 2; ++a) {
    for (int b = 1; b <= 2; ++b) {
      for (int c = 1; c <= 2; ++c) {
        Sizes7 j = Ones();
        j[1] = a;
        j[4] = b;
        j[7] = c;
        const double p = static_cast<double>(w1[a]) * w4[b] * w7[c];
        EXPECT_EQ(static_cast<float>(p), W.At(j)) << a << b << c;
      }
    }
  }
}

struct CheckCase {
  const char* name;
  bool a_nil, w_nil, b_nil, w_other_dims;
  std::string want;
};

TEST_F(SplitTest, SplitMat7ChecksInOrder) {
  const CheckCase cases[] = {
      {"all nil", true, true, true, true, "Unexpected nil A Root [SplitMat7]"},
      {"W and B nil", false, true, true, true,
       "Unexpected nil W Root [SplitMat7]"},
      {"B nil", false, false, true, true, "Unexpected nil B Root [SplitMat7]"},
      {"dims", false, false, false, true,
       "A and W had different dimensions [SplitMat7]"},
  };
  Sizes7 dims = Ones();
  dims[7] = 2;
  Sizes7 other = Ones();
  other[6] = 2;
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    TMat7Rec A, W, B;
    if (!c.a_nil) A = MakeMat(dims, {5, 5});
    if (!c.w_nil) W = MakeMat(c.w_other_dims ? other : dims, {1, 1});
    if (!c.b_nil) B = MakeMat(dims, {2, 3});
    EXPECT_FALSE(SplitMat7(A, W, B, SlotMaps{}, msg_));
    EXPECT_EQ(c.want, msg_);
    if (!c.a_nil) {
      EXPECT_EQ((std::vector<float>{5, 5}), Values(A));
    }
  }
  TMat7Rec W;
  EXPECT_FALSE(CreateSimpleWeights(W, SlotWeights{}, msg_));
  EXPECT_EQ("Unexpected nil W Root [CreateSimpleWeights]", msg_);
  EXPECT_FALSE(NormalizeWeights(env_, W, dims, SlotMaps{}, msg_));
  EXPECT_EQ("Unexpected nil W Root [NormalizeWeights]", msg_);
}

// Mappings and weights that do not fit the arrays are refused before any
// cell is touched, instead of being read or written out of bounds.
TEST_F(SplitTest, MappingsThatDoNotFitAreRefused) {
  Sizes7 old_dims = Ones();
  old_dims[7] = 2;
  Sizes7 new_dims = Ones();
  new_dims[7] = 3;
  const std::vector<std::int32_t> good = {1, 2, 2};
  const std::vector<std::int32_t> short_map = {1, 2};
  const std::vector<std::int32_t> beyond = {1, 2, 3};
  const std::vector<std::int32_t> zero = {1, 0, 2};
  struct Case {
    const char* name;
    std::span<const std::int32_t> map;
    std::string want;
  };
  const Case cases[] = {
      {"short", short_map, "Mapping of slot 7 too short [SplitMat7]"},
      {"beyond B", beyond, "Old index out of range in slot 7 [SplitMat7]"},
      {"zero", zero, "Old index out of range in slot 7 [SplitMat7]"},
      {"unmapped but larger",
       {},
       "Old index out of range in slot 7 [SplitMat7]"},
  };
  const TMat7Rec B = MakeMat(old_dims, {1, 2});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMat7Rec A = MakeMat(new_dims, {9, 9, 9});
    const TMat7Rec W = MakeMat(new_dims, {1, 1, 1});
    SlotMaps maps{};
    maps[7] = c.map;
    EXPECT_FALSE(SplitMat7(A, W, B, maps, msg_));
    EXPECT_EQ(c.want, msg_);
    EXPECT_EQ((std::vector<float>{9, 9, 9}), Values(A));
    std::string fast_want = c.want;
    fast_want.replace(fast_want.find("[SplitMat7]"), 11, "[SplitOnePass]");
    EXPECT_FALSE(SplitOnePass(A, B, maps, SlotWeights{}, false, msg_));
    EXPECT_EQ(fast_want, msg_);
    EXPECT_EQ((std::vector<float>{9, 9, 9}), Values(A));
  }
  TMat7Rec W = MakeMat(new_dims, {4, 4, 4});
  SlotMaps maps{};
  maps[7] = std::span<const std::int32_t>(beyond);
  Sizes7 small = Ones();
  small[7] = 2;
  EXPECT_FALSE(NormalizeWeights(env_, W, small, maps, msg_));
  EXPECT_EQ("Old index out of range in slot 7 [NormalizeWeights]", msg_);
  maps[7] = short_map;
  EXPECT_FALSE(NormalizeWeights(env_, W, W.Dims, maps, msg_));
  EXPECT_EQ("Mapping of slot 7 too short [NormalizeWeights]", msg_);
  const std::vector<float> short_weights = {0, 1, 1};  // needs 4 entries
  SlotWeights weights{};
  weights[7] = short_weights;
  EXPECT_FALSE(CreateSimpleWeights(W, weights, msg_));
  EXPECT_EQ("Weights of slot 7 too short [CreateSimpleWeights]", msg_);
  EXPECT_EQ((std::vector<float>{4, 4, 4}), Values(W));
  maps[7] = good;
  EXPECT_FALSE(SplitOnePass(W, B, maps, weights, true, msg_));
  EXPECT_EQ("Weights of slot 7 too short [SplitOnePass]", msg_);
}

TEST_F(SplitTest, NormalizeWeightsPassesOnAllocationFailure) {
  env_.memory.avail_virtual_kb = 1000;  // FreeMemKB < 0
  Sizes7 dims = Ones();
  dims[7] = 2;
  // W is made against MakeMat's own plentiful figures.
  TMat7Rec W = MakeMat(dims, {3, 5});
  EXPECT_FALSE(NormalizeWeights(env_, W, dims, SlotMaps{}, msg_));
  EXPECT_EQ(
      "Not enough memory for Real array size (2*1*1*1*1*1*1) \r\n"
      "Required: 0 MB, [Reals:0MB, Pointers:0MB, Heap overhead:0MB]\r\n"
      "Available: -49 MB.   Already used: 20 MB. \r\n"
      " [AllocArr7UK (Real)] [AllocMat7UK (Real)] [NormalizeWeights]",
      msg_);
  EXPECT_EQ((std::vector<float>{3, 5}), Values(W));
}

// A split counts the non-zero values it writes; the count must be the one a
// separate pass gives, or the storage decision would go wrong.
void ExpectCountedAsWritten(TMat7Rec& m) {
  ASSERT_TRUE(m.Counted);
  const std::int64_t nnz = m.NNZ;
  const std::int64_t total = m.Total;
  std::string msg;
  ASSERT_TRUE(CountNonZeroes(m, msg)) << msg;
  EXPECT_EQ(m.NNZ, nnz);
  EXPECT_EQ(m.Total, total);
}

// The one-pass path gives, bit for bit, what the reference sequence gives,
// over random shapes, mappings, weights (zero-sum groups, negatives, zeros)
// and values (NaN, infinities, -0.0 and denormals included).
TEST_F(SplitTest, OnePassEqualsReferenceBitForBit) {
  std::mt19937 rng(20261215);
  auto pick = [&](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  };
  const float specials[] = {0.0f,
                            -0.0f,
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            1e-40f,
                            3.4e38f};
  auto value = [&]() -> float {
    if (pick(0, 40) == 0) return specials[pick(0, 6)];
    return std::uniform_real_distribution<float>(-1000.0f, 1000.0f)(rng);
  };
  auto weight = [&]() -> float {
    switch (pick(0, 9)) {
      case 0:
        return 0.0f;
      case 1:
        return -static_cast<float>(pick(1, 5));
      case 2:
        return static_cast<float>(pick(1, 9)) / 7.0f;
      default:
        return std::uniform_real_distribution<float>(0.01f, 100.0f)(rng);
    }
  };
  int compared = 0;
  int compared_in_place = 0;
  int compared_streamed = 0;
  int compared_entries = 0;
  int compared_pooled = 0;
  // Pools whose batches hold a few leaves or a part of one, so that small
  // arrays are shared out in many batches, cut anywhere.
  std::vector<std::unique_ptr<SplitPool>> pools;
  for (auto [threads, batch] : {std::pair{2, 1}, {3, 5}, {4, 64}, {3, 300}}) {
    pools.push_back(std::make_unique<SplitPool>(threads, batch));
  }
  // The values made on a pool against the reference's, bit for bit.
  auto expect_as_reference = [&](const TMat7Rec& want, const float* got,
                                 std::size_t n, const char* how) {
    ASSERT_EQ(static_cast<std::size_t>(want.NumElements()), n) << how;
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(want.Data()[i]),
                std::bit_cast<std::uint32_t>(got[i]))
          << how << ", cell " << i;
      ++compared_pooled;
    }
  };
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE(trial);
    Sizes7 old_dims = Ones();
    Job job{old_dims};
    std::array<std::vector<std::int32_t>, 8> maps;
    std::array<std::vector<float>, 8> weights;
    const int nslots = pick(1, 4);
    for (int s = 0; s < nslots; ++s) {
      const int k = pick(1, 7);
      old_dims[k] = pick(1, 4);
    }
    job.new_dims = old_dims;
    for (int k = 1; k <= 7; ++k) {
      if (pick(0, 2) == 0) {
        // A slot that is not expanded: now and then it still has weights,
        // or the new array holds fewer positions of it than the old.
        if (pick(0, 3) == 0) {
          weights[k].assign(old_dims[k] + 1, 0.0f);
          for (int j = 1; j <= old_dims[k]; ++j) weights[k][j] = weight();
          job.weights[k] = weights[k];
        } else if (pick(0, 4) == 0 && old_dims[k] > 1) {
          job.new_dims[k] = old_dims[k] - 1;
        }
        continue;
      }
      maps[k].clear();
      for (std::int32_t o = 1; o <= old_dims[k]; ++o) {
        const int copies = pick(0, 3) == 0 ? pick(2, 4) : 1;
        for (int c = 0; c < copies; ++c) maps[k].push_back(o);
      }
      // Zero-sum groups appear now and then.
      weights[k].assign(maps[k].size() + 1, 0.0f);
      for (std::size_t j = 1; j <= maps[k].size(); ++j)
        weights[k][j] = weight();
      if (pick(0, 3) == 0 && maps[k].size() >= 2 && maps[k][0] == maps[k][1]) {
        weights[k][2] = -weights[k][1];
      }
      job.new_dims[k] = static_cast<std::int32_t>(maps[k].size());
      job.maps[k] = maps[k];
      if (pick(0, 4) != 0) job.weights[k] = weights[k];
    }
    // Now and then an expanded slot's weights vary with one or two other
    // slots, as shares by region do.
    std::vector<KeyedWeights> full_keyed;  // rows of a few, made whole
    if (trial % 3 == 0) {
      std::vector<int> mapped;
      std::vector<int> others;
      for (int k = 1; k <= 7; ++k) {
        (job.maps[k].empty() ? others : mapped).push_back(k);
      }
      if (!mapped.empty()) {
        KeyedWeights kw;
        kw.slot = mapped[pick(0, static_cast<int>(mapped.size()) - 1)];
        std::shuffle(others.begin(), others.end(), rng);
        const int nkeys = std::min<int>(pick(1, 2), others.size());
        std::int64_t combos = 1;
        for (int i = 0; i < nkeys; ++i) {
          kw.key_slots.push_back(others[i]);
          combos *= job.new_dims[others[i]];
        }
        // Rows of every position, or now and then of a few only, the
        // others keeping the slot's weights.
        const std::int32_t n = job.new_dims[kw.slot];
        if (pick(0, 1) == 0) {
          for (std::int32_t j = 0; j < n; ++j) {
            if (pick(0, 2) != 0) kw.positions.push_back(j);
          }
        }
        const std::int64_t m =
            kw.positions.empty() ? n : std::ssize(kw.positions);
        std::vector<float> table(combos * m);
        for (float& w : table) w = weight();
        if (!kw.positions.empty()) {
          // What they stand for: rows of every position.
          std::vector<float> full(combos * n);
          for (std::int64_t c = 0; c < combos; ++c) {
            for (std::int32_t j = 0; j < n; ++j) {
              full[c * n + j] = job.weights[kw.slot].empty()
                                    ? 1.0f
                                    : job.weights[kw.slot][j + 1];
            }
            for (std::int64_t t = 0; t < m; ++t) {
              full[c * n + kw.positions[t]] = table[c * m + t];
            }
          }
          full_keyed = {KeyedWeights{kw.slot, kw.key_slots, full, {}, nullptr}};
        }
        kw.table = std::move(table);
        // Half of them keep their plans: every split of the trial after the
        // first takes its normalised weights from there.
        if (trial % 2 == 0) kw.plans = NewKeyedPlans();
        job.keyed.push_back(std::move(kw));
      }
    }
    TMat7Rec B = MakeMat(old_dims);
    for (std::int64_t i = 0; i < B.NumElements(); ++i) B.Data()[i] = value();
    for (bool split : {true, false}) {
      TMat7Rec want;
      ASSERT_TRUE(Reference(job, B, split, want, msg_)) << msg_;
      if (!full_keyed.empty()) {
        Job whole = job;
        whole.keyed = full_keyed;
        TMat7Rec same;
        ASSERT_TRUE(Reference(whole, B, split, same, msg_)) << msg_;
        for (std::int64_t i = 0; i < want.NumElements(); ++i) {
          ASSERT_EQ(std::bit_cast<std::uint32_t>(same.Data()[i]),
                    std::bit_cast<std::uint32_t>(want.Data()[i]))
              << "rows of a few positions, cell " << i;
        }
      }
      TMat7Rec got = MakeMat(job.new_dims);
      ASSERT_TRUE(
          SplitOnePass(got, B, job.maps, job.weights, split, msg_, job.keyed))
          << msg_;
      ASSERT_EQ(want.NumElements(), got.NumElements());
      ExpectCountedAsWritten(got);
      for (std::int64_t i = 0; i < got.NumElements(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(want.Data()[i]),
                  std::bit_cast<std::uint32_t>(got.Data()[i]))
            << (split ? "split" : "duplicate") << " cell " << i;
        ++compared;
      }
      SplitPool& pool = *pools[static_cast<std::size_t>(trial) % pools.size()];
      {
        TMat7Rec pooled = MakeMat(job.new_dims);
        ASSERT_TRUE(SplitOnePass(pooled, B, job.maps, job.weights, split, msg_,
                                 job.keyed, &pool))
            << msg_;
        ExpectCountedAsWritten(pooled);
        ASSERT_EQ(got.NNZ, pooled.NNZ);
        expect_as_reference(want, pooled.Data(),
                            static_cast<std::size_t>(pooled.NumElements()),
                            "held, on a pool");
      }
      // The same from the old values as a stream, in runs of any length,
      // some decoded into the sink's rooms and some handed on where they
      // lie (as a mapped file's records are), each in a copy of its own
      // that dies with the call.
      if (CanSplitFromStream(old_dims, job.new_dims, job.maps)) {
        const std::vector<float> old_values = Values(B);
        const std::size_t piece = static_cast<std::size_t>(
            pick(0, 3) == 0 ? pick(1, 3 * old_dims[7] + 2) : pick(1, 9));
        const int held_every = pick(1, 3);  // 3: never held
        const ValueGiver source = [&](ValueSink& sink, std::string& m) {
          int turn = 0;
          for (std::size_t at = 0; at < old_values.size(); at += piece) {
            const std::size_t n = std::min(piece, old_values.size() - at);
            const auto first =
                old_values.begin() + static_cast<std::ptrdiff_t>(at);
            if (held_every < 3 && ++turn % held_every == 0) {
              const std::vector<float> lent(first, first + n);
              if (!sink.TakeHeld(lent.data(), n, ValueSink::kNotCounted, m)) {
                return false;
              }
              continue;
            }
            std::copy_n(first, n, sink.Room(n));
            if (!sink.Took(n, ValueSink::kNotCounted, m)) return false;
          }
          return true;
        };
        TMat7Rec streamed = MakeMat(job.new_dims);
        ArraySink into(streamed);
        ASSERT_TRUE(SplitFromStream(into, job.new_dims, old_dims, source,
                                    job.maps, job.weights, split, msg_,
                                    job.keyed))
            << msg_;
        ASSERT_TRUE(into.Finish(msg_)) << msg_;
        ExpectCountedAsWritten(streamed);
        for (std::int64_t i = 0; i < streamed.NumElements(); ++i) {
          ASSERT_EQ(std::bit_cast<std::uint32_t>(want.Data()[i]),
                    std::bit_cast<std::uint32_t>(streamed.Data()[i]))
              << (split ? "split" : "duplicate") << " streamed, cell " << i
              << " old " << DimsText(old_dims) << " new "
              << DimsText(job.new_dims) << " piece " << piece << " maps "
              << [&] {
                   std::string t;
                   for (int k = 1; k <= 7; ++k) {
                     t += std::to_string(k) + ":";
                     for (int x : job.maps[k]) t += std::to_string(x) + ",";
                     t += job.weights[k].empty() ? " " : "w ";
                   }
                   return t;
                 }();
          ++compared_streamed;
        }
        // And handed on as made, with no array at all.
        VectorSink made;
        ASSERT_TRUE(SplitFromStream(made, job.new_dims, old_dims, source,
                                    job.maps, job.weights, split, msg_,
                                    job.keyed))
            << msg_;
        ASSERT_EQ(static_cast<std::size_t>(want.NumElements()),
                  made.values.size());
        for (std::size_t i = 0; i < made.values.size(); ++i) {
          ASSERT_EQ(std::bit_cast<std::uint32_t>(want.Data()[i]),
                    std::bit_cast<std::uint32_t>(made.values[i]))
              << (split ? "split" : "duplicate") << " handed on, cell " << i;
        }
        // And on a pool, gathered into batches: the same values, the same
        // count, as the caller alone makes them.
        TMat7Rec pooled = MakeMat(job.new_dims);
        ArraySink into_pooled(pooled);
        ASSERT_TRUE(SplitFromStream(into_pooled, job.new_dims, old_dims, source,
                                    job.maps, job.weights, split, msg_,
                                    job.keyed, &pool))
            << msg_;
        ASSERT_TRUE(into_pooled.Finish(msg_)) << msg_;
        ExpectCountedAsWritten(pooled);
        ASSERT_EQ(streamed.NNZ, pooled.NNZ);
        expect_as_reference(want, pooled.Data(), made.values.size(),
                            "streamed, on a pool");
      }
      // The same from the old array's non-zero values with their positions,
      // in batches of any size: the new non-zero values with theirs.
      if (CanSplitEntries(old_dims, job.new_dims, job.maps)) {
        std::vector<std::int64_t> old_pos;
        std::vector<float> old_val;
        for (std::int64_t i = 0; i < B.NumElements(); ++i) {
          if (IsNonZero(B.Data()[i])) {
            old_pos.push_back(i);
            old_val.push_back(B.Data()[i]);
          }
        }
        const auto piece = static_cast<std::size_t>(pick(1, 7));
        const EntryGiver source = [&](EntrySink& sink, std::string& m) {
          for (std::size_t at = 0; at < old_pos.size(); at += piece) {
            const std::size_t n = std::min(piece, old_pos.size() - at);
            if (!sink.TookEntries(old_pos.data() + at, old_val.data() + at, n,
                                  m)) {
              return false;
            }
          }
          return true;
        };
        EntryVectors made;
        ASSERT_TRUE(SplitEntries(made, job.new_dims, old_dims, source, job.maps,
                                 job.weights, split, msg_, job.keyed))
            << msg_;
        std::size_t e = 0;
        for (std::int64_t i = 0; i < want.NumElements(); ++i) {
          if (!IsNonZero(want.Data()[i])) continue;
          ASSERT_LT(e, made.positions.size()) << "cell " << i;
          ASSERT_EQ(i, made.positions[e]);
          ASSERT_EQ(std::bit_cast<std::uint32_t>(want.Data()[i]),
                    std::bit_cast<std::uint32_t>(made.values[e]))
              << (split ? "split" : "duplicate") << " entries, cell " << i;
          ++e;
          ++compared_entries;
        }
        ASSERT_EQ(e, made.positions.size());
        // Counted only: the number of entries made.
        EntryCounter counter;
        ASSERT_TRUE(SplitEntries(counter, job.new_dims, old_dims, source,
                                 job.maps, job.weights, split, msg_, job.keyed))
            << msg_;
        ASSERT_EQ(static_cast<std::int64_t>(e), counter.counted);
      }
      // The same in place, where the mappings allow it.
      TMat7Rec M = MakeMat(old_dims, Values(B));
      if (!CanSplitInPlace(M, job.new_dims, job.maps)) continue;
      ASSERT_TRUE(SplitInPlace(M, job.new_dims, job.maps, job.weights, split,
                               msg_, job.keyed))
          << msg_;
      ASSERT_EQ(job.new_dims, M.Dims);
      ASSERT_EQ(want.NumElements(), M.NumElements());
      ExpectCountedAsWritten(M);
      for (std::int64_t i = 0; i < M.NumElements(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(want.Data()[i]),
                  std::bit_cast<std::uint32_t>(M.Data()[i]))
            << (split ? "split" : "duplicate") << " in place, cell " << i;
        ++compared_in_place;
      }
    }
  }
  EXPECT_GT(compared, 10000);
  EXPECT_GT(compared_in_place, 5000);
  EXPECT_GT(compared_streamed, 5000);
  EXPECT_GT(compared_entries, 3000);
  EXPECT_GT(compared_pooled, 20000);
  for (const auto& pool : pools) EXPECT_GT(pool->pieces(), 50u);
}

// Over arrays large enough that the entries kept for leaves still to come
// fill and empty the window many times (a split element in an outer slot
// makes the inner slots go round again; one in the slot folded with a
// short first dimension makes slot 7 go back within a leaf), the entries
// made are the non-zero values of the streamed split, given in batches of
// any size.
TEST_F(SplitTest, EntriesOfLargeArraysEqualStreamedSplit) {
  std::mt19937 rng(20270102);
  struct Shape {
    Sizes7 old_dims;
    int slot;  // the slot split: old position 1 into three, 3 into two
  };
  const Shape shapes[] = {
      {{0, 1, 1, 1, 1, 4, 150, 100}, 5},  // the inner slots go round
      {{0, 1, 1, 1, 1, 70, 65, 3}, 6},    // folded into slot 7, which goes back
      {{0, 1, 1, 1, 1, 1, 300, 65}, 7},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.slot);
    Job job{shape.old_dims};
    std::vector<std::int32_t> map;
    std::vector<float> weights{0.0f};
    for (std::int32_t o = 1; o <= shape.old_dims[shape.slot]; ++o) {
      const int copies = o == 1 ? 3 : o == 3 ? 2 : 1;
      for (int c = 0; c < copies; ++c) {
        map.push_back(o);
        weights.push_back(static_cast<float>(1 + (map.size() % 4)));
      }
    }
    job.new_dims[shape.slot] = static_cast<std::int32_t>(map.size());
    job.maps[shape.slot] = map;
    job.weights[shape.slot] = weights;
    TMat7Rec B = MakeMat(shape.old_dims);
    std::vector<std::int64_t> old_pos;
    std::vector<float> old_val;
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (std::int64_t i = 0; i < B.NumElements(); ++i) {
      const float v = unit(rng) < 0.3f ? unit(rng) * 100.0f - 50.0f : 0.0f;
      B.Data()[i] = v;
      if (IsNonZero(v)) {
        old_pos.push_back(i);
        old_val.push_back(v);
      }
    }
    const std::vector<float> old_values = Values(B);
    for (bool split : {true, false}) {
      const ValueGiver values = [&](ValueSink& sink, std::string& m) {
        return sink.TakeHeld(old_values.data(), old_values.size(),
                             ValueSink::kNotCounted, m);
      };
      VectorSink want;
      ASSERT_TRUE(SplitFromStream(want, job.new_dims, shape.old_dims, values,
                                  job.maps, job.weights, split, msg_))
          << msg_;
      std::uniform_int_distribution<std::size_t> piece(1, 3000);
      const EntryGiver entries = [&](EntrySink& sink, std::string& m) {
        for (std::size_t at = 0; at < old_pos.size();) {
          const std::size_t n = std::min(piece(rng), old_pos.size() - at);
          if (!sink.TookEntries(old_pos.data() + at, old_val.data() + at, n,
                                m)) {
            return false;
          }
          at += n;
        }
        return true;
      };
      EntryVectors made;
      ASSERT_TRUE(SplitEntries(made, job.new_dims, shape.old_dims, entries,
                               job.maps, job.weights, split, msg_))
          << msg_;
      std::size_t e = 0;
      for (std::size_t i = 0; i < want.values.size(); ++i) {
        if (!IsNonZero(want.values[i])) continue;
        ASSERT_LT(e, made.positions.size());
        ASSERT_EQ(static_cast<std::int64_t>(i), made.positions[e]);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(want.values[i]),
                  std::bit_cast<std::uint32_t>(made.values[e]));
        ++e;
      }
      EXPECT_EQ(e, made.positions.size());
      EXPECT_GT(e, 4000u);
      // A sink that needs only their number is given that alone.
      EntryCounter counter;
      ASSERT_TRUE(SplitEntries(counter, job.new_dims, shape.old_dims, entries,
                               job.maps, job.weights, split, msg_))
          << msg_;
      EXPECT_EQ(static_cast<std::int64_t>(e), counter.counted);
      EXPECT_EQ(0, counter.batches);
    }
  }
}

// Counted only, the entries of a split are counted without being made where
// no product can come out zero; values so small, or weights so small, that
// a product may round to zero are counted as they are made.  The count is
// that of the non-zero values of the streamed split either way.
TEST_F(SplitTest, EntriesCountedOnlyAsManyAsMade) {
  const float tiny = 1e-40f;  // below the normal range
  const float least_normal = std::numeric_limits<float>::min();
  struct Case {
    const char* name;
    std::vector<float> old_values;  // slot 7, 4 positions; the first split
    std::vector<float> weights;     // of the three new positions of the first
  };
  const Case cases[] = {
      {"plain", {1, 0, -2, 3}, {0, 2, 1, 1, 1, 1, 1}},
      {"least normal by a small weight",
       {least_normal, 5, 0, 1},
       {0, 1, 1, 0x1p-21f, 1, 1, 1}},
      {"below normal", {tiny, tiny, 0, 1}, {0, 1, 1, 1, 1, 1, 1}},
      {"weight that rounds to zero",
       {1e-30f, 1, 2, 3},
       {0, 1, 1e-20f, 1, 1, 1, 1}},
      {"zero weight", {1, 2, 0, 4}, {0, 1, 0, 1, 1, 1, 1}},
      {"infinite value",
       {std::numeric_limits<float>::infinity(), 1, 2, 0},
       {0, 1, 1, 1, 1, 1, 1}},
  };
  Sizes7 old_dims = Ones();
  old_dims[6] = 3;
  old_dims[7] = 4;
  Job job{old_dims};
  job.new_dims[7] = 6;
  const std::vector<std::int32_t> map7 = {1, 1, 1, 2, 3, 4};
  job.maps[7] = map7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    job.weights[7] = c.weights;
    // Three rows: the values, their negatives, and the values halved.
    std::vector<float> old_values = c.old_values;
    for (float v : c.old_values) old_values.push_back(-v);
    for (float v : c.old_values) old_values.push_back(v / 2);
    std::vector<std::int64_t> old_pos;
    std::vector<float> old_val;
    for (std::size_t i = 0; i < old_values.size(); ++i) {
      if (!IsNonZero(old_values[i])) continue;
      old_pos.push_back(static_cast<std::int64_t>(i));
      old_val.push_back(old_values[i]);
    }
    const EntryGiver entries = [&](EntrySink& sink, std::string& m) {
      return sink.TookEntries(old_pos.data(), old_val.data(), old_pos.size(),
                              m);
    };
    const ValueGiver values = [&](ValueSink& sink, std::string& m) {
      return sink.TakeHeld(old_values.data(), old_values.size(),
                           ValueSink::kNotCounted, m);
    };
    for (bool split : {true, false}) {
      VectorSink want;
      ASSERT_TRUE(SplitFromStream(want, job.new_dims, old_dims, values,
                                  job.maps, job.weights, split, msg_))
          << msg_;
      const auto nonzero = std::count_if(want.values.begin(), want.values.end(),
                                         [](float v) { return IsNonZero(v); });
      EntryCounter counter;
      ASSERT_TRUE(SplitEntries(counter, job.new_dims, old_dims, entries,
                               job.maps, job.weights, split, msg_))
          << msg_;
      EXPECT_EQ(nonzero, counter.counted) << (split ? "split" : "duplicate");
    }
  }
}

// Entries must come in ascending positions within the old array.
TEST_F(SplitTest, SplitEntriesRefusesEntriesOutOfOrderOrOutside) {
  const Sizes7 old_dims{0, 1, 1, 1, 1, 1, 2, 3};
  Job job{old_dims};
  const std::vector<std::int32_t> map{1, 1, 2, 3};
  job.maps[7] = map;
  job.new_dims[7] = 4;
  const std::vector<std::vector<std::int64_t>> bad{{2, 1}, {3, 3}, {6}, {-1}};
  for (const std::vector<std::int64_t>& positions : bad) {
    const std::vector<float> values(positions.size(), 1.0f);
    const EntryGiver entries = [&](EntrySink& sink, std::string& m) {
      return sink.TookEntries(positions.data(), values.data(), positions.size(),
                              m);
    };
    EntryVectors made;
    EXPECT_FALSE(SplitEntries(made, job.new_dims, old_dims, entries, job.maps,
                              job.weights, true, msg_));
    EXPECT_EQ("Old value outside the array [SplitEntries]", msg_);
  }
}

// A stream must give exactly the old array's values, and the old leaves
// must be needed in order; anything else is refused, not guessed at.
TEST_F(SplitTest, SplitFromStreamRefusals) {
  Sizes7 old_dims = Ones();
  old_dims[6] = 2;
  old_dims[7] = 2;
  Sizes7 new_dims = old_dims;
  new_dims[6] = 3;
  const std::vector<std::int32_t> forwards = {1, 1, 2};
  const std::vector<std::int32_t> backwards = {2, 1, 2};
  struct Case {
    const char* name;
    const std::vector<std::int32_t>* map6;
    std::size_t values;
    std::string want;
  };
  const Case cases[] = {
      {"too many", &forwards, 5,
       "More old values than the array holds [SplitFromStream]"},
      {"too few", &forwards, 3,
       "Fewer old values than the array holds [SplitFromStream]"},
      {"out of order", &backwards, 4,
       "Old values needed out of order [SplitFromStream]"},
  };
  const std::vector<std::int32_t> identity = {1, 2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlotMaps maps{};
    maps[6] = *c.map6;
    maps[7] = identity;  // a mapping: the first dimension is not folded in
    EXPECT_EQ(c.map6 == &forwards,
              CanSplitFromStream(old_dims, new_dims, maps));
    const std::vector<float> values(c.values, 1.0f);
    const ValueGiver source = [&](ValueSink& sink, std::string& m) {
      std::copy(values.begin(), values.end(), sink.Room(values.size()));
      return sink.Took(values.size(), ValueSink::kNotCounted, m);
    };
    TMat7Rec A = MakeMat(new_dims);
    ArraySink into(A);
    EXPECT_FALSE(SplitFromStream(into, new_dims, old_dims, source, maps, {},
                                 true, msg_));
    EXPECT_EQ(c.want, msg_);
  }
  // Values handed on stop where the taker refuses them, with its message.
  struct Refusing final : ValueSink {
    std::vector<float> room;
    int taken = 0;
    float* Room(std::size_t n) override {
      room.resize(n);
      return room.data();
    }
    bool Took(std::size_t, std::int64_t, std::string& m) override {
      if (++taken < 2) return true;
      m = "taker full";
      return false;
    }
  } out;
  SlotMaps maps{};
  maps[6] = forwards;
  maps[7] = identity;
  const ValueGiver source = [](ValueSink& sink, std::string& m) {
    std::fill_n(sink.Room(4), 4, 1.0f);
    return sink.Took(4, ValueSink::kNotCounted, m);
  };
  EXPECT_FALSE(
      SplitFromStream(out, new_dims, old_dims, source, maps, {}, true, msg_));
  EXPECT_EQ("taker full [SplitFromStream]", msg_);
  EXPECT_EQ(2, out.taken);
}

// In place needs every new cell's old cell at or before it: a mapping that
// sends a new position to a later old one, or a slot that shrinks, is
// refused before anything changes.
TEST_F(SplitTest, InPlaceRefusesWhatWouldOverwriteUnreadValues) {
  const std::vector<std::int32_t> backwards = {2, 1, 2};  // new 1 <- old 2
  const std::vector<std::int32_t> forwards = {1, 1, 2};
  struct Case {
    const char* name;
    Sizes7 new_dims;
    const std::vector<std::int32_t>* map7;
    bool can;
  };
  const Case cases[] = {
      {"split in place", Sizes7{0, 1, 1, 1, 1, 1, 2, 3}, &forwards, true},
      {"new position before its old", Sizes7{0, 1, 1, 1, 1, 1, 2, 3},
       &backwards, false},
      {"unmapped slot shrinks", Sizes7{0, 1, 1, 1, 1, 1, 1, 3}, &forwards,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sizes7 old_dims = Ones();
    old_dims[6] = 2;
    old_dims[7] = 2;
    const std::vector<float> old_values = {1.0f, 2.0f, 3.0f, 4.0f};
    TMat7Rec M = MakeMat(old_dims, old_values);
    SlotMaps maps{};
    maps[7] = *c.map7;
    EXPECT_EQ(c.can, CanSplitInPlace(M, c.new_dims, maps));
    const bool ok =
        SplitInPlace(M, c.new_dims, maps, SlotWeights{}, false, msg_);
    EXPECT_EQ(c.can, ok);
    if (c.can) {
      EXPECT_EQ("", msg_);
      // Each old row (a, b) becomes (a, a, b).
      EXPECT_EQ((std::vector<float>{1, 1, 2, 3, 3, 4}), Values(M));
    } else {
      EXPECT_EQ("Cannot split in place [SplitInPlace]", msg_);
      EXPECT_EQ(old_dims, M.Dims);
      EXPECT_EQ(old_values, Values(M));
    }
  }
}

TEST_F(SplitTest, OnePassChecks) {
  TMat7Rec A, B;
  EXPECT_FALSE(SplitOnePass(A, B, SlotMaps{}, SlotWeights{}, true, msg_));
  EXPECT_EQ("Unexpected nil A Root [SplitOnePass]", msg_);
  A = MakeMat(Ones());
  EXPECT_FALSE(SplitOnePass(A, B, SlotMaps{}, SlotWeights{}, true, msg_));
  EXPECT_EQ("Unexpected nil B Root [SplitOnePass]", msg_);
  ASSERT_TRUE(AllocMat7Dbl(env_, B, Ones(), msg_));
  EXPECT_FALSE(SplitOnePass(A, B, SlotMaps{}, SlotWeights{}, true, msg_));
  EXPECT_EQ("Only Real arrays can be split [SplitOnePass]", msg_);
}

}  // namespace
}  // namespace scindor
