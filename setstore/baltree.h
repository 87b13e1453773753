// The element-name tree: a red-black tree of text keys, each with one 32-bit
// value, balanced top-down (colour flips and rotations on the way down, so an
// insertion never walks back up).  The set store uses it to find, in one pass
// over a set's element names, the first name that repeats an earlier one:
// names go in upper-cased with their position as value, and the first
// insertion that meets its key reports the earlier position.
//
// Keys are compared byte by byte as unsigned characters, a prefix sorting
// before the longer key; the tree itself distinguishes letter case.
//
// Layout: the nodes live in one vector and link to each other by index.
// Node 0 is the sentinel that stands for every empty subtree (black, both
// links on itself); node 1 is the head, whose key sorts before every key and
// whose right link holds the root.  A tree without nodes has no head: it was
// never made or has been freed.
#ifndef SCINDOR_SETSTORE_BALTREE_H_
#define SCINDOR_SETSTORE_BALTREE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scindor {

struct TStrNode {
  std::string key;  // the node's own copy of the key
  std::int32_t value = 0;
  std::int32_t left = 0;  // node index; kStrTreeSentinel where empty
  std::int32_t right = 0;
  bool red = false;  // false: black
};

inline constexpr std::int32_t kStrTreeSentinel = 0;
inline constexpr std::int32_t kStrTreeHead = 1;

struct TStrTree {
  std::vector<TStrNode> Nodes;  // [0] sentinel, [1] head, then the keys
  std::int32_t Count = 0;       // keys inserted

  bool HasHead() const { return Nodes.size() > kStrTreeHead; }
  // Index of the root node, or the sentinel when the tree holds no key.
  std::int32_t Root() const {
    return HasHead() ? Nodes[kStrTreeHead].right : kStrTreeSentinel;
  }
};

// Makes Tree empty: count 0, a black sentinel linked to itself and a black
// head with both links on the sentinel.  Anything Tree held is released.
void InitStrTree(TStrTree& Tree);

// Inserts Key if absent: then Count := Count + 1, IsNew := true and the new
// node holds Value.  If an equal key is present, Value := that node's value
// and nothing is inserted.  Returns false only when the insertion cannot be
// completed for lack of memory ("Tree insert error (probably ran out of
// memory)[RBStringInsert]"; the keys inserted before stay) or when Tree has
// no head ("Unexpected Nil Pointer[RBStringInsert]").
[[nodiscard]] bool RBStringInsert(std::string_view Key, TStrTree& Tree,
                                  bool& IsNew, std::int32_t& Count,
                                  std::int32_t& Value, std::string& msg);

// Releases every node with its key, the sentinel and the head; the tree has
// no head afterwards.  Does nothing on a tree without a head.
void FreeStrTree(TStrTree& Tree);

#ifdef SCINDOR_FAULT_INJECTION
namespace baltree_internal {
// Makes the n-th node allocation after this call (counting from 1) fail as
// if memory had run out; 0 disables.  One-shot.
void SetNodeAllocFailAt(std::int64_t n);
}  // namespace baltree_internal
#endif

}  // namespace scindor

#endif  // SCINDOR_SETSTORE_BALTREE_H_
