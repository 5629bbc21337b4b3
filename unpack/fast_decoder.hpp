// The fast body decoder: the same tokens, bytes, messages and left-behind
// target as unpack_body, decoded with lookup tables, a 64-bit bit buffer and
// a linear output buffer, reading and writing in large pieces.
#pragma once

#include <cstdint>
#include <limits>

#include "bit_reader.hpp"

namespace vesk {

inline constexpr std::int64_t NO_THREADED_WRITES = std::numeric_limits<std::int64_t>::max();
// Restoring to a file, from this output size on a second thread pays for
// itself (bench/README.md has the measurement).
inline constexpr std::int64_t THREADED_WRITES_FROM = 2 << 20;

// From this many bytes of output to come, the main table also holds entries
// of two literals each; below it, filling them costs more than they save
// (bench/README.md has the measurement).
inline constexpr std::int64_t PAIR_LITERALS_FROM = std::int64_t{128} * 1024;

struct FastOptions {
  // An output of at least this many bytes (the header's size) is written by
  // a thread of its own while decoding goes on. That thread then makes every
  // call to the target, one at a time, in order: a caller opts in only with a
  // Writer that may be called from another thread.
  std::int64_t threaded_writes_from = NO_THREADED_WRITES;
};

// Same contract as unpack_body: starts where the state's bit reader stands
// (after the trees), decodes while output_position < unpacked_size, writes
// everything, and leaves output_position, flushed_position and consumed_bits
// as unpack_body would; the block buffer and the window are not brought up
// to date. On failure it throws the message unpack_body would throw, with the
// target holding exactly what unpack_body would have written; at a failure
// of the source the positions and the window are as unpack_body leaves them,
// for write_unwritten, and consumed_bits too (bits_left 0: every bit read was
// taken), for the place of the failure.
//
// It follows the same schedule (schedule.hpp), asking for many blocks per
// read and writing many blocks per write, which the schedule turns back into
// single blocks where a read or write comes back short. Readers and writers
// are taken to answer the same call the same way each time (positioned I/O on
// a file, or a fault at a fixed offset).
//
// With threaded writes, a write that fails is reported where the plain
// decoder meets it: before any later failure of the source, and no call is
// made to the target after it. The last write is made, on the caller's
// thread, once the queued one is done.
void unpack_body_fast(UnpackState& state, const FastOptions& options = {});

}  // namespace vesk
