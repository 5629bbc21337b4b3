// LSB-first bit output to a Writer, buffered, written at increasing offsets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "io.hpp"
#include "pack_error.hpp"

namespace vesk::packing {

// Part of the stream made on its own, before the bit position it will start
// at is known (a chunk encoded on a worker thread): stretches of bits, each
// starting byte-aligned here. A stretch may have to start on a byte boundary
// of the final stream, and may follow bytes of the input that are not held
// here (a raw run longer than the encoder's window).
class BitRecorder {
 public:
  struct Stretch {
    bool align = false;         // pad the final stream to a byte first
    std::int64_t run_from = 0;  // then copy input bytes [run_from, run_from + run_size)
    std::int64_t run_size = 0;
    std::size_t byte_begin = 0;  // then these bits, from bytes()[byte_begin]
    std::int64_t bits = 0;
  };

  BitRecorder() { stretches_.emplace_back(); }

  // Empties the recorder, keeping at least `bytes` of room: growing on many
  // threads at once costs more than the encoding (page faults, remapping).
  void clear(std::size_t bytes) {
    bytes_.clear();
    bytes_.reserve(bytes);
    stretches_.assign(1, Stretch{});
    acc_ = 0;
    fill_ = 0;
  }

  void put(std::uint64_t value, unsigned n) {
    acc_ |= value << fill_;
    fill_ += n;
    if (fill_ >= 32) {
      const std::size_t at = bytes_.size();
      bytes_.resize(at + 4);
      const auto word = static_cast<std::uint32_t>(acc_);
      std::memcpy(bytes_.data() + at, &word, 4);
      acc_ >>= 32;
      fill_ -= 32;
    }
  }

  // The final stream's phase is not known here, so alignment ends a stretch.
  void align() {
    const Stretch& s = stretches_.back();
    if (s.align && s.run_size == 0 && bits_in_stretch() == 0) return;
    end_stretch();
    stretches_.back().align = true;
  }

  void put_bytes(const std::uint8_t* data, std::size_t n) {
    align();
    bytes_.insert(bytes_.end(), data, data + n);
  }

  // Input bytes the merge supplies; byte-aligned, as put_bytes.
  void put_input(std::int64_t from, std::int64_t n) {
    align();
    stretches_.back().run_from = from;
    stretches_.back().run_size = n;
    end_stretch();
    stretches_.back().align = true;
  }

  // Closes the last stretch; call once, after the last bits.
  const std::vector<Stretch>& finish() {
    end_stretch();
    return stretches_;
  }
  const std::uint8_t* bytes() const { return bytes_.data(); }

 private:
  std::int64_t bits_in_stretch() const {
    return static_cast<std::int64_t>(bytes_.size() - stretches_.back().byte_begin) * 8 + fill_;
  }

  void end_stretch() {
    stretches_.back().bits = bits_in_stretch();
    while (fill_ > 0) {
      bytes_.push_back(static_cast<std::uint8_t>(acc_));
      acc_ >>= 8;
      fill_ = fill_ > 8 ? fill_ - 8 : 0;
    }
    acc_ = 0;
    Stretch next;
    next.byte_begin = bytes_.size();
    stretches_.push_back(next);
  }

  std::vector<std::uint8_t> bytes_;
  std::vector<Stretch> stretches_;
  std::uint64_t acc_ = 0;
  unsigned fill_ = 0;
};

class BitSink {
 public:
  explicit BitSink(Writer& out) : out_(out), buffer_(BUFFER_SIZE + 16) {}

  // Appends the low n bits of value (n <= 32), bit 0 first.
  void put(std::uint64_t value, unsigned n) {
    acc_ |= value << fill_;
    fill_ += n;
    if (fill_ >= 32) {
      const auto word = static_cast<std::uint32_t>(acc_);
      const std::uint8_t b[4] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                                 static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
      std::memcpy(buffer_.data() + used_, b, 4);
      used_ += 4;
      acc_ >>= 32;
      fill_ -= 32;
      if (used_ >= BUFFER_SIZE) drain();
    }
  }

  // Pads with zero bits to the next byte boundary.
  void align() {
    const unsigned pad = (8 - (fill_ & 7)) & 7;
    if (pad != 0) put(0, pad);
    while (fill_ >= 8) {
      buffer_[used_++] = static_cast<std::uint8_t>(acc_);
      acc_ >>= 8;
      fill_ -= 8;
    }
  }

  // Whole bytes; the stream must be on a byte boundary.
  void put_bytes(const std::uint8_t* data, std::size_t n) {
    align();
    while (n > 0) {
      const std::size_t take = std::min(n, BUFFER_SIZE - std::min(used_, BUFFER_SIZE));
      std::memcpy(buffer_.data() + used_, data, take);
      used_ += take;
      data += take;
      n -= take;
      if (used_ >= BUFFER_SIZE) drain();
    }
  }

  // The first `bits` bits of data (bit 0 of data[0] first), at any phase.
  void put_bits(const std::uint8_t* data, std::int64_t bits) {
    if ((fill_ & 7) == 0) {
      align();
      put_bytes(data, static_cast<std::size_t>(bits / 8));
      data += bits / 8;
      bits %= 8;
    }
    for (; bits >= 32; bits -= 32, data += 4) {
      std::uint32_t word;
      std::memcpy(&word, data, 4);
      put(word, 32);
    }
    for (; bits > 0; bits -= 8, ++data) {
      const auto n = static_cast<unsigned>(std::min<std::int64_t>(8, bits));
      put(*data & ((1u << n) - 1), n);
    }
  }

  // Appends what a recorder holds; run_bytes(from, n) puts the input bytes
  // of its long raw runs.
  template <class RunBytes>
  void append(BitRecorder& recorder, RunBytes&& run_bytes) {
    for (const BitRecorder::Stretch& s : recorder.finish()) {
      if (s.align) align();
      if (s.run_size > 0) run_bytes(s.run_from, s.run_size);
      put_bits(recorder.bytes() + s.byte_begin, s.bits);
    }
  }

  std::int64_t bit_count() const { return (offset_ + static_cast<std::int64_t>(used_)) * 8 + fill_; }

  // Pads the last byte with zero bits, writes everything; returns the size.
  std::int64_t finish() {
    align();
    drain();
    return offset_;
  }

 private:
  static constexpr std::size_t BUFFER_SIZE = 1 << 16;

  void drain() {
    if (used_ == 0) return;
    const std::int64_t n = out_.write_at(offset_, buffer_.data(), used_);
    if (n != static_cast<std::int64_t>(used_)) throw PackError("cannot write the packed file");
    offset_ += n;
    used_ = 0;
  }

  Writer& out_;
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
  std::uint64_t acc_ = 0;
  unsigned fill_ = 0;
  std::int64_t offset_ = 0;
};

}  // namespace vesk::packing
