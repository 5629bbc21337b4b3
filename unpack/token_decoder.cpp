#include "token_decoder.hpp"

#include <array>
#include <vector>

#include "code_tree.hpp"

namespace vesk {

namespace {

void put_byte(UnpackState& s, std::uint8_t byte) {
  s.window[static_cast<std::size_t>(s.output_position) & WINDOW_MASK] = byte;
  ++s.output_position;
}

// Writes the window up to `to`. Between flush checks at most one block is
// due, and a flushed position that is a multiple of 8192 keeps it inside the
// window.
void write_window(UnpackState& s, std::int64_t to) {
  write_through(*s.target, s.flushed_position,
                s.window.data() + (static_cast<std::size_t>(s.flushed_position) & WINDOW_MASK), to);
}

void flush_check(UnpackState& s) { write_window(s, flush_due(s.output_position)); }

// The window takes one token of at most 8192 bytes beyond what is unwritten;
// a longer raw run is written out in full blocks as it goes.
void raw_run(UnpackState& s) {
  align_to_byte(s);
  std::array<std::uint8_t, RAW_RUN_HEAD_SIZE> head{};
  for (auto& byte : head) {
    byte = static_cast<std::uint8_t>(get_bits(s, BYTE_FIELD_BITS));
    put_byte(s, byte);
  }
  const std::int64_t count = raw_run_count(head.data());
  const bool check_each = checks_each_raw_byte(count);
  for (std::int64_t left = count; left > 0; --left) {
    put_byte(s, static_cast<std::uint8_t>(get_bits(s, BYTE_FIELD_BITS)));
    if (check_each) flush_check(s);
  }
}

void match(UnpackState& s, unsigned code) {
  const unsigned length = code == LENGTH_CODE_LONG ? get_bits(s, LONG_LENGTH_BITS) : code;
  const unsigned low = get_bits(s, DISTANCE_LOW_BITS);
  const unsigned high = decode_symbol(s, s.distance_tree.get());
  std::int64_t from = s.output_position - static_cast<std::int64_t>(match_distance(high, low));
  // Forward, one byte at a time: an overlapping copy repeats its pattern.
  for (unsigned i = 0; i < length; ++i, ++from) put_byte(s, s.window[static_cast<std::size_t>(from) & WINDOW_MASK]);
}

}  // namespace

void write_unwritten(UnpackState& s) {
  // No more than a window is ever unwritten, but it may wrap the window's end.
  std::vector<std::uint8_t> bytes;
  for (std::int64_t p = s.flushed_position; p < s.output_position; ++p) {
    bytes.push_back(s.window[static_cast<std::size_t>(p) & WINDOW_MASK]);
  }
  write_through(*s.target, s.flushed_position, bytes.data(), s.output_position);
}

void unpack_body(UnpackState& s) {
  while (s.output_position < s.unpacked_size) {
    if (get_bit(s) == LITERAL_FLAG) {
      put_byte(s, static_cast<std::uint8_t>(decode_symbol(s, s.literal_tree.get())));
    } else {
      const unsigned code = decode_symbol(s, s.length_tree.get());
      if (code == LENGTH_CODE_RAW) {
        raw_run(s);
      } else {
        match(s, code);
      }
    }
    flush_check(s);
  }
  write_window(s, s.output_position);
  if ((s.bit_position & 7) != 0) {
    s.signs.padding = s.block[static_cast<std::size_t>(s.bit_position >> 3)] >> (s.bit_position & 7);
  }
}

}  // namespace vesk
