/*
 * Moves input and output in large runs, falling back to single blocks when a run comes up short.
 * Positions advance only over accepted bytes, so a retry starts at the same offset.
 */
#include "schedule.hpp"

#include <algorithm>

namespace vesk {

std::size_t BlockSource::read(Reader& source, std::uint8_t* to, std::size_t blocks) {
  if (ended()) return 0;
  if (blocks > 1 && !one_block_) {
    const std::size_t want = blocks * READ_BLOCK_SIZE;
    const IoResult r = read_at(source, source_offset_, to, want);
    if (r.n == static_cast<std::int64_t>(want)) {
      source_offset_ += r.n;
      return want;
    }
    // What came is not used: the blocks are read again one by one.
    one_block_ = true;
  }
  const IoResult r = read_at(source, source_offset_, to, READ_BLOCK_SIZE);
  if (!r.ok) {
    read_failed_ = true;
    return 0;
  }
  // A 5000-byte source gives 4096 bytes, then 904 that set the end flag; after exactly 8192, a
  // further read finds nothing and counts as failed.
  if (r.n != static_cast<std::int64_t>(READ_BLOCK_SIZE)) end_of_input_ = true;
  source_offset_ += r.n;
  return static_cast<std::size_t>(r.n);
}

void write_through(Writer& target, std::int64_t& flushed_position, const std::uint8_t* bytes, std::int64_t to) {
  constexpr auto block = static_cast<std::int64_t>(FLUSH_BLOCK_SIZE);
  const std::int64_t from = flushed_position;
  if (to <= from) return;
  const IoResult r = write_at(target, from, bytes, static_cast<std::size_t>(to - from));
  if (!r.ok || r.n != to - from) {
    if (to - from <= block) throw UnpackError(MSG_WRITE_ERROR);
    // Writes the whole run again from its start: 20000 bytes go as 8192, 8192 and 3616, and a
    // failure in the second leaves flushed_position 8192 further on.
    for (std::int64_t at = from; at < to; at += block) {
      const std::int64_t n = std::min(block, to - at);
      const IoResult b = write_at(target, at, bytes + (at - from), static_cast<std::size_t>(n));
      if (!b.ok || b.n != n) {
        flushed_position = at;
        throw UnpackError(MSG_WRITE_ERROR);
      }
    }
  }
  flushed_position = to;
}

}  // namespace vesk
