// When the source is read and the target written: the one schedule both body
// decoders follow, so a change to it is made here once.
//
// Source: read from offset 0 in 4096-byte blocks at explicit offsets. A block
// that comes back short is the last one: its bits may be used, and wanting
// more afterwards is "read past end" (no read is made). A read that fails or
// returns nothing (a file that ends on a block boundary) is a read error.
//
// Target: written from the front at explicit offsets. At each flush check,
// made after every token, the next 8192-byte block is written once more than
// a block is unwritten, so a regular write starts at a multiple of 8192 and
// never wraps the 16 KiB window. A raw run longer than the window holds gets a
// flush check after each of its counted bytes as well. At the end the rest is
// written in one piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io.hpp"
#include "packed_format.hpp"

namespace vesk {

class BlockSource {
 public:
  BlockSource() = default;
  // Reads from `offset`, a multiple of READ_BLOCK_SIZE, on: for a reader
  // that starts in the middle of the source.
  explicit BlockSource(std::int64_t offset) : source_offset_(offset) {}

  // Reads the next blocks into `to`, which has room for `blocks` of them, and
  // returns how many bytes came. Many blocks go in one call until such a call
  // comes back short; then this and every later call reads one block, so the
  // short or failing block is met exactly where a block-by-block reader meets
  // it. Returns 0 once the source has ended; end_message() then says how.
  std::size_t read(Reader& source, std::uint8_t* to, std::size_t blocks);

  // The source has ended: read() gives nothing more.
  bool ended() const { return end_of_input_ || read_failed_; }
  const UnpackMessage& end_message() const { return end_of_input_ ? MSG_READ_PAST_END : MSG_READ_ERROR; }
  // Where the next block starts.
  std::int64_t source_offset() const { return source_offset_; }

 private:
  std::int64_t source_offset_ = 0;
  bool end_of_input_ = false;  // a block came back short
  bool read_failed_ = false;   // a block read failed or returned nothing
  bool one_block_ = false;     // a read of many blocks came back short
};

// What the target holds after the flush checks made until `checked` bytes had
// been produced: every full block that left more than a block unwritten.
constexpr std::int64_t flush_due(std::int64_t checked) {
  constexpr auto block = static_cast<std::int64_t>(FLUSH_BLOCK_SIZE);
  return checked <= 0 ? 0 : (checked - 1) / block * block;
}

// A raw run with this count gets a flush check after each counted byte.
constexpr bool checks_each_raw_byte(std::int64_t count) {
  return count > static_cast<std::int64_t>(MAX_WINDOWED_RAW_COUNT);
}

// Writes output positions flushed_position to `to` into the target (from
// `bytes`, the byte at flushed_position) and moves flushed_position there. One call does it all;
// when that call fails or comes up short, the range is written again block by
// block, so the first block that fails leaves the target as the block-by-block
// schedule leaves it. Throws MSG_WRITE_ERROR.
void write_through(Writer& target, std::int64_t& flushed_position, const std::uint8_t* bytes, std::int64_t to);

}  // namespace vesk
