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

inline constexpr std::array<std::uint8_t, 12> PACKED_MAGIC = {'P', 'a', 'c', 'k', 'e', 'd',
                                                              ' ', 'F', 'i', 'l', 'e', ' '};

inline constexpr std::size_t MAGIC_SIZE = PACKED_MAGIC.size();
inline constexpr std::size_t MAGIC_CHECK_SIZE = 24;  // the quick check reads this much
inline constexpr std::size_t NAME_OFFSET = 12;
inline constexpr std::size_t NAME_FIELD_SIZE = 13;  // the 13th byte is read and ignored
inline constexpr std::size_t NAME_MAX_LENGTH = 12;
inline constexpr std::size_t HEADER_NAME_END = 25;              // magic and name, read byte by byte
inline constexpr std::size_t VERSION_OFFSET = HEADER_NAME_END;  // major, then minor
inline constexpr std::size_t UNPACKED_SIZE_OFFSET = 27;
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
// The longest code a tree gives: the depth of its deepest leaf.
inline constexpr unsigned MAX_CODE_BITS = MAX_TREE_DEPTH - 1;
// A leaf's value and each byte of a raw run are fields of this many bits.
inline constexpr unsigned BYTE_FIELD_BITS = 8;

// A token's flag: LITERAL_FLAG, then a symbol of the literal tree;
// LENGTH_FLAG, then a symbol of the length tree.
inline constexpr unsigned FLAG_BITS = 1;
inline constexpr unsigned LITERAL_FLAG = 1;
inline constexpr unsigned LENGTH_FLAG = 0;
inline constexpr unsigned LENGTH_CODE_LONG = 254;
inline constexpr unsigned LENGTH_CODE_RAW = 255;
inline constexpr unsigned LONG_LENGTH_BITS = 13;
inline constexpr unsigned DISTANCE_LOW_BITS = 5;
inline constexpr std::size_t RAW_RUN_HEAD_SIZE = 12;
// The most bits a token other than a raw run takes: the flag, the longest
// length code, an explicit length, the low bits and the longest distance code.
inline constexpr unsigned MAX_TOKEN_BITS =
    FLAG_BITS + MAX_CODE_BITS + LONG_LENGTH_BITS + DISTANCE_LOW_BITS + MAX_CODE_BITS;
// The longest raw run the window holds between two flush checks.
inline constexpr std::size_t MAX_WINDOWED_RAW_COUNT = WINDOW_SIZE - FLUSH_BLOCK_SIZE - RAW_RUN_HEAD_SIZE;
inline constexpr std::size_t MAX_MATCH_LENGTH = 8191;
inline constexpr std::size_t MAX_DISTANCE = 8191;
// A match written with distance 0 copies from a whole window back.
inline constexpr std::size_t FAR_DISTANCE = WINDOW_SIZE;
// The unpacked size is a signed 32-bit field, and so are the decoder's file
// offsets: no packed file, and no file to pack, is longer than this.
inline constexpr std::int64_t MAX_UNPACKED_SIZE = 0x7FFFFFFF;

// The token rules both decoders and the encoder follow.

// The length code of a match of `length` bytes (at most MAX_MATCH_LENGTH):
// the length itself when it has a code of its own, else LENGTH_CODE_LONG
// with the length in the 13 bits after it.
constexpr unsigned length_code(std::uint32_t length) { return length < LENGTH_CODE_LONG ? length : LENGTH_CODE_LONG; }

// The distance a match's fields give, 0 to MAX_DISTANCE; 0 reads FAR_DISTANCE
// back.
constexpr unsigned match_distance(unsigned high, unsigned low) { return high << DISTANCE_LOW_BITS | low; }
// How far back the bytes of a match come from, 1 to FAR_DISTANCE.
constexpr std::size_t distance_back(unsigned distance) { return distance == 0 ? FAR_DISTANCE : distance; }
// The fields of a match `back` bytes back (1 to MAX_DISTANCE, or FAR_DISTANCE):
// the distance-tree symbol and the low bits.
constexpr unsigned distance_high(std::uint32_t back) { return (back & WINDOW_MASK) >> DISTANCE_LOW_BITS; }
constexpr unsigned distance_low(std::uint32_t back) { return back & ((1u << DISTANCE_LOW_BITS) - 1); }

// The count of further bytes in a raw run's 12-byte head: its last four
// bytes, little-endian and signed, whatever the host's byte order.
constexpr std::int32_t raw_run_count(const std::uint8_t* head) {
  const std::uint8_t* count = head + RAW_RUN_HEAD_SIZE - 4;
  return static_cast<std::int32_t>(std::uint32_t{count[0]} | std::uint32_t{count[1]} << 8 |
                                   std::uint32_t{count[2]} << 16 | std::uint32_t{count[3]} << 24);
}
// Bytes a raw run produces: its head, and the count when that is positive.
constexpr std::int64_t raw_run_size(const std::uint8_t* head) {
  const std::int32_t count = raw_run_count(head);
  return static_cast<std::int64_t>(RAW_RUN_HEAD_SIZE) + (count > 0 ? count : 0);
}

// Why a decoding failed. Callers tell failures apart by this code, never by
// their text, and each front end says them in its own words.
enum class UnpackCode : std::uint8_t {
  not_packed,     // the stream does not start with the magic
  too_short,      // the stream is shorter than the magic check
  read_past_end,  // the stream ends before the body does
  read_error,     // a read failed or found nothing (a stream cut at a block boundary)
  bad_tree,       // a code tree reaches MAX_TREE_DEPTH
  tree_memory,    // the code trees need more than MAX_TREE_NODES nodes, or memory ran out
  write_error,    // the target took fewer bytes than it was given
};

// A failure's code and its text, which it reads as wherever a text is wanted.
struct UnpackMessage : std::string_view {
  constexpr UnpackMessage(UnpackCode failure, std::string_view text) : std::string_view(text), code(failure) {}
  UnpackCode code;
};

// The decoder's failure messages, byte for byte.
inline constexpr UnpackMessage MSG_READ_PAST_END{UnpackCode::read_past_end, "\r\nRead Past end of Read Buffer\r\n"};
inline constexpr UnpackMessage MSG_READ_ERROR{UnpackCode::read_error, "\r\nError Reading Source File\r\n"};
inline constexpr UnpackMessage MSG_BAD_TREE{UnpackCode::bad_tree, "\r\nInvalid Shannon - Fano Tree\r\n"};
inline constexpr UnpackMessage MSG_TREE_MEMORY{UnpackCode::tree_memory,
                                               "\r\nUnable to allocate memory for data trees\r\n"};
inline constexpr UnpackMessage MSG_WRITE_ERROR{UnpackCode::write_error, "\r\nError Writing Target File\r\n"};
// veskador checks the magic itself and says so in its own words; these are
// the tools' and the library's.
inline constexpr UnpackMessage MSG_NOT_PACKED{UnpackCode::not_packed, "not a packed file"};
inline constexpr UnpackMessage MSG_TOO_SHORT{UnpackCode::too_short, "too short to be a packed file"};

}  // namespace vesk
