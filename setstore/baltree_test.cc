#include "setstore/baltree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace scindor {
namespace {

// Walks the subtree at node and checks the red-black rules: no red node has
// a red child, every path down to the sentinel meets the same number of
// black nodes, and keys grow from left to right (byte order).  Returns the
// black height of the subtree and adds the subtree's height and keys (in
// order) to the outputs.
int CheckSubtree(const TStrTree& t, std::int32_t node, int& height,
                 std::vector<std::string>& keys) {
  height = 0;
  if (node == kStrTreeSentinel) return 0;
  const TStrNode& n = t.Nodes[node];
  if (n.red) {
    EXPECT_FALSE(t.Nodes[n.left].red)
        << "red node " << n.key << " has a red left child";
    EXPECT_FALSE(t.Nodes[n.right].red)
        << "red node " << n.key << " has a red right child";
  }
  int left_height = 0;
  int right_height = 0;
  const int left_black = CheckSubtree(t, n.left, left_height, keys);
  keys.push_back(n.key);
  const int right_black = CheckSubtree(t, n.right, right_height, keys);
  EXPECT_EQ(left_black, right_black) << "black heights differ below " << n.key;
  height = 1 + std::max(left_height, right_height);
  return left_black + (n.red ? 0 : 1);
}

// Checks the whole tree: sentinel and head as documented, the root black,
// the red-black rules, the key count, key order and the height bound
// 2 log2(n + 1) that the rules guarantee.
void CheckRedBlack(const TStrTree& t) {
  ASSERT_TRUE(t.HasHead());
  const TStrNode& z = t.Nodes[kStrTreeSentinel];
  EXPECT_FALSE(z.red);
  EXPECT_EQ(kStrTreeSentinel, z.left);
  EXPECT_EQ(kStrTreeSentinel, z.right);
  EXPECT_FALSE(t.Nodes[kStrTreeHead].red);
  EXPECT_EQ("", t.Nodes[kStrTreeHead].key);
  EXPECT_EQ(kStrTreeSentinel, t.Nodes[kStrTreeHead].left);
  const std::int32_t root = t.Root();
  EXPECT_FALSE(t.Nodes[root].red) << "root is red";
  int height = 0;
  std::vector<std::string> keys;
  CheckSubtree(t, root, height, keys);
  EXPECT_EQ(static_cast<std::size_t>(t.Count), keys.size());
  for (std::size_t i = 1; i < keys.size(); ++i) {
    EXPECT_LT(keys[i - 1], keys[i]) << "keys out of order at " << i;
  }
  const double bound = 2.0 * std::log2(static_cast<double>(t.Count) + 1.0);
  EXPECT_LE(height, bound) << "height " << height << " for " << t.Count
                           << " keys";
}

TEST(BalTreeTest, RepeatedKeyReturnsFirstValue) {
  struct Step {
    const char* key;
    std::int32_t value_in;
    bool want_new;
    std::int32_t want_value;
    std::int32_t want_count;
  };
  const Step steps[] = {
      {"A", 1, true, 1, 1},  {"B", 2, true, 2, 2},
      {"A", 3, false, 1, 2},  // the value stored with the first A comes back
      {"ab", 4, true, 4, 3},  // case matters to the tree
      {"AB", 5, true, 5, 4}, {"ab", 6, false, 4, 4},
  };
  TStrTree tree;
  InitStrTree(tree);
  std::int32_t count = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.key) + " with " + std::to_string(s.value_in));
    bool is_new = !s.want_new;
    std::int32_t value = s.value_in;
    std::string msg = "stale";
    ASSERT_TRUE(RBStringInsert(s.key, tree, is_new, count, value, msg));
    EXPECT_EQ("", msg);
    EXPECT_EQ(s.want_new, is_new);
    EXPECT_EQ(s.want_value, value);
    EXPECT_EQ(s.want_count, count);
    EXPECT_EQ(s.want_count, tree.Count);
  }
  CheckRedBlack(tree);
  FreeStrTree(tree);
}

// Keys in the order given, each with its position as value; then every key
// again, which must find its own position.
void InsertAllAndCheck(const std::vector<std::string>& keys) {
  TStrTree tree;
  InitStrTree(tree);
  std::int32_t count = 0;
  std::string msg;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    bool is_new = false;
    std::int32_t value = static_cast<std::int32_t>(i + 1);
    ASSERT_TRUE(RBStringInsert(keys[i], tree, is_new, count, value, msg));
    ASSERT_TRUE(is_new) << keys[i];
  }
  EXPECT_EQ(static_cast<std::int32_t>(keys.size()), count);
  CheckRedBlack(tree);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    bool is_new = true;
    std::int32_t value = -1;
    ASSERT_TRUE(RBStringInsert(keys[i], tree, is_new, count, value, msg));
    EXPECT_FALSE(is_new) << keys[i];
    EXPECT_EQ(static_cast<std::int32_t>(i + 1), value) << keys[i];
  }
  EXPECT_EQ(static_cast<std::int32_t>(keys.size()), count);
  CheckRedBlack(tree);
  FreeStrTree(tree);
  EXPECT_FALSE(tree.HasHead());
}

std::string Padded(int i) {
  std::string s = std::to_string(i);
  return "E" + std::string(4 - s.size(), '0') + s;
}

TEST(BalTreeTest, StaysBalancedWhateverTheOrder) {
  struct Order {
    const char* name;
    std::vector<std::string> keys;
  };
  std::vector<Order> orders;
  {
    Order up{"ascending E0001..E1000", {}};
    for (int i = 1; i <= 1000; ++i) up.keys.push_back(Padded(i));
    orders.push_back(up);
    Order down{"descending", {up.keys.rbegin(), up.keys.rend()}};
    orders.push_back(down);
    // E1..E1000 as typed: ascending by number, not by bytes.
    Order typed{"E1..E1000", {}};
    for (int i = 1; i <= 1000; ++i)
      typed.keys.push_back("E" + std::to_string(i));
    orders.push_back(typed);
    Order mixed{"pseudo-random", {}};
    std::uint32_t seed = 12345;
    std::vector<std::string> pool = up.keys;
    while (!pool.empty()) {
      seed = seed * 1103515245u + 12345u;
      const std::size_t k = (seed >> 8) % pool.size();
      mixed.keys.push_back(pool[k]);
      pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(k));
    }
    orders.push_back(mixed);
    Order zigzag{"alternating ends", {}};
    for (int lo = 1, hi = 1000; lo <= hi; ++lo, --hi) {
      zigzag.keys.push_back(Padded(lo));
      if (lo != hi) zigzag.keys.push_back(Padded(hi));
    }
    orders.push_back(zigzag);
  }
  for (const Order& o : orders) {
    SCOPED_TRACE(o.name);
    InsertAllAndCheck(o.keys);
  }
}

TEST(BalTreeTest, SmallTreesKeepTheRulesAfterEveryInsert) {
  // Every prefix of an ascending run: the rotations near the head are the
  // ones that go wrong first.
  TStrTree tree;
  InitStrTree(tree);
  std::int32_t count = 0;
  std::string msg;
  for (int i = 1; i <= 40; ++i) {
    SCOPED_TRACE(i);
    bool is_new = false;
    std::int32_t value = i;
    ASSERT_TRUE(RBStringInsert(Padded(i), tree, is_new, count, value, msg));
    CheckRedBlack(tree);
  }
  FreeStrTree(tree);
}

TEST(BalTreeTest, KeysCompareAsUnsignedBytesPrefixFirst) {
  // In byte order: "A" < "AB" < "ABC" < "B" < "a" < "\xE9".  A signed
  // comparison would put "\xE9" first.
  InsertAllAndCheck({"\xE9", "a", "ABC", "B", "AB", "A"});
  TStrTree tree;
  InitStrTree(tree);
  std::int32_t count = 0;
  std::string msg;
  for (const char* k : {"\xE9", "a", "ABC", "B", "AB", "A"}) {
    bool is_new = false;
    std::int32_t value = 0;
    ASSERT_TRUE(RBStringInsert(k, tree, is_new, count, value, msg));
  }
  std::vector<std::string> keys;
  int height = 0;
  CheckSubtree(tree, tree.Root(), height, keys);
  const std::vector<std::string> want = {"A", "AB", "ABC", "B", "a", "\xE9"};
  EXPECT_EQ(want, keys);
  FreeStrTree(tree);
}

TEST(BalTreeTest, EmptyKeyIsAnOrdinaryKey) {
  // The head's empty key never meets a key, the empty key included.
  TStrTree tree;
  InitStrTree(tree);
  std::int32_t count = 0;
  std::string msg;
  bool is_new = false;
  std::int32_t value = 7;
  ASSERT_TRUE(RBStringInsert("", tree, is_new, count, value, msg));
  EXPECT_TRUE(is_new);
  value = 8;
  ASSERT_TRUE(RBStringInsert("", tree, is_new, count, value, msg));
  EXPECT_FALSE(is_new);
  EXPECT_EQ(7, value);
  EXPECT_EQ(1, count);
  FreeStrTree(tree);
}

TEST(BalTreeTest, EmptyTreeAndFreedTree) {
  TStrTree tree;
  EXPECT_FALSE(tree.HasHead());
  FreeStrTree(tree);  // no head: nothing to do
  EXPECT_FALSE(tree.HasHead());

  InitStrTree(tree);
  ASSERT_TRUE(tree.HasHead());
  EXPECT_EQ(0, tree.Count);
  EXPECT_EQ(kStrTreeSentinel, tree.Root());
  CheckRedBlack(tree);
  FreeStrTree(tree);
  EXPECT_FALSE(tree.HasHead());
  EXPECT_EQ(0, tree.Count);

  // A freed tree takes no keys.
  bool is_new = true;
  std::int32_t count = 0;
  std::int32_t value = 1;
  std::string msg;
  EXPECT_FALSE(RBStringInsert("A", tree, is_new, count, value, msg));
  EXPECT_EQ("Unexpected Nil Pointer[RBStringInsert]", msg);
  EXPECT_FALSE(is_new);
  EXPECT_EQ(0, count);
}

TEST(BalTreeTest, InitEmptiesAUsedTree) {
  TStrTree tree;
  InitStrTree(tree);
  std::int32_t count = 0;
  std::string msg;
  bool is_new = false;
  std::int32_t value = 1;
  ASSERT_TRUE(RBStringInsert("A", tree, is_new, count, value, msg));
  InitStrTree(tree);
  EXPECT_EQ(0, tree.Count);
  value = 2;
  ASSERT_TRUE(RBStringInsert("A", tree, is_new, count, value, msg));
  EXPECT_TRUE(is_new);
  FreeStrTree(tree);
}

#ifdef SCINDOR_FAULT_INJECTION
TEST(BalTreeTest, OutOfMemoryKeepsEarlierKeys) {
  TStrTree tree;
  InitStrTree(tree);
  std::int32_t count = 0;
  std::string msg;
  for (int i = 1; i <= 5; ++i) {
    bool is_new = false;
    std::int32_t value = i;
    ASSERT_TRUE(RBStringInsert(Padded(i), tree, is_new, count, value, msg));
  }
  baltree_internal::SetNodeAllocFailAt(1);
  bool is_new = true;
  std::int32_t value = 6;
  EXPECT_FALSE(RBStringInsert(Padded(6), tree, is_new, count, value, msg));
  EXPECT_EQ("Tree insert error (probably ran out of memory)[RBStringInsert]",
            msg);
  EXPECT_FALSE(is_new);
  EXPECT_EQ(5, count);
  CheckRedBlack(tree);
  value = 0;
  ASSERT_TRUE(RBStringInsert(Padded(3), tree, is_new, count, value, msg));
  EXPECT_FALSE(is_new);
  EXPECT_EQ(3, value);
  FreeStrTree(tree);
}
#endif

}  // namespace
}  // namespace scindor
