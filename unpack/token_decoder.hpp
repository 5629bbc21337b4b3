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
//
// What the state holds at a failure of the source: output_position counts
// every byte produced before it, the bytes of a raw run it cut off among
// them (a literal or a match puts nothing before its last bit is read), and
// the window holds the last of them, all those unwritten included.
void unpack_body(UnpackState& state);

// After a failure of the source: writes the bytes produced that the target
// does not hold yet (flushed_position to output_position, from the window),
// so that it holds every byte decoded. Throws MSG_WRITE_ERROR as a flush
// does, with the target as write_through leaves it.
void write_unwritten(UnpackState& state);

}  // namespace vesk
