// The input seen through a sliding buffer: positions are absolute, the
// 16384 positions before the start read as zero (as the decoder's window
// does), and only a bounded stretch is held at once.
#pragma once

#include <cstdint>
#include <vector>

#include "io.hpp"
#include "packed_format.hpp"

namespace vesk::packing {

// A byte position in the input. Inputs hold up to 2^31 - 1 bytes, and sums
// such as a position plus a block or a raw run's size pass that, so
// positions are 64-bit wherever they are computed.
using Position = std::int64_t;

class InputWindow {
 public:
  // The input kept before the positions parsed: as far back as a match
  // reaches (FAR_DISTANCE, distance 0), and 64 bytes to spare.
  static constexpr std::int32_t HISTORY = static_cast<std::int32_t>(FAR_DISTANCE) + 64;
  static constexpr std::int32_t PADDING = 64;  // word compares may read past the end

  InputWindow(Reader& input, Position size, std::int32_t span);

  // Makes positions [from, to) readable; from never moves backwards.
  void ensure(Position from, Position to);
  // Inlined even where coverage or sanitizer instrumentation would keep it
  // a call: the match finder reads through it for every candidate.
  [[gnu::always_inline]] const std::uint8_t* at(Position position) const { return buffer_.data() + (position - base_); }
  Position size() const { return size_; }

  // Restarts at position 0 for another pass over the input.
  void rewind();

 private:
  Reader& input_;
  Position size_;
  Position capacity_;
  std::vector<std::uint8_t> buffer_;
  Position base_ = 0;    // position of buffer_[0]
  Position filled_ = 0;  // positions below this are in the buffer
};

}  // namespace vesk::packing
