// The fast body decoder: the same tokens, bytes, messages and left-behind
// target as unpack_body, decoded with lookup tables, a 64-bit bit buffer and
// a linear output buffer, reading and writing in large pieces.
#pragma once

#include "bit_reader.hpp"

namespace vesk {

// Same contract as unpack_body: starts where the state's bit reader stands
// (after the trees), decodes while output_position < unpacked_size, writes
// everything, and leaves output_position, flushed_position and consumed_bits
// as unpack_body would; the block buffer and the window are not brought up
// to date. On failure it throws the message unpack_body would throw, with the
// target holding exactly what unpack_body would have written.
//
// It follows the same schedule (schedule.hpp), asking for many blocks per
// read and writing many blocks per write, which the schedule turns back into
// single blocks where a read or write comes back short. Readers and writers
// are taken to answer the same call the same way each time (positioned I/O on
// a file, or a fault at a fixed offset).
void unpack_body_fast(UnpackState& state);

}  // namespace vesk
