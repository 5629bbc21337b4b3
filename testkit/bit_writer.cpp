/*
 * Every field goes out through bits(), which alone grows the buffer, so trees and codes may end in
 * mid-byte and the next field continues at the next free bit.
 */
#include "bit_writer.hpp"

#include <stdexcept>

#include "packed_format.hpp"

namespace vesk::test {

BitWriter& BitWriter::bits(std::uint32_t value, unsigned n) {
  for (unsigned i = 0; i < n; ++i) {
    // A byte starts as zero, so unused high bits stay clear. n must not exceed 32, the width of
    // value.
    if (bit_count_ % 8 == 0) data_.push_back(0);
    if ((value >> i) & 1u) data_.back() = static_cast<std::uint8_t>(data_.back() | (1u << (bit_count_ % 8)));
    ++bit_count_;
  }
  return *this;
}

BitWriter& BitWriter::bytes(const std::vector<std::uint8_t>& data) {
  for (auto b : data) byte(b);
  return *this;
}

BitWriter& BitWriter::align() {
  while (bit_count_ % 8 != 0) bit(0);
  return *this;
}

BitWriter& BitWriter::header(std::string_view name, std::int64_t unpacked_size, std::uint8_t major,
                             std::uint8_t minor) {
  for (const std::uint8_t b : PACKED_MAGIC) byte(b);
  for (std::size_t i = 0; i < NAME_FIELD_SIZE; ++i) byte(i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0);
  byte(major);
  byte(minor);
  // Keeps the low 32 bits, so -1 is stored as 0xFFFFFFFF. On a byte boundary 0x12345 becomes 45 23
  // 01 00.
  const auto size = static_cast<std::uint32_t>(unpacked_size);
  bits(size & 0xFFFF, 16);
  bits(size >> 16, 16);
  return *this;
}

BitWriter& BitWriter::code(std::string_view text) {
  for (char c : text) bit(c == '1' ? 1 : 0);
  return *this;
}

void BitWriter::tree_node(const TreeLeaves& leaves, const std::string& prefix) {
  for (const auto& [code_text, value] : leaves) {
    if (code_text == prefix) {
      bit(1);
      byte(value);
      return;
    }
  }
  bool below = false;
  for (const auto& leaf : leaves) below = below || leaf.first.starts_with(prefix);
  // Ends the descent where no leaf lies below, which would otherwise recurse forever: {{"0", 7}}
  // throws at "1", with the earlier bits already written.
  if (!below) throw std::logic_error("tree codes are not a full prefix code at '" + prefix + "'");
  bit(0);
  tree_node(leaves, prefix + "0");
  tree_node(leaves, prefix + "1");
}

BitWriter& BitWriter::tree(const TreeLeaves& leaves) {
  tree_node(leaves, "");
  return *this;
}

// An odd leaf goes right: 3 splits into 1 and 2. Zero leaves would never end.
BitWriter& BitWriter::balanced_tree(std::uint32_t leaves, std::uint32_t first) {
  if (leaves == 1) return bit(1).byte(static_cast<std::uint8_t>(first));
  bit(0);
  balanced_tree(leaves / 2, first);
  return balanced_tree(leaves - leaves / 2, first + leaves / 2);
}

}  // namespace vesk::test
