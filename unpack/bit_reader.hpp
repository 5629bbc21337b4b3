// The bit reader over the packed file.
//
// The source is read in 4096-byte blocks (see schedule.hpp for when, and how
// its two ends are told apart); bits are handed out least-significant first.
#pragma once

#include <cstdint>

#include "unpack_state.hpp"

namespace vesk {

// Zeroes everything but the handles and the tree roots.
void reset_state(UnpackState& state);

// Throws UnpackError with MSG_READ_PAST_END or MSG_READ_ERROR when the stream
// is exhausted.
unsigned get_bit(UnpackState& state);
// 1 <= n <= 16; the first bit read is bit 0 of the result.
std::uint16_t get_bits(UnpackState& state, unsigned n);
// Skips to the next byte boundary without reading.
void align_to_byte(UnpackState& state);

// Places the reader at `bit` (from 0) of the source, as if every bit before it had
// been taken: reading goes on in blocks from the one that holds it, read
// here unless the bit starts it. For a decoder that starts mid-stream; the
// window and the positions are the caller's to set. Throws the bit reader's
// messages for a bit past the end of the source.
void start_at_bit(UnpackState& state, std::int64_t bit);

// Bits of the source taken so far, from offset 0.
inline std::int64_t consumed_bits(const UnpackState& state) {
  return state.input.source_offset() * 8 - state.bits_left;
}

}  // namespace vesk
