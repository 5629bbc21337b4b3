// Bytes kept in memory up to a limit, then in a temporary file without a
// name, so that memory stays bounded: for input that can only be read once
// (a pipe) but is wanted at offsets, and for output made at any offset but
// wanted in order. Used by vesk and by the C library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "host.hpp"
#include "io.hpp"

namespace vesk::host {

class Spool final : public Reader, public Writer {
 public:
  explicit Spool(std::size_t memory_limit = std::size_t{1} << 20) : memory_limit_(memory_limit) {}
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // At any offset; a write failure keeps the system's reason (write_errno).
  std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override;
  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override;
  std::int64_t size() const { return size_; }
  // errno of the last failed write, 0 if none.
  int write_errno() const { return write_errno_; }

  // Reads up to count bytes: the number read, 0 at the end, -1 on failure
  // (with errno set).
  using Pull = std::function<std::int64_t(std::uint8_t* buffer, std::size_t count)>;
  enum class Fill { complete, over_limit, read_failed, write_failed };
  // Appends what pull gives until it ends; stops as soon as more than
  // max_size bytes came (the rest is not read), or a read or a write fails
  // (errno holds the read's reason; write_errno the write's).
  Fill fill(const Pull& pull, std::int64_t max_size);
  // Hands the bytes to put in order, in pieces; stops when put returns
  // false. -1 (errno set) when reading the spool back fails, else 0.
  int for_each_piece(const std::function<bool(const std::uint8_t* data, std::size_t size)>& put) const;

 private:
  int spill();  // moves the bytes to a temporary file; errno on failure, else 0

  std::size_t memory_limit_;
  std::vector<std::uint8_t> memory_;
  File file_;  // once spilled
  std::int64_t size_ = 0;
  int write_errno_ = 0;
};

}  // namespace vesk::host
