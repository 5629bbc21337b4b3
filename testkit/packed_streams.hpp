// Test-side builders of whole packed streams: token by token, or one raw run
// whose output is known byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bit_writer.hpp"
#include "bytes.hpp"

namespace vesk::test {

// Every value with the 8-bit code of itself, most significant bit first.
TreeLeaves full_tree();

struct StreamTrees {
  TreeLeaves literal = full_tree();
  TreeLeaves length = full_tree();
  TreeLeaves distance = full_tree();
};

// A stream built token by token over the given trees (by default full 8-bit
// trees, so any token can be written). It also keeps the output those tokens
// produce, by the format's rules, for streams too long to spell out by hand.
class TokenStream {
 public:
  explicit TokenStream(std::string_view name = "T.BIN", std::uint8_t major = 1, std::uint8_t minor = 10,
                       const StreamTrees& trees = {});
  explicit TokenStream(const StreamTrees& trees) : TokenStream("T.BIN", 1, 10, trees) {}
  TokenStream& literal(std::uint8_t value);
  // Length code `length` (0..253), or 254 and a 13-bit length when long_form.
  TokenStream& match(unsigned length, unsigned distance, bool long_form = false);
  // Length code 255: pad to a byte boundary with pad_bit, then the 12-byte
  // head and the rest.
  TokenStream& raw(const std::vector<std::uint8_t>& head, const std::vector<std::uint8_t>& rest, unsigned pad_bit = 0);
  // A raw run carrying `payload`: head "RAWHEAD!" and the payload's size.
  TokenStream& raw_run(const std::vector<std::uint8_t>& payload);
  // The stream so far, for appending bits as they are (stray fields, padding).
  BitWriter& bits() { return stream_; }

  // The stream with its unpacked size set (by default, to the output produced).
  std::vector<std::uint8_t> finish(std::optional<std::int64_t> unpacked_size = std::nullopt) const;
  const std::vector<std::uint8_t>& output() const { return output_; }

 private:
  // Writes the code of value in one of the trees; throws when it has none.
  void symbol(const TreeLeaves& tree, unsigned value);
  void put(std::uint8_t b) { output_.push_back(b); }

  StreamTrees trees_;
  BitWriter stream_;  // header (size patched in by finish), trees, tokens
  std::vector<std::uint8_t> output_;
};

// Bytes i * 7 + i / 251 + seed: no short period, so a misplaced block shows.
std::vector<std::uint8_t> pattern(std::size_t size, unsigned seed = 0);

// A packed stream of one raw run holding `payload`, and what it unpacks to.
struct RawPacked {
  std::vector<std::uint8_t> packed;
  std::vector<std::uint8_t> output;
};
RawPacked raw_packed(const std::vector<std::uint8_t>& payload, std::string_view name = "T.BIN");

// A header and three single-leaf trees: literal 'Q', length `length_leaf`,
// distance 0. Every token is then its flag bit alone and, but for a raw run,
// one the leaves decide.
BitWriter single_leaf_trees(std::string_view name, std::int64_t unpacked_size, std::uint8_t length_leaf);

// Seven 'A's in two tokens, whatever the unpacked size says: a header,
// single-leaf length and distance trees (length 6, distance 0) and the
// literal tree given (by default the one leaf 'A'), then a literal (its code
// literal_code in that tree) and a match of 6 at distance 1. Left after the
// two tokens, for the caller's padding bits and trailing bytes.
BitWriter seven_a_tokens(std::string_view name, std::int64_t unpacked_size, std::uint8_t minor = 10,
                         const TreeLeaves& literal = {{"", 'A'}}, std::string_view literal_code = {});

// A stream that is one raw run: single-leaf trees (the length tree's leaf is
// 255), so every stream byte from RAW_STREAM_BODY on is an output byte.
inline constexpr std::size_t RAW_STREAM_BODY = 35;  // 31 header bytes, 27 tree bits, the flag, alignment

std::uint8_t raw_stream_byte(std::int64_t i);

// The run's head is 8 bytes of raw_stream_byte and the count; `present`
// bytes of raw_stream_byte follow. Output = stream bytes from RAW_STREAM_BODY on.
Bytes raw_stream(std::int32_t count, std::int64_t unpacked_size, std::size_t present);
// The whole run of count bytes, with the unpacked size it makes.
Bytes raw_stream(std::int32_t count);
Bytes raw_stream_output(const Bytes& stream);

// data packed by vesk's packer at level 6 under the stored name.
Bytes packed_by_vesk(const Bytes& data, std::string_view name = "DATA.BIN");

// An image of `size` random bytes, none of them the magic's first byte, with
// each piece written over it at its offset: where packed files are found
// only where they were put.
Bytes noise_image(std::size_t size, const std::vector<std::pair<std::size_t, Bytes>>& pieces);

// Puts `size` into the unpacked-size field of a packed stream's header.
void set_unpacked_size(Bytes& packed, std::int64_t size);

// The bit of a packed stream where its tokens start, after the trees.
std::int64_t body_bit(const Bytes& packed);

}  // namespace vesk::test
