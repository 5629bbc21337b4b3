/*
 * Builds a binary tree from its pre-order bits, then walks it to decode symbols, measure it or
 * release it. Building recurses zero branch first, matching the order of the stream. The depth
 * limit enforced there also bounds the recursion of the later walks.
 */
#include "code_tree.hpp"

#include <new>

namespace vesk {

namespace {

void read_node(UnpackState& s, TreeNode** slot, int depth) {
  if (depth >= MAX_TREE_DEPTH) throw UnpackError(MSG_BAD_TREE);
  if (s.tree_nodes >= MAX_TREE_NODES) throw UnpackError(MSG_TREE_MEMORY);
  auto* node = new (std::nothrow) TreeNode{};
  if (node == nullptr) throw UnpackError(MSG_TREE_MEMORY);
  ++s.tree_nodes;
  *slot = node;
  // A 0 bit opens an inner node, a 1 bit a leaf with 8 value bits: two leaves under one root take
  // 1 + 9 + 9 = 19 bits.
  if (get_bit(s) == 0) {
    read_node(s, &node->zero, depth + 1);
    read_node(s, &node->one, depth + 1);
  } else {
    node->value = get_bits(s, 8);
  }
}

void add_stats(const TreeNode* node, int depth, TreeInfo& stats) {
  if (node->zero == nullptr) {
    ++stats.leaves;
    if (depth > stats.longest_code) stats.longest_code = depth;
    return;
  }
  add_stats(node->zero, depth + 1, stats);
  if (node->one != nullptr) add_stats(node->one, depth + 1, stats);  // null only in a tree cut short
}

void free_nodes(TreeNode* node) {
  if (node->zero != nullptr) free_nodes(node->zero);
  if (node->one != nullptr) free_nodes(node->one);
  delete node;
}

}  // namespace

void read_tree(UnpackState& s, TreeNode** slot, int depth) {
  // Only the root call restarts the count, so the limit holds per tree.
  if (depth == 0) s.tree_nodes = 0;
  read_node(s, slot, depth);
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

void free_tree(TreeNode*& root) {
  if (root != nullptr) free_nodes(root);
  root = nullptr;
}

}  // namespace vesk
