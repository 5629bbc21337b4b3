#include "bit_reader.hpp"

#include "code_tree.hpp"

namespace vesk {

namespace {

constexpr std::array<std::uint16_t, 16> BIT_MASKS = {
    0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040, 0x0080,
    0x0100, 0x0200, 0x0400, 0x0800, 0x1000, 0x2000, 0x4000, 0x8000};

unsigned refill_buffer(UnpackState& s) {
  if (s.end_of_input) throw UnpackError(MSG_READ_PAST_END);
  const IoResult r = read_at(*s.source, s.source_offset, s.block.data(), READ_BLOCK_SIZE);
  if (!r.ok) throw UnpackError(MSG_READ_ERROR);
  if (r.n != static_cast<std::int64_t>(READ_BLOCK_SIZE)) s.end_of_input = true;
  s.bit_position = 0;
  s.bits_left = r.n * 8;
  s.source_offset += r.n;
  return get_bit(s);
}

}  // namespace

UnpackState::~UnpackState() {
  free_tree(literal_tree);
  free_tree(length_tree);
  free_tree(distance_tree);
}

void reset_state(UnpackState& s) {
  s.block.fill(0);
  s.bit_position = 0;
  s.bits_left = 0;
  s.end_of_input = false;
  s.source_offset = 0;
  s.window.fill(0);
  s.output_position = 0;
  s.flushed_position = 0;
  s.unpacked_size = 0;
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

void align_to_byte(UnpackState& s) {
  while ((s.bit_position & 7) != 0) {
    ++s.bit_position;
    --s.bits_left;
  }
}

}  // namespace vesk
