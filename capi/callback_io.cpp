/*
 * Bridges offset-based I/O to callbacks that only move forward, and to memory. A stream read
 * discards bytes before its offset, then pulls what is still lacking, so offsets must not fall
 * below the start of the previous successful read. A stream write passes on just the bytes past
 * those already delivered. Failure flags are never cleared, so a stream whose callback failed is
 * not called again.
 */
#include "callback_io.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "packed_format.hpp"

namespace vesk::capi {

// Extends kept_ by the full count first so the callback can write straight into it, then trims to
// what arrived. Reaching the end still returns true, so callers must check the size of kept_.
bool StreamReader::pull(std::size_t count) {
  const std::size_t start = kept_.size();
  kept_.resize(start + count);
  std::size_t got = 0;
  while (got < count && !ended_) {
    const std::int64_t n = read_(context_, kept_.data() + start + got, count - got);
    if (n < 0 || n > static_cast<std::int64_t>(count - got)) {
      failed_ = true;
      break;
    }
    if (n == 0) ended_ = true;
    got += static_cast<std::size_t>(n);
  }
  kept_.resize(start + got);
  return !failed_;
}

std::exception_ptr StreamReader::failure_of(const std::exception_ptr& caught) const {
  return failed_ ? std::make_exception_ptr(UnpackError(MSG_READ_ERROR)) : caught;
}

std::int64_t StreamReader::read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) {
  if (failed_ || offset < kept_from_) return -1;
  // Skip forward to offset; what lies before it is never asked for again.
  while (kept_from_ + static_cast<std::int64_t>(kept_.size()) < offset) {
    // Taken before clear, which would make it zero. With 100 bytes kept from offset 0 and a read
    // at 150, kept_from_ becomes 100, 50 bytes are pulled, and the erase below drops them.
    const auto drop = kept_.size();
    kept_.clear();
    kept_from_ += static_cast<std::int64_t>(drop);
    if (ended_) return 0;
    if (!pull(static_cast<std::size_t>(std::min<std::int64_t>(offset - kept_from_, READ_BLOCK_SIZE)))) return -1;
  }
  const auto before = static_cast<std::size_t>(offset - kept_from_);
  kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(before));
  kept_from_ = offset;
  if (kept_.size() < count && !ended_ && !pull(count - kept_.size())) return -1;
  const std::size_t n = std::min(count, kept_.size());
  if (n != 0) std::memcpy(buffer, kept_.data(), n);
  return static_cast<std::int64_t>(n);
}

std::int64_t StreamWriter::write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) {
  if (offset < 0 || offset > written_) return -1;  // a gap cannot be filled in a stream
  const auto end = offset + static_cast<std::int64_t>(count);
  // Tested before failed_, so repeating a delivered range succeeds even after the callback has
  // failed.
  if (end <= written_) return static_cast<std::int64_t>(count);
  if (failed_) return written_ > offset ? written_ - offset : -1;
  constexpr auto block = static_cast<std::int64_t>(FLUSH_BLOCK_SIZE);
  while (written_ < end) {
    // Stops at the next block boundary, even from mid-block: with 8192-byte blocks, going from
    // 10000 to 20000 sends 6384 bytes, then 3616.
    const std::int64_t next = std::min(end, (written_ / block + 1) * block);
    const auto n = static_cast<std::size_t>(next - written_);
    if (write_ != nullptr && write_(context_, buffer + (written_ - offset), n) != 0) {
      failed_ = true;
      // Reports the delivered prefix as a short write, or -1 if none of this range got through.
      return written_ > offset ? written_ - offset : -1;
    }
    written_ = next;
  }
  return static_cast<std::int64_t>(count);
}

BufferWriter::~BufferWriter() {
  if (owned_) std::free(data_);
}

bool BufferWriter::grow(std::size_t end_size) {
  // Doubling keeps the copies linear; the limit keeps a hostile stream
  // from asking for more than the caller allows.
  const std::size_t wanted = std::max<std::size_t>({end_size, capacity_ * 2, 4096});
  // The cap still leaves room for end_size, since write_at has already refused ends past limit_:
  // growing from 8192 for an end of 9000 under a limit of 10000 gives 10000, not 16384.
  const auto capacity = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(wanted), limit_));
  auto* grown = static_cast<unsigned char*>(std::realloc(data_, std::max<std::size_t>(capacity, 1)));
  // A failed realloc leaves the old block allocated, so data_ must keep pointing to it.
  if (grown == nullptr) return false;
  data_ = grown;
  capacity_ = capacity;
  return true;
}

std::int64_t BufferWriter::write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) {
  if (offset < 0) return -1;
  const auto end = offset + static_cast<std::int64_t>(count);
  if (end > limit_) {
    over_limit_ = true;
    return -1;
  }
  const auto end_size = static_cast<std::size_t>(end);
  if (owned_ && end_size > capacity_ && !grow(end_size)) {
    out_of_memory_ = true;
    return -1;
  }
  if (data_ != nullptr) {
    // Zeroes the gap when a write starts past the current end, as the memory there is
    // uninitialised.
    if (offset > static_cast<std::int64_t>(size_))
      std::memset(data_ + size_, 0, static_cast<std::size_t>(offset) - size_);
    if (count != 0) std::memcpy(data_ + offset, buffer, count);
  }
  size_ = std::max(size_, end_size);
  return static_cast<std::int64_t>(count);
}

std::int64_t PositionedReader::read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    const std::int64_t n = read_at_(context_, offset + static_cast<std::int64_t>(got), buffer + got, count - got);
    if (n < 0 || n > static_cast<std::int64_t>(count - got)) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(got);
}

unsigned char* BufferWriter::release(std::size_t& size) {
  size = size_;
  unsigned char* data = data_;
  // Clearing data_ hands over ownership; otherwise the destructor would free the caller's buffer.
  data_ = nullptr;
  size_ = capacity_ = 0;
  return data;
}

}  // namespace vesk::capi
