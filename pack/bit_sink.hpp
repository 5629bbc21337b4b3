// LSB-first bit output to a Writer, buffered, written at increasing offsets.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "io.hpp"
#include "packer.hpp"

namespace vesk::packing {

class BitSink {
 public:
  explicit BitSink(Writer& out) : out_(out) { buffer_.reserve(BUFFER_SIZE + 16); }

  // Appends the low n bits of value (n <= 32), bit 0 first.
  void put(std::uint64_t value, unsigned n) {
    acc_ |= value << fill_;
    fill_ += n;
    if (fill_ >= 32) {
      const auto word = static_cast<std::uint32_t>(acc_);
      const std::uint8_t b[4] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                                 static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
      buffer_.insert(buffer_.end(), b, b + 4);
      acc_ >>= 32;
      fill_ -= 32;
      if (buffer_.size() >= BUFFER_SIZE) drain();
    }
  }

  // Pads with zero bits to the next byte boundary.
  void align() {
    const unsigned pad = (8 - (fill_ & 7)) & 7;
    if (pad != 0) put(0, pad);
    while (fill_ >= 8) {
      buffer_.push_back(static_cast<std::uint8_t>(acc_));
      acc_ >>= 8;
      fill_ -= 8;
    }
  }

  // Whole bytes; the stream must be on a byte boundary.
  void put_bytes(const std::uint8_t* data, std::size_t n) {
    align();
    buffer_.insert(buffer_.end(), data, data + n);
    if (buffer_.size() >= BUFFER_SIZE) drain();
  }

  std::int64_t bit_count() const { return (offset_ + static_cast<std::int64_t>(buffer_.size())) * 8 + fill_; }

  // Pads the last byte with zero bits, writes everything; returns the size.
  std::int64_t finish() {
    align();
    drain();
    return offset_;
  }

 private:
  static constexpr std::size_t BUFFER_SIZE = 1 << 16;

  void drain() {
    if (buffer_.empty()) return;
    const std::int64_t n = out_.write_at(offset_, buffer_.data(), buffer_.size());
    if (n != static_cast<std::int64_t>(buffer_.size())) throw PackError("cannot write the packed file");
    offset_ += n;
    buffer_.clear();
  }

  Writer& out_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t acc_ = 0;
  unsigned fill_ = 0;
  std::int64_t offset_ = 0;
};

}  // namespace vesk::packing
