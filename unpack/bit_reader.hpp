// The decoder's state record and the bit reader over the packed file.
//
// The source is read in 4096-byte blocks (see schedule.hpp for when, and how
// its two ends are told apart); bits are handed out least-significant first.
#pragma once

#include <array>
#include <cstdint>

#include "io.hpp"
#include "packed_format.hpp"
#include "schedule.hpp"

namespace vesk {

struct TreeNode;

// All decoder state of one run. Positions are 64-bit so nothing overflows;
// unpacked_size holds the header's signed 32-bit value.
struct UnpackState {
  UnpackState() = default;
  UnpackState(const UnpackState&) = delete;
  UnpackState& operator=(const UnpackState&) = delete;
  ~UnpackState();  // releases any tree still held, e.g. after a failed run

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

  // Left alone by reset_state.
  Reader* source = nullptr;
  Writer* target = nullptr;
  TreeNode* literal_tree = nullptr;
  TreeNode* length_tree = nullptr;
  TreeNode* distance_tree = nullptr;
  std::size_t tree_nodes = 0;  // nodes of the tree being read, against MAX_TREE_NODES
};

// Zeroes everything but the handles and the tree roots.
void reset_state(UnpackState& state);

// Throws UnpackError with MSG_READ_PAST_END or MSG_READ_ERROR when the stream
// is exhausted.
unsigned get_bit(UnpackState& state);
// 1 <= n <= 16; the first bit read is bit 0 of the result.
std::uint16_t get_bits(UnpackState& state, unsigned n);
// Skips to the next byte boundary without reading.
void align_to_byte(UnpackState& state);

// Bits of the source taken so far, from offset 0.
inline std::int64_t consumed_bits(const UnpackState& state) {
  return state.input.source_offset() * 8 - state.bits_left;
}

}  // namespace vesk
