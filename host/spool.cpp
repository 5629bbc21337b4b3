/*
 * Writes collect in a vector until one would end past the memory limit; spill() then copies
 * everything to a scratch file, and from there on file_ decides where reads and writes go. Nothing
 * moves back to memory. size_ is the furthest end written: read_at() stops there and fill()
 * appends there.
 */
#include "spool.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vesk::host {

namespace {
constexpr std::size_t PIECE = 65536;
}

int Spool::spill() {
  File file = create_scratch();
  if (!file) return errno;
  if (file.write_at(0, memory_.data(), memory_.size()) != static_cast<std::int64_t>(memory_.size())) {
    return file.last_error();
  }
  // Memory is given up only after the whole copy succeeded, so a failed spill keeps the bytes and
  // the next write past the limit tries again.
  file_ = std::move(file);
  memory_.clear();
  memory_.shrink_to_fit();
  return 0;
}

std::int64_t Spool::write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) {
  if (offset < 0) return -1;
  const std::int64_t end = offset + static_cast<std::int64_t>(count);
  // With a limit of 100, 50 bytes at offset 60 end at 110 and spill first; a write ending at
  // exactly 100 stays in memory.
  if (!file_ && end > static_cast<std::int64_t>(memory_limit_)) {
    if (const int error = spill(); error != 0) {
      write_errno_ = error;
      return -1;
    }
  }
  std::int64_t n = static_cast<std::int64_t>(count);
  if (!file_) {
    // A gap between the old end and offset is filled with zeros.
    if (memory_.size() < static_cast<std::size_t>(end)) memory_.resize(static_cast<std::size_t>(end));
    if (count != 0) std::memcpy(memory_.data() + offset, buffer, count);
  } else {
    n = file_.write_at(offset, buffer, count);
    if (n != static_cast<std::int64_t>(count)) write_errno_ = file_.last_error();
  }
  if (n > 0) size_ = std::max(size_, offset + n);
  return n;
}

std::int64_t Spool::read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) {
  if (offset < 0) return -1;
  if (offset >= size_) return 0;
  const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), size_ - offset));
  if (file_) return file_.read_at(offset, buffer, n);
  std::memcpy(buffer, memory_.data() + offset, n);
  return static_cast<std::int64_t>(n);
}

Spool::Fill Spool::fill(const Pull& pull, std::int64_t max_size) {
  std::vector<std::uint8_t> piece(PIECE);
  for (;;) {
    const std::int64_t n = pull(piece.data(), piece.size());
    if (n < 0) return Fill::read_failed;
    if (n == 0) return Fill::complete;
    if (write_at(size_, piece.data(), static_cast<std::size_t>(n)) != n) return Fill::write_failed;
    // Checked after the write, so the spool can end up to one piece over max_size.
    if (size_ > max_size) return Fill::over_limit;
  }
}

int Spool::for_each_piece(const std::function<bool(const std::uint8_t* data, std::size_t size)>& put) const {
  if (!file_) {
    put(memory_.data(), memory_.size());
    return 0;
  }
  std::vector<std::uint8_t> piece(PIECE);
  for (std::int64_t at = 0; at < size_;) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(size_ - at, static_cast<std::int64_t>(PIECE)));
    const std::int64_t n = file_.read_at(at, piece.data(), want);
    if (n <= 0) {
      // A read that gives nothing before size_ is no system error, so errno is set here.
      if (n == 0) errno = EIO;
      return -1;
    }
    if (!put(piece.data(), static_cast<std::size_t>(n))) return 0;
    at += n;
  }
  return 0;
}

}  // namespace vesk::host
