// Test-side builder of packed streams, field by field, LSB-first like the
// format itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::test {

// Leaves of a code tree: (code bits as text, value).
using TreeLeaves = std::vector<std::pair<std::string, std::uint8_t>>;

class BitWriter {
 public:
  // Appends the low n bits of value, bit 0 first.
  BitWriter& bits(std::uint32_t value, unsigned n);
  BitWriter& bit(unsigned b) { return bits(b, 1); }
  BitWriter& byte(std::uint8_t b) { return bits(b, 8); }
  BitWriter& bytes(const std::vector<std::uint8_t>& data);
  // Pads with zero bits to the next byte boundary.
  BitWriter& align();
  std::size_t bit_count() const { return bit_count_; }
  std::vector<std::uint8_t> finish() const { return data_; }

  // The 31-byte header.
  BitWriter& header(std::string_view name, std::int64_t unpacked_size, std::uint8_t major = 1, std::uint8_t minor = 10);
  // A tree in pre-order form: leaves given as (code bits as text, value),
  // e.g. {{"0", 7}, {"1", 9}}; a single leaf is {{"", value}}. The codes must
  // form a full prefix code.
  BitWriter& tree(const TreeLeaves& leaves);
  // Writes code bits given as text, first bit first: "011".
  BitWriter& code(std::string_view text);
  // A tree of `leaves` leaves, split in halves: 2 * leaves - 1 nodes, with
  // leaf i holding (first + i) & 0xFF. For a power of two and first 0, leaf
  // i's code is i in binary.
  BitWriter& balanced_tree(std::uint32_t leaves, std::uint32_t first = 0);

 private:
  void tree_node(const TreeLeaves& leaves, const std::string& prefix);

  std::vector<std::uint8_t> data_;
  std::size_t bit_count_ = 0;
};

}  // namespace vesk::test
