// Optimal prefix codes over the 256 values of one tree, and the tree's
// pre-order form.
#pragma once

#include <array>
#include <cstdint>

#include "bit_sink.hpp"

namespace vesk::packing {

using Counts = std::array<std::uint64_t, 256>;

class PrefixCode {
 public:
  // Codes longer than this are never made; the format would allow 259 bits.
  static constexpr unsigned MAX_LENGTH = 24;

  // A Huffman code for the symbols with a non-zero count. One symbol gives a
  // single leaf (a code of no bits); no symbol gives a single leaf of value 0.
  static PrefixCode build(const Counts& counts);

  bool has(unsigned symbol) const { return present_[symbol]; }
  unsigned length(unsigned symbol) const { return length_[symbol]; }
  // The code, first bit in bit 0: ready for BitSink::put.
  std::uint32_t bits(unsigned symbol) const { return bits_[symbol]; }
  // To a BitSink or a BitRecorder.
  template <class Sink>
  void put(Sink& sink, unsigned symbol) const {
    sink.put(bits_[symbol], length_[symbol]);
  }

  // Pre-order: 1 and an 8-bit value for a leaf, 0 then both branches for an
  // inner node.
  void write_tree(BitSink& sink) const;
  std::uint64_t tree_bits() const;
  int leaves() const;
  unsigned longest() const;

 private:
  std::array<bool, 256> present_{};
  std::array<std::uint8_t, 256> length_{};
  std::array<std::uint32_t, 256> bits_{};
};

}  // namespace vesk::packing
