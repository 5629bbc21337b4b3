// The token decoder: literals, matches and raw runs through the 16 KB window,
// written to the target in 8192-byte blocks at their offsets, then the rest.
#pragma once

#include "bit_reader.hpp"

namespace vesk {

// Decodes tokens while output_position < unpacked_size, then writes what is
// left. On return every produced byte is in the target. On failure the target
// keeps exactly the blocks written before it; throws MSG_WRITE_ERROR and the
// bit reader's messages.
//
// Invariant at every failure: flushed_position is the largest multiple of 8192
// that leaves at most 8192 bytes unwritten.
void unpack_body(UnpackState& state);

}  // namespace vesk
