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
// What the target holds at a failure: the blocks written by the flush checks
// after each complete token (one 8192-byte block whenever more than 8192 bytes
// are unwritten), plus, inside a raw run longer than MAX_WINDOWED_RAW_COUNT,
// the blocks written after each of its tail bytes.
void unpack_body(UnpackState& state);

}  // namespace vesk
