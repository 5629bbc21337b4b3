#include "code_tree.hpp"

#include <bitset>
#include <new>
#include <utility>

namespace vesk {

namespace {

void read_node(UnpackState& s, TreeNode** slot, int depth) {
  if (depth >= MAX_TREE_DEPTH) throw UnpackError(MSG_BAD_TREE);
  if (s.tree_nodes >= MAX_TREE_NODES) throw UnpackError(MSG_TREE_MEMORY);
  auto* node = new (std::nothrow) TreeNode{};
  if (node == nullptr) throw UnpackError(MSG_TREE_MEMORY);
  ++s.tree_nodes;
  *slot = node;
  if (get_bit(s) == 0) {
    read_node(s, &node->zero, depth + 1);
    read_node(s, &node->one, depth + 1);
  } else {
    node->value = get_bits(s, BYTE_FIELD_BITS);
  }
}

// A packer gives each symbol one code; a symbol twice is a damaged tree.
void count_repeats(const TreeNode* node, std::bitset<256>& seen, std::int64_t& repeats) {
  if (node->zero == nullptr) {
    if (seen.test(node->value)) ++repeats;
    seen.set(node->value);
    return;
  }
  count_repeats(node->zero, seen, repeats);
  count_repeats(node->one, seen, repeats);
}

void add_stats(const TreeNode* node, int depth, TreeInfo& stats) {
  if (node->zero == nullptr) {
    ++stats.leaves;
    if (depth > stats.longest_code) stats.longest_code = depth;
    return;
  }
  add_stats(node->zero, depth + 1, stats);
  add_stats(node->one, depth + 1, stats);
}

// The release of every tree, children first, by whatever holds it; a null
// root is allowed.
void free_tree(TreeNode* node) {
  if (node == nullptr) return;
  free_tree(node->zero);
  free_tree(node->one);
  delete node;
}

// Holds a tree while it is read: each node is stored in its slot before its
// children are read, so a tree cut short is still fully reachable from here.
struct TreeInProgress {
  TreeInProgress() = default;
  TreeInProgress(const TreeInProgress&) = delete;
  TreeInProgress& operator=(const TreeInProgress&) = delete;
  ~TreeInProgress() { free_tree(root); }
  TreeNode* root = nullptr;
};

}  // namespace

void read_tree(UnpackState& s, SharedTree* slot) {
  slot->reset();
  s.tree_nodes = 0;
  TreeInProgress tree;
  read_node(s, &tree.root, 0);
  std::bitset<256> seen;
  count_repeats(tree.root, seen, s.signs.repeated_leaves);
  try {
    // Should this throw, the tree is released once, by free_tree.
    *slot = SharedTree(std::exchange(tree.root, nullptr), free_tree);
  } catch (const std::bad_alloc&) {
    throw UnpackError(MSG_TREE_MEMORY);
  }
}

std::uint16_t decode_symbol(UnpackState& state, const TreeNode* root) {
  // The root must not be null; a single-leaf tree yields its value without taking a bit.
  const TreeNode* node = root;
  while (node->zero != nullptr) node = get_bit(state) != 0 ? node->one : node->zero;
  return node->value;
}

TreeInfo tree_info(const TreeNode* root) {
  TreeInfo stats;
  if (root != nullptr) add_stats(root, 0, stats);
  return stats;
}

}  // namespace vesk
