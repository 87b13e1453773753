// The reference operations of a split (the weight array, its
// normalisation, the split through it) and the reference leaf loop: plain
// passes that the one-pass split and the fast loops are held to, bit for
// bit.
#include <vector>

#include "env/msg.h"
#include "newdim/split.h"
#include "newdim/split_internal.h"
#include "newdim/split_plan.h"

namespace scindor {

using internal::BuildOldTables;
using internal::BuildWeightTables;
using internal::CellWeights;
using internal::CheckKeyed;
using internal::CheckSplitArgs;
using internal::LeafWalker;
using internal::NonEmpty;
using internal::OldPrefix;
using internal::OldTables;
using internal::Run;
using internal::WeightTables;

// Carries out a split as separate passes over whole arrays. The weight array is first filled from
// the slot weights and keyed weights, then scaled in place so that the weights of new cells
// sharing an old cell normally sum to one, and last multiplied by the old values to give the new
// array. The passes walk the new cells leaf by leaf, a leaf being the run along dimension 7, and
// use tables to find each cell's old position. A separate leaf loop does the multiplication over
// runs and counts the nonzero results.
bool CreateSimpleWeights(TMat7Rec& W, const SlotWeights& weights,
                         std::string& msg,
                         std::span<const KeyedWeights> keyed) {
  msg.clear();
  if (W.IsNil()) {
    msg = "Unexpected nil W Root";
    return Fail(msg, "CreateSimpleWeights");
  }
  if (W.Kind != ElemKind::Real) {
    msg = "W is not a Real array";
    return Fail(msg, "CreateSimpleWeights");
  }
  WeightTables wt;
  if (!BuildWeightTables(W.Dims, weights, wt, msg) ||
      !CheckKeyed(W.Dims, keyed, msg)) {
    return Fail(msg, "CreateSimpleWeights");
  }
  if (!NonEmpty(W.Dims)) return true;
  CellWeights(W.Dims, wt, keyed, W.Data(), /*reference=*/true);
  return true;
}

// Rewrites W in place, using a count and a double sum for each old cell. Weights 1 and 3 that
// share an old cell become 0.25 and 0.75.
bool NormalizeWeights(Env& env, TMat7Rec& W, const Sizes7& dims,
                      const SlotMaps& maps, std::string& msg) {
  msg.clear();
  if (W.IsNil()) {
    msg = "Unexpected nil W Root";
    return Fail(msg, "NormalizeWeights");
  }
  if (W.Kind != ElemKind::Real) {
    msg = "W is not a Real array";
    return Fail(msg, "NormalizeWeights");
  }
  // The work arrays are indexed by old cells, which must lie within dims.
  OldTables ot;
  if (!BuildOldTables(W.Dims, dims, maps, ot, msg)) {
    return Fail(msg, "NormalizeWeights");
  }
  TMat7Rec count;
  TMat7Rec sum;
  if (!AllocMat7(env, count, dims, msg) || !AllocMat7Dbl(env, sum, dims, msg)) {
    return Fail(msg, "NormalizeWeights");
  }
  if (NonEmpty(W.Dims)) {
    const std::int32_t d7 = W.Dims[7];
    const std::vector<std::int32_t>& o7 = ot[7];
    float* cnt = count.Data();
    double* sm = sum.DataDbl();
    // New cells of one old cell may lie in different leaves, so the first pass must finish its
    // counts and sums before the second divides by them.
    for (int pass = 1; pass <= 2; ++pass) {
      LeafWalker walk(W.Dims);
      OldPrefix old;
      old.Refresh(1, walk.j(), ot, dims);
      float* w = W.Data();
      for (;;) {
        const std::int64_t base = old.Leaf(dims);
        if (pass == 1) {
          for (std::int32_t j7 = 0; j7 < d7; ++j7) {
            const std::int64_t o = base + o7[j7];
            cnt[o] += 1.0f;
            sm[o] += static_cast<double>(w[j7]);
          }
        } else {
          for (std::int32_t j7 = 0; j7 < d7; ++j7) {
            const std::int64_t o = base + o7[j7];
            // An old cell with a single new cell passes on its whole value, so the weight becomes
            // exactly 1 whatever it was, even 0.
            if (cnt[o] == 1.0f) {
              w[j7] = 1.0f;
            } else if (sm[o] != 0.0) {
              w[j7] = static_cast<float>(static_cast<double>(w[j7]) / sm[o]);
            } else {
              // With a zero sum the count is the divisor instead, which is at least 2 here:
              // weights 2 and -2 become 1 and -1.
              w[j7] = static_cast<float>(static_cast<double>(w[j7]) /
                                         static_cast<double>(cnt[o]));
            }
          }
        }
        w += d7;
        // Zero means that no leaf is left; otherwise the result tells Refresh from which slot on
        // the old prefix must be worked out again.
        const int changed = walk.Next();
        if (changed == 0) break;
        old.Refresh(changed, walk.j(), ot, dims);
      }
    }
  }
  // Freeing cannot fail; the work arrays end with this call.
  FreeMat7(count, msg);
  FreeMat7Dbl(sum, msg);
  return true;
}

bool SplitMat7(TMat7Rec& A, const TMat7Rec& W, const TMat7Rec& B,
               const SlotMaps& maps, std::string& msg) {
  msg.clear();
  OldTables ot;
  if (!CheckSplitArgs(A, &W, B, msg) ||
      !BuildOldTables(A.Dims, B.Dims, maps, ot, msg)) {
    return Fail(msg, "SplitMat7");
  }
  if (!NonEmpty(A.Dims)) return true;
  const std::int32_t d7 = A.Dims[7];
  const std::vector<std::int32_t>& o7 = ot[7];
  LeafWalker walk(A.Dims);
  OldPrefix old;
  old.Refresh(1, walk.j(), ot, B.Dims);
  float* a = A.Data();
  const float* w = W.Data();
  const float* b = B.Data();
  for (;;) {
    // The new array and the weights advance together by d7, while the old leaf is looked up afresh
    // and may repeat or jump.
    const float* b_leaf = b + old.Leaf(B.Dims);
    for (std::int32_t j7 = 0; j7 < d7; ++j7) {
      a[j7] = static_cast<float>(static_cast<double>(b_leaf[o7[j7]]) *
                                 static_cast<double>(w[j7]));
    }
    a += d7;
    w += d7;
    const int changed = walk.Next();
    if (changed == 0) break;
    old.Refresh(changed, walk.j(), ot, B.Dims);
  }
  return true;
}

// The reference leaf loop: each product formed in double and rounded to
// single, one value at a time.  The variants in split_fast.cc must give the
// same bits and counts (split_fast_test.cc).
std::int64_t internal::SplitLeafReference(float* a, const float* b,
                                          std::span<const Run> runs,
                                          const float* w, bool w_varies) {
  std::int64_t nnz = 0;
  // A run maps consecutive old values to consecutive new ones: old_at 2, new_at 4 and len 3 fill
  // a[4] to a[6] from b[2] to b[4].
  for (const Run& run : runs) {
    for (std::int32_t j = 0; j < run.len; ++j) {
      const double weight = w_varies ? w[run.new_at + j] : w[0];
      const float v = static_cast<float>(b[run.old_at + j] * weight);
      a[run.new_at + j] = v;
      // The count looks at the rounded single, so a product that rounds to zero is not counted.
      nnz += IsNonZero(v);
    }
  }
  return nnz;
}

}  // namespace scindor
