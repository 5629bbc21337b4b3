/*
 * Hands out the packed stream one bit at a time from a block held in the shared UnpackState,
 * fetching another block only once the current one is used up. bit_position indexes into the block
 * while bits_left counts what remains of it, so the two must move together. reset_state leaves
 * bits_left at 0, which makes the first get_bit fetch a block.
 */
#include "bit_reader.hpp"

#include <array>

namespace vesk {

namespace {

constexpr std::array<std::uint16_t, 16> BIT_MASKS = {0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040, 0x0080,
                                                     0x0100, 0x0200, 0x0400, 0x0800, 0x1000, 0x2000, 0x4000, 0x8000};

void read_block(UnpackState& s) {
  const std::size_t n = s.input.read(*s.source, s.block.data(), 1);
  if (n == 0) throw UnpackError(s.input.end_message());
  s.bit_position = 0;
  s.bits_left = static_cast<std::int64_t>(n) * 8;
}

// The call back into get_bit goes one level deep: read_block throws on an empty read, so bits_left
// is at least 8 by then.
unsigned refill_buffer(UnpackState& s) {
  read_block(s);
  return get_bit(s);
}

}  // namespace

void reset_state(UnpackState& s) {
  s.block.fill(0);
  s.bit_position = 0;
  s.bits_left = 0;
  s.input = BlockSource{};
  s.window.fill(0);
  s.output_position = 0;
  s.flushed_position = 0;
  s.unpacked_size = 0;
  s.signs = DamageSigns{};
}

unsigned get_bit(UnpackState& s) {
  if (s.bits_left == 0) return refill_buffer(s);
  const unsigned byte = s.block[static_cast<std::size_t>(s.bit_position >> 3)];
  const unsigned bit = (byte >> (s.bit_position & 7)) & 1u;
  ++s.bit_position;
  --s.bits_left;
  return bit;
}

std::uint16_t get_bits(UnpackState& s, unsigned n) {
  std::uint16_t value = 0;
  for (unsigned i = 0; i < n; ++i) {
    if (get_bit(s) != 0) value |= BIT_MASKS[i];
  }
  return value;
}

void start_at_bit(UnpackState& s, std::int64_t bit) {
  constexpr auto block_bits = static_cast<std::int64_t>(READ_BLOCK_SIZE) * 8;
  // Bit 40000 gives offset 4096 here and 7232 for into.
  s.input = BlockSource(bit / block_bits * static_cast<std::int64_t>(READ_BLOCK_SIZE));
  s.bit_position = 0;
  s.bits_left = 0;
  const std::int64_t into = bit % block_bits;
  if (into == 0) return;
  read_block(s);
  // A bit past a short last block: the reader would have wanted more.
  if (into > s.bits_left) throw UnpackError(MSG_READ_PAST_END);
  s.bit_position = into;
  s.bits_left -= into;
}

void align_to_byte(UnpackState& s) {
  // Blocks hold whole bytes, so a used-up block stops this loop at once and bits_left cannot drop
  // below 0.
  while ((s.bit_position & 7) != 0) {
    ++s.bit_position;
    --s.bits_left;
  }
}

}  // namespace vesk
