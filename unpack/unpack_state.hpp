// The decoder's state record: where the bit reader stands in the source, the
// output window and its positions, the two handles and the three code trees.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "io.hpp"
#include "packed_format.hpp"
#include "schedule.hpp"

namespace vesk {

struct TreeNode;

// What a stream shows of damage as it decodes: what a sound packer never
// writes (bench/damage_signs.cpp measures which catch a flipped byte). Both
// body decoders see them alike.
struct DamageSigns {
  unsigned padding = 0;              // the bits after the last token in its last byte: a packer writes zeros
  std::int64_t repeated_leaves = 0;  // leaves of a code tree whose symbol an earlier leaf of it has
  bool operator==(const DamageSigns&) const = default;
};

// A code tree is never changed once it is read, so the copies of a state
// share it; the last one to let go releases it.
using SharedTree = std::shared_ptr<const TreeNode>;

// All decoder state of one run, a plain value. A copy is a second decoder
// that goes on from the same bit with the same output behind it: the block
// that bit lies in, the reader's place in it and in the source, the window
// and the positions are all it needs, and the trees are shared. Positions
// are 64-bit so nothing overflows; unpacked_size holds the header's signed
// 32-bit value.
struct UnpackState {
  // Bit reader.
  std::array<std::uint8_t, READ_BLOCK_SIZE> block{};  // the last block read
  std::int64_t bit_position = 0;                      // next unread bit of block
  std::int64_t bits_left = 0;                         // unread bits of block
  BlockSource input;                                  // where the next block starts; how the source ended

  // Output window.
  std::array<std::uint8_t, WINDOW_SIZE> window{};  // last 16384 bytes, slot = position & 0x3FFF
  std::int64_t output_position = 0;                // bytes produced so far
  std::int64_t flushed_position = 0;               // bytes written to the target so far
  std::int64_t unpacked_size = 0;                  // from the header, signed 32-bit
  DamageSigns signs;                               // seen so far; padding once the body is done

  // Left alone by reset_state. The handles are borrowed: their owner keeps
  // them open for as long as the state decodes.
  Reader* source = nullptr;
  Writer* target = nullptr;
  SharedTree literal_tree;
  SharedTree length_tree;
  SharedTree distance_tree;
  std::size_t tree_nodes = 0;  // nodes of the tree being read, against MAX_TREE_NODES
};

}  // namespace vesk
