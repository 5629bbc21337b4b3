#include "code_tree.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "bit_writer.hpp"
#include "memory_io.hpp"

namespace vesk::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Trees {
  explicit Trees(const BitWriter& w) : data(w.finish()), reader(data) {
    state.source = &reader;
    reset_state(state);
  }
  std::string read_failure(SharedTree* slot) {
    try {
      read_tree(state, slot);
    } catch (const UnpackError& e) {
      return e.what();
    }
    return "no failure";
  }
  Bytes data;
  MemoryReader reader;
  UnpackState state;
};

TEST(CodeTree, SingleLeafReadsNoBitToDecode) {
  Trees t(BitWriter().bit(1).byte(0x41).bits(0b10, 2));
  read_tree(t.state, &t.state.literal_tree);
  EXPECT_EQ(consumed_bits(t.state), 9);
  EXPECT_EQ(decode_symbol(t.state, t.state.literal_tree.get()), 0x41);
  EXPECT_EQ(consumed_bits(t.state), 9);
  EXPECT_EQ(get_bits(t.state, 2), 0b10);
}

TEST(CodeTree, TwoLeavesAndFullByteValues) {
  Trees t(BitWriter().code("01").byte(7).bit(1).byte(0xFF).code("0101"));
  read_tree(t.state, &t.state.length_tree);
  const TreeNode* root = t.state.length_tree.get();
  EXPECT_EQ(decode_symbol(t.state, root), 7);
  EXPECT_EQ(decode_symbol(t.state, root), 255);
  EXPECT_EQ(decode_symbol(t.state, root), 7);
  EXPECT_EQ(decode_symbol(t.state, root), 255);
  EXPECT_EQ(consumed_bits(t.state), 1 + 9 + 9 + 4);
}

// A chain of `zeros` inner nodes, each with a leaf on its one branch, and a
// last leaf on the zero side: its deepest leaves lie at depth `zeros`.
BitWriter chain(int zeros) {
  BitWriter w;
  for (int i = 0; i < zeros; ++i) w.bit(0);
  w.bit(1).byte(0xEE);
  for (int i = 0; i < zeros; ++i) w.bit(1).byte(static_cast<std::uint8_t>(i));
  return w;
}

TEST(CodeTree, DepthLimit) {
  BitWriter deep = chain(259);
  for (int i = 0; i < 259; ++i) deep.bit(0);  // the code of the deepest leaf
  Trees accepted(deep);
  ASSERT_EQ(accepted.read_failure(&accepted.state.distance_tree), "no failure");
  EXPECT_EQ(decode_symbol(accepted.state, accepted.state.distance_tree.get()), 0xEE);

  // Refused when the node at depth 260 would be created: the 260 bits of
  // the nodes above it are read, no more.
  Trees refused(chain(260));
  EXPECT_EQ(refused.read_failure(&refused.state.distance_tree), MSG_BAD_TREE);
  EXPECT_EQ(consumed_bits(refused.state), 260);
}

// Appends a full tree of 2^depth leaves, `extra` of them split in two.
void full_tree(BitWriter& w, int depth, int extra) {
  const auto node = [&](auto& self, int d) -> void {
    if (d < depth) {
      w.bit(0);
      self(self, d + 1);
      self(self, d + 1);
    } else if (extra-- > 0) {
      w.bit(0).bit(1).byte(1).bit(1).byte(2);
    } else {
      w.bit(1).byte(3);
    }
  };
  node(node, 0);
}

// 65,536 nodes a tree at most: 65,535 pass, 65,537 do not; the count starts
// again with each tree.
TEST(CodeTree, NodeCapPerTree) {
  BitWriter three;
  for (int i = 0; i < 3; ++i) full_tree(three, 15, 0);
  Trees ok(three);
  read_tree(ok.state, &ok.state.literal_tree);
  read_tree(ok.state, &ok.state.length_tree);
  EXPECT_EQ(ok.read_failure(&ok.state.distance_tree), "no failure");
  EXPECT_EQ(consumed_bits(ok.state), static_cast<std::int64_t>(three.bit_count()));

  BitWriter big;
  full_tree(big, 15, 1);
  Trees over(big);
  EXPECT_EQ(over.read_failure(&over.state.literal_tree), MSG_TREE_MEMORY);
}

// A tree cut short is not handed out: the slot is empty, even where it held
// a tree before (the sanitizer build sees that no node is left behind).
TEST(CodeTree, StreamEndsInsideATree) {
  Trees t(chain(1).code("0").bit(1).byte(4).code("0"));
  read_tree(t.state, &t.state.literal_tree);
  ASSERT_NE(t.state.literal_tree, nullptr);
  EXPECT_EQ(t.read_failure(&t.state.literal_tree), MSG_READ_PAST_END);
  EXPECT_EQ(t.state.literal_tree, nullptr);
}

// Copies of a state share their trees; the last one to let go releases them.
TEST(CodeTree, TheLastStateHoldingATreeReleasesIt) {
  Trees t(chain(3).bit(1));
  read_tree(t.state, &t.state.literal_tree);
  const std::weak_ptr<const TreeNode> tree = t.state.literal_tree;
  {
    UnpackState copy = t.state;
    EXPECT_EQ(copy.literal_tree, t.state.literal_tree);
    t.state = UnpackState{};
    EXPECT_FALSE(tree.expired());
    EXPECT_EQ(decode_symbol(copy, copy.literal_tree.get()), 2);  // the copy reads on from the same bit
  }
  EXPECT_TRUE(tree.expired());
}

}  // namespace
}  // namespace vesk::test
