// Shannon-Fano code trees: built from their pre-order encoding in the bit
// stream, decoded by walking one bit per level, released children first by
// the last SharedTree that holds them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bit_reader.hpp"

namespace vesk {

// An inner node has both branches set, a leaf neither; the zero branch alone
// tells which.
struct TreeNode {
  TreeNode* zero = nullptr;
  TreeNode* one = nullptr;
  std::uint16_t value = 0;  // a leaf's symbol, 0..255
};

// Builds the tree encoded next in the stream and stores it in *slot, which
// is empty until the tree is whole. A tree cut short by a failure is released
// as the failure leaves. Throws MSG_BAD_TREE for a node at depth
// MAX_TREE_DEPTH, MSG_TREE_MEMORY past MAX_TREE_NODES nodes or when memory
// runs out, and the bit reader's messages. A leaf whose symbol an earlier
// leaf of the tree has is counted in the state's signs.repeated_leaves.
void read_tree(UnpackState& state, SharedTree* slot);

std::uint16_t decode_symbol(UnpackState& state, const TreeNode* root);

// What a tree holds, for tools that describe a packed file without decoding
// it: a single-leaf tree has one leaf and a longest code of 0 bits.
struct TreeInfo {
  std::size_t leaves = 0;
  int longest_code = 0;  // depth of the deepest leaf, in bits
};
TreeInfo tree_info(const TreeNode* root);

}  // namespace vesk
