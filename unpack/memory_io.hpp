// Readers and writers over memory, for tools, tests and fuzzers that decode
// without touching the file system.
#pragma once

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "io.hpp"

namespace vesk {

class MemoryReader final : public Reader {
 public:
  explicit MemoryReader(std::span<const std::uint8_t> data) : data_(data) {}
  std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override {
    if (offset < 0) return -1;
    if (static_cast<std::uint64_t>(offset) >= data_.size()) return 0;
    const std::size_t n = std::min(count, data_.size() - static_cast<std::size_t>(offset));
    std::memcpy(buffer, data_.data() + offset, n);
    return static_cast<std::int64_t>(n);
  }

 private:
  std::span<const std::uint8_t> data_;
};

// Collects everything written, at its offset; gaps read as zero.
class MemoryWriter final : public Writer {
 public:
  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override {
    if (offset < 0) return -1;
    const std::size_t end = static_cast<std::size_t>(offset) + count;
    if (bytes.size() < end) bytes.resize(end);
    if (count != 0) std::memcpy(bytes.data() + offset, buffer, count);
    ++writes;
    return static_cast<std::int64_t>(count);
  }

  std::vector<std::uint8_t> bytes;
  std::size_t writes = 0;
};

// Discards what is written but counts it: for checking a file without output.
class CountingWriter final : public Writer {
 public:
  std::int64_t write_at(std::int64_t offset, const std::uint8_t*, std::size_t count) override {
    end = std::max<std::int64_t>(end, offset + static_cast<std::int64_t>(count));
    return static_cast<std::int64_t>(count);
  }
  std::int64_t end = 0;
};

}  // namespace vesk
