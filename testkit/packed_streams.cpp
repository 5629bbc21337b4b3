/*
 * Builds packed streams bit by bit for tests, along with the output they stand for. TokenStream
 * writes the header and the trees when it is made; after that each token adds its bits to stream_
 * and its effect to output_, and the two must stay in step. The size in its header is a
 * placeholder until finish patches a copy. The free functions cover fixed layouts, mostly on a
 * bare BitWriter.
 */
#include "packed_streams.hpp"

#include <algorithm>
#include <stdexcept>

#include "decode.hpp"
#include "memory_io.hpp"
#include "packed_format.hpp"
#include "packer.hpp"

namespace vesk::test {

TreeLeaves full_tree() {
  TreeLeaves leaves;
  for (unsigned v = 0; v < 256; ++v) {
    std::string code;
    // Value 5 gets "00000101".
    for (int b = 7; b >= 0; --b) code += ((v >> b) & 1u) ? '1' : '0';
    leaves.emplace_back(code, static_cast<std::uint8_t>(v));
  }
  return leaves;
}

TokenStream::TokenStream(std::string_view name, std::uint8_t major, std::uint8_t minor, const StreamTrees& trees)
    : trees_(trees) {
  stream_.header(name, 0, major, minor).tree(trees_.literal).tree(trees_.length).tree(trees_.distance);
}

void TokenStream::symbol(const TreeLeaves& tree, unsigned value) {
  for (const auto& [code, v] : tree) {
    if (v == value) {
      stream_.code(code);
      return;
    }
  }
  throw std::logic_error("no code for " + std::to_string(value));
}

TokenStream& TokenStream::literal(std::uint8_t value) {
  stream_.bit(LITERAL_FLAG);
  symbol(trees_.literal, value);
  put(value);
  return *this;
}

TokenStream& TokenStream::match(unsigned length, unsigned distance, bool long_form) {
  stream_.bit(LENGTH_FLAG);
  if (long_form) {
    symbol(trees_.length, LENGTH_CODE_LONG);
    stream_.bits(length, LONG_LENGTH_BITS);
  } else {
    symbol(trees_.length, length);
  }
  stream_.bits(distance_low(distance), DISTANCE_LOW_BITS);
  symbol(trees_.distance, distance_high(distance));
  const auto back = static_cast<std::int64_t>(distance_back(distance));
  // Byte by byte, with the source worked out again from the grown output, so a match may overlap
  // itself: after "AB", 5 bytes from 2 back append "ABABA". With 3 bytes of output and 5 back, the
  // first two bytes are zeros and the third is output_[0].
  for (unsigned i = 0; i < length; ++i) {
    // Before the start the window reads zero.
    const std::int64_t from = static_cast<std::int64_t>(output_.size()) - back;
    put(from < 0 ? 0 : output_[static_cast<std::size_t>(from)]);
  }
  return *this;
}

TokenStream& TokenStream::raw(const std::vector<std::uint8_t>& head, const std::vector<std::uint8_t>& rest,
                              unsigned pad_bit) {
  stream_.bit(LENGTH_FLAG);
  symbol(trees_.length, LENGTH_CODE_RAW);
  while (stream_.bit_count() % 8 != 0) stream_.bit(pad_bit);
  // Head and rest are taken as given and both count as output; nothing checks that the count in
  // the head agrees with the size of the rest.
  stream_.bytes(head);
  stream_.bytes(rest);
  output_.insert(output_.end(), head.begin(), head.end());
  output_.insert(output_.end(), rest.begin(), rest.end());
  return *this;
}

TokenStream& TokenStream::raw_run(const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> head = {'R', 'A', 'W', 'H', 'E', 'A', 'D', '!'};
  const auto n = static_cast<std::uint32_t>(payload.size());
  // The size goes low byte first: 300 is 2C 01 00 00, which brings the head to 12 bytes.
  for (int i = 0; i < 4; ++i) head.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  return raw(head, payload);
}

std::vector<std::uint8_t> TokenStream::finish(std::optional<std::int64_t> unpacked_size) const {
  // Patches a copy, so tokens can still be added and finish called again. A size other than the
  // output's gives a stream whose header disagrees with its tokens.
  std::vector<std::uint8_t> out = stream_.finish();
  set_unpacked_size(out, unpacked_size.value_or(static_cast<std::int64_t>(output_.size())));
  return out;
}

std::vector<std::uint8_t> pattern(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> out(size);
  // i * 7 alone would repeat every 256 bytes; i / 251 breaks that: with seed 0, byte 0 is 0 and
  // byte 256 is 1.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + i / 251 + seed);
  return out;
}

RawPacked raw_packed(const std::vector<std::uint8_t>& payload, std::string_view name) {
  // Single-leaf trees: the length tree's only symbol is 255, so the token is
  // its flag bit alone and the run starts at the next byte.
  TokenStream s(name, VERSION_MAJOR, VERSION_MINOR,
                StreamTrees{TreeLeaves{{"", 0}}, TreeLeaves{{"", LENGTH_CODE_RAW}}, TreeLeaves{{"", 0}}});
  s.raw_run(payload);
  return {s.finish(), s.output()};
}

std::uint8_t raw_stream_byte(std::int64_t i) { return static_cast<std::uint8_t>((i * 131) ^ (i >> 9)); }

BitWriter single_leaf_trees(std::string_view name, std::int64_t unpacked_size, std::uint8_t length_leaf) {
  BitWriter w;
  w.header(name, unpacked_size).tree({{"", 'Q'}}).tree({{"", length_leaf}}).tree({{"", 0}});
  return w;
}

BitWriter seven_a_tokens(std::string_view name, std::int64_t unpacked_size, std::uint8_t minor,
                         const TreeLeaves& literal, std::string_view literal_code) {
  BitWriter w;
  w.header(name, unpacked_size, 1, minor).tree(literal).tree({{"", 6}}).tree({{"", 0}});
  // With the default literal tree the two tokens take 7 bits: flag 1 and an empty code, then flag
  // 0, an empty length code, the distance in 5 bits and an empty distance code.
  w.bit(1);
  for (const char c : literal_code) w.bit(c == '1' ? 1 : 0);
  w.bit(0).bits(1, 5);
  return w;
}

Bytes raw_stream(std::int32_t count, std::int64_t unpacked_size, std::size_t present) {
  BitWriter w = single_leaf_trees("RAW.BIN", unpacked_size, LENGTH_CODE_RAW);
  // RAW_STREAM_BODY depends on this layout: 27 tree bits and the flag make 28, alignment brings
  // them to 32, and those 4 bytes after the 31 of the header give 35.
  w.bit(0).align();
  for (int i = 0; i < 8; ++i) w.byte(raw_stream_byte(i));
  const auto c = static_cast<std::uint32_t>(count);
  // Low half first: 70000 goes out as 0x1170, then 1. A negative count keeps its two's complement
  // bits, so -1 is 0xFFFF twice.
  w.bits(c & 0xFFFF, 16).bits(c >> 16, 16);
  for (std::size_t i = 0; i < present; ++i) w.byte(raw_stream_byte(static_cast<std::int64_t>(i)));
  return w.finish();
}

Bytes raw_stream(std::int32_t count) {
  // count must not be negative here, as it also becomes the number of bytes present.
  return raw_stream(count, static_cast<std::int64_t>(RAW_RUN_HEAD_SIZE) + count, static_cast<std::size_t>(count));
}

Bytes raw_stream_output(const Bytes& stream) { return Bytes(stream.begin() + RAW_STREAM_BODY, stream.end()); }

Bytes packed_by_vesk(const Bytes& data, std::string_view name) {
  MemoryReader in(data);
  MemoryWriter out;
  pack(in, static_cast<std::int64_t>(data.size()), out, {.stored_name = std::string(name)});
  return out.bytes;
}

Bytes noise_image(std::size_t size, const std::vector<std::pair<std::size_t, Bytes>>& pieces) {
  Bytes image = random_bytes(size, 7);
  // Done before the pieces go in, so that their own magic stays whole.
  for (auto& b : image) b = b == PACKED_MAGIC[0] ? 0 : b;
  for (const auto& [offset, piece] : pieces) {
    if (offset + piece.size() > image.size()) throw std::logic_error("a piece past the image's end");
    std::copy(piece.begin(), piece.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  return image;
}

void set_unpacked_size(Bytes& packed, std::int64_t size) {
  // Keeps the low 32 bits, stored low byte first; at() throws when the stream is too short to hold
  // the field.
  const auto field = static_cast<std::uint32_t>(size);
  for (std::size_t i = 0; i < 4; ++i) packed.at(UNPACKED_SIZE_OFFSET + i) = static_cast<std::uint8_t>(field >> (8 * i));
}

std::int64_t body_bit(const Bytes& packed) {
  MemoryReader in(packed);
  UnpackState state;
  state.source = &in;
  // Stops after the trees, so the bits consumed by then are the position of the first token.
  read_packed_head(state);
  return consumed_bits(state);
}

}  // namespace vesk::test
