#include "setstore/baltree.h"

#include <new>
#include <utility>

#include "env/msg.h"

namespace scindor {

#ifdef SCINDOR_FAULT_INJECTION
namespace baltree_internal {
namespace {
// Process-wide, in the fault-injection build only: the node allocation that
// tests make fail.
std::int64_t g_insert_fail_at = 0;
}  // namespace
void SetNodeAllocFailAt(std::int64_t n) { g_insert_fail_at = n; }
}  // namespace baltree_internal
#endif

namespace {

constexpr std::int32_t kNotFound = -1;

// The walk state of one insertion: x the current node, p its parent, g the
// grandparent, gg the great-grandparent.
struct Walk {
  std::int32_t x = kStrTreeHead;
  std::int32_t p = kStrTreeHead;
  std::int32_t g = kStrTreeHead;
  std::int32_t gg = kStrTreeHead;
};

// Key sorts before the key of node y.  Nothing sorts before the head, not
// even the empty key, so every key hangs on the head's right link.
bool Before(const TStrTree& t, std::string_view key, std::int32_t y) {
  if (y == kStrTreeHead) return false;
  return key < std::string_view(t.Nodes[y].key);
}

std::int32_t& ChildOnSide(TStrTree& t, std::string_view key, std::int32_t y) {
  TStrNode& n = t.Nodes[y];
  return Before(t, key, y) ? n.left : n.right;
}

// Rotates the child of y on Key's side with its own child on Key's side and
// returns the node that takes the child's place under y.
std::int32_t Rotate(TStrTree& t, std::string_view key, std::int32_t y) {
  const std::int32_t c = ChildOnSide(t, key, y);
  std::int32_t gc;
  if (Before(t, key, c)) {
    gc = t.Nodes[c].left;
    t.Nodes[c].left = t.Nodes[gc].right;
    t.Nodes[gc].right = c;
  } else {
    gc = t.Nodes[c].right;
    t.Nodes[c].right = t.Nodes[gc].left;
    t.Nodes[gc].left = c;
  }
  ChildOnSide(t, key, y) = gc;
  return gc;
}

// Turns the 4-node at w.x into two 2-nodes, rotating when that leaves two
// reds in a row.
void Split(TStrTree& t, std::string_view key, Walk& w) {
  TStrNode& x = t.Nodes[w.x];
  x.red = true;
  t.Nodes[x.left].red = false;
  t.Nodes[x.right].red = false;
  if (t.Nodes[w.p].red) {
    t.Nodes[w.g].red = true;
    if (Before(t, key, w.g) != Before(t, key, w.p)) w.p = Rotate(t, key, w.g);
    w.x = Rotate(t, key, w.gg);
    t.Nodes[w.x].red = false;
  }
  t.Nodes[t.Nodes[kStrTreeHead].right].red = false;
}

// Returns the index of the node holding Key (found or inserted), with
// inserted telling which; kNotFound when memory ran out.
std::int32_t TreeInsert(TStrTree& t, std::string_view key, bool& inserted) {
  inserted = false;
  Walk w;
  do {
    w.gg = w.g;
    w.g = w.p;
    w.p = w.x;
    if (w.x != kStrTreeHead && key == std::string_view(t.Nodes[w.x].key)) {
      return w.x;
    }
    w.x = ChildOnSide(t, key, w.x);
    const TStrNode& x = t.Nodes[w.x];
    if (t.Nodes[x.left].red && t.Nodes[x.right].red) Split(t, key, w);
  } while (w.x != kStrTreeSentinel);

  // Running out of memory here leaves a sound tree with the same keys: the
  // flips and rotations made on the way down keep the red-black rules, and
  // the new node is linked only once it is complete.
#ifdef SCINDOR_FAULT_INJECTION
  if (baltree_internal::g_insert_fail_at > 0 &&
      --baltree_internal::g_insert_fail_at == 0) {
    return kNotFound;
  }
#endif
  try {
    TStrNode node;
    node.key.assign(key);
    node.left = kStrTreeSentinel;
    node.right = kStrTreeSentinel;
    t.Nodes.push_back(std::move(node));
  } catch (const std::bad_alloc&) {
    return kNotFound;
  }
  w.x = static_cast<std::int32_t>(t.Nodes.size() - 1);
  ChildOnSide(t, key, w.p) = w.x;
  ++t.Count;
  Split(t, key, w);
  inserted = true;
  // After Split, w.x may name the node that rotated into the new node's
  // place; the new node is always the last one.
  return static_cast<std::int32_t>(t.Nodes.size() - 1);
}

}  // namespace

void InitStrTree(TStrTree& Tree) {
  FreeStrTree(Tree);
  Tree.Nodes.resize(2);
  TStrNode& z = Tree.Nodes[kStrTreeSentinel];
  z.left = z.right = kStrTreeSentinel;
  TStrNode& head = Tree.Nodes[kStrTreeHead];
  head.left = head.right = kStrTreeSentinel;
  Tree.Count = 0;
}

bool RBStringInsert(std::string_view Key, TStrTree& Tree, bool& IsNew,
                    std::int32_t& Count, std::int32_t& Value,
                    std::string& msg) {
  msg.clear();
  IsNew = false;
  if (!Tree.HasHead()) {
    msg = "Unexpected Nil Pointer";
    return FailNoBlank(msg, "RBStringInsert");
  }
  bool inserted = false;
  const std::int32_t at = TreeInsert(Tree, Key, inserted);
  if (at == kNotFound) {
    msg = "Tree insert error (probably ran out of memory)";
    return FailNoBlank(msg, "RBStringInsert");
  }
  if (inserted) {
    ++Count;
    IsNew = true;
    Tree.Nodes[at].value = Value;
  } else {
    Value = Tree.Nodes[at].value;
  }
  return true;
}

void FreeStrTree(TStrTree& Tree) {
  // One block holds every node, so releasing it releases them all at once;
  // there is no walk whose depth could matter.
  std::vector<TStrNode>().swap(Tree.Nodes);
  Tree.Count = 0;
}

}  // namespace scindor
