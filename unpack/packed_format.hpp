// Layout of a packed file, and every constant the decoder and the encoder
// share. This is the one place where the format's numbers are written down.
//
// Format notes
// ------------
// The whole file, from offset 0, is one bit stream read least-significant bit
// first within each byte. A field of n bits takes its first bit as bit 0.
//
//   offset  size  field
//        0    12  magic "Packed File " (no terminator)
//       12    13  stored name; ends at its first zero byte, only 12 bytes used
//       25     1  version major (1)
//       26     1  version minor (10)
//       27     4  unpacked size, little-endian, signed 32-bit
//       31  rest  body: literal tree, length tree, distance tree, tokens
//
// A tree is written in pre-order: bit 1 is a leaf followed by its 8-bit value,
// bit 0 an inner node followed by its zero branch, then its one branch.
//
// A token starts with a flag bit. 1: a literal, one symbol of the literal
// tree. 0: one symbol of the length tree, then
//   0..253  a match of that length: 5-bit low, distance-tree symbol high,
//           distance = high * 32 + low, copied forward byte by byte from a
//           16384-byte circular window (so distance 0 reads 16384 back);
//   254     the same with an explicit 13-bit length before the distance;
//   255     a raw run: skip to a byte boundary, 12 bytes whose last four are a
//           little-endian signed count of further raw bytes.
// Tokens are decoded while fewer than the unpacked size bytes exist; the last
// token is always output whole, even past that size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vesk {

inline constexpr std::array<std::uint8_t, 12> PACKED_MAGIC = {
    'P', 'a', 'c', 'k', 'e', 'd', ' ', 'F', 'i', 'l', 'e', ' '};

inline constexpr std::size_t MAGIC_SIZE = 12;
inline constexpr std::size_t MAGIC_CHECK_SIZE = 24;  // the quick check reads this much
inline constexpr std::size_t NAME_OFFSET = 12;
inline constexpr std::size_t NAME_FIELD_SIZE = 13;  // the 13th byte is read and ignored
inline constexpr std::size_t NAME_MAX_LENGTH = 12;
inline constexpr std::size_t HEADER_NAME_END = 25;  // magic and name, read byte by byte
inline constexpr std::size_t HEADER_SIZE = 31;

inline constexpr std::uint8_t VERSION_MAJOR = 1;
inline constexpr std::uint8_t VERSION_MINOR = 10;

inline constexpr std::size_t READ_BLOCK_SIZE = 4096;
inline constexpr std::size_t WINDOW_SIZE = 16384;
inline constexpr std::size_t WINDOW_MASK = WINDOW_SIZE - 1;
inline constexpr std::size_t FLUSH_BLOCK_SIZE = 8192;

inline constexpr int MAX_TREE_DEPTH = 260;  // nodes lie at depths 0..259
// Far above the 511 nodes of a full 256-symbol tree; keeps memory bounded
// since leaf values are never checked for repeats.
inline constexpr std::size_t MAX_TREE_NODES = 65536;

inline constexpr unsigned LENGTH_CODE_LONG = 254;
inline constexpr unsigned LENGTH_CODE_RAW = 255;
inline constexpr unsigned LONG_LENGTH_BITS = 13;
inline constexpr unsigned DISTANCE_LOW_BITS = 5;
inline constexpr std::size_t RAW_RUN_HEAD_SIZE = 12;
// The longest raw run the window holds between two flush checks.
inline constexpr std::size_t MAX_WINDOWED_RAW_COUNT = WINDOW_SIZE - FLUSH_BLOCK_SIZE - RAW_RUN_HEAD_SIZE;
inline constexpr std::size_t MAX_MATCH_LENGTH = 8191;
inline constexpr std::size_t MAX_DISTANCE = 8191;

// The decoder's failure messages, byte for byte.
inline constexpr std::string_view MSG_READ_PAST_END = "\r\nRead Past end of Read Buffer\r\n";
inline constexpr std::string_view MSG_READ_ERROR = "\r\nError Reading Source File\r\n";
inline constexpr std::string_view MSG_BAD_TREE = "\r\nInvalid Shannon - Fano Tree\r\n";
inline constexpr std::string_view MSG_TREE_MEMORY = "\r\nUnable to allocate memory for data trees\r\n";
inline constexpr std::string_view MSG_WRITE_ERROR = "\r\nError Writing Target File\r\n";

}  // namespace vesk
