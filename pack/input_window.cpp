/*
 * Slides a fixed buffer forward over the input: base_ is the input position of its first byte,
 * filled_ the one just past the last byte read.
 */
#include "input_window.hpp"

#include <algorithm>
#include <cstring>

#include "pack_error.hpp"

namespace vesk::packing {

InputWindow::InputWindow(Reader& input, Position size, std::int32_t span)
    : input_(input), size_(size), capacity_(span + HISTORY) {
  buffer_.assign(static_cast<std::size_t>(capacity_ + PADDING), 0);
  rewind();
}

// Only what is not read is cleared: the positions before the input here,
// and whatever lies past the last byte read in ensure().
void InputWindow::rewind() {
  std::fill_n(buffer_.begin(), HISTORY, 0);
  base_ = -HISTORY;
  filled_ = 0;
}

void InputWindow::ensure(Position from, Position to) {
  to = std::min(to, size_);
  if (to <= filled_) return;
  from = std::max(from, base_);
  // With capacity_ 100, base_ 0 and filled_ 100, ensure(60, 130) moves 40 bytes to the front and
  // then reads from 100 up to 160.
  if (to - base_ > capacity_) {
    // A jump ahead skips the bytes between unread; keep is then 0.
    if (from > filled_) filled_ = from;
    const Position keep = filled_ - from;
    std::memmove(buffer_.data(), buffer_.data() + (from - base_), static_cast<std::size_t>(keep));
    base_ = from;
  }
  // Reads up to capacity_, not just to `to`, so later calls can return early.
  const Position want = std::min(size_, base_ + capacity_);
  while (filled_ < want) {
    const std::int64_t n =
        input_.read_at(filled_, buffer_.data() + (filled_ - base_), static_cast<std::size_t>(want - filled_));
    if (n < 0) throw PackError(INPUT_UNREADABLE);
    if (n == 0) throw PackError("the input ended before its size");
    filled_ += n;
  }
  std::memset(buffer_.data() + (filled_ - base_), 0, static_cast<std::size_t>(capacity_ + PADDING - (filled_ - base_)));
}

}  // namespace vesk::packing
