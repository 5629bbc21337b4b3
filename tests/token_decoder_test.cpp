// Token-level behaviour of every body decoder: each test runs once per entry
// of BODY_DECODERS, on whole packed streams built field by field.
#include "token_decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>

#include "decode.hpp"
#include "decoders.hpp"
#include "faulty_io.hpp"
#include "memory_io.hpp"
#include "packed_format.hpp"
#include "packed_streams.hpp"

namespace vesk::test {
namespace {

// Output reaches the target as full blocks at 0, 8192, ... and one final
// write of the remaining 1 to 8192 bytes; nothing at all for no output.
std::vector<IoCall> block_writes(std::int64_t total) {
  std::vector<IoCall> calls;
  std::int64_t at = 0;
  for (; total - at > 8192; at += 8192) calls.push_back({at, 8192});
  if (total > at) calls.push_back({at, static_cast<std::size_t>(total - at)});
  return calls;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every decoder must leave the same message, target bytes, output size and
// consumed bits; the exact calls are checked for the block-by-block one only.
class Body : public ::testing::TestWithParam<NamedDecoder> {
 protected:
  static bool block_io() { return GetParam().block_io; }

  // The failure's message, or nothing when the stream decodes.
  std::optional<std::string> decode(Reader& in, FaultyWriter& out) {
    try {
      result = decode_packed(in, out, GetParam().decoder);
    } catch (const UnpackError& e) {
      return e.what();
    }
    return std::nullopt;
  }
  std::optional<std::string> decode(const Bytes& packed, FaultyWriter& out) {
    MemoryReader in(packed);
    return decode(in, out);
  }

  // Decodes a stream that must succeed; checks the sequence of writes.
  Bytes restore(const Bytes& packed) {
    FaultyWriter out;
    const auto failure = decode(packed, out);
    EXPECT_FALSE(failure) << *failure;
    if (block_io()) {
      EXPECT_EQ(out.calls, block_writes(static_cast<std::int64_t>(out.bytes.size())));
    }
    EXPECT_EQ(result.output_size, static_cast<std::int64_t>(out.bytes.size()));
    if (GetParam().decoder != BodyDecoder::reference) {
      // Where a case names no bit count, the oracle's is the one to meet.
      MemoryReader again(packed);
      CountingWriter sink;
      const DecodeResult oracle = decode_packed(again, sink, BodyDecoder::reference);
      EXPECT_EQ(result.consumed_bits, oracle.consumed_bits);
      EXPECT_EQ(result.output_size, oracle.output_size);
      EXPECT_EQ(result.signs, oracle.signs);
    }
    return out.bytes;
  }

  DecodeResult result;
};

TEST_P(Body, ExampleStreams) {
  const Bytes ab = {0x50, 0x61, 0x63, 0x6B, 0x65, 0x64, 0x20, 0x46, 0x69, 0x6C, 0x65, 0x20, 0x41,
                    0x42, 0x2E, 0x54, 0x58, 0x54, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
                    0x0A, 0x08, 0x00, 0x00, 0x00, 0x06, 0x15, 0x6A, 0x10, 0xA0, 0x09};
  EXPECT_EQ(restore(ab), (Bytes{0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41, 0x42}));
  EXPECT_EQ(result.head.stored_name, "AB.TXT");

  const Bytes r = {0x50, 0x61, 0x63, 0x6B, 0x65, 0x64, 0x20, 0x46, 0x69, 0x6C, 0x65, 0x20, 0x52, 0x2E,
                   0x42, 0x49, 0x4E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x0A, 0x3B,
                   0x01, 0x00, 0x00, 0xA3, 0xFC, 0xEF, 0x1F, 0x00, 0x48, 0x45, 0x41, 0x44, 0x2E, 0x2E,
                   0x2E, 0x2E, 0x03, 0x00, 0x00, 0x00, 0x78, 0x79, 0x7A, 0xB2, 0x84, 0x01};
  Bytes expected = {0x48, 0x45, 0x41, 0x44, 0x2E, 0x2E, 0x2E, 0x2E, 0x03, 0x00, 0x00, 0x00};
  for (int i = 0; i < 101; ++i) expected.insert(expected.end(), {0x78, 0x79, 0x7A});
  EXPECT_EQ(restore(r), expected);
  EXPECT_EQ(result.head.stored_name, "R.BIN");
}

// No token is read for a size of zero or a negative one; the trees still are.
TEST_P(Body, NoTokenWithoutPositiveSize) {
  for (const std::int64_t size : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{INT32_MIN}}) {
    BitWriter w;
    w.header("E.BIN", size).tree({{"", 1}}).tree({{"", 2}}).tree({{"", 3}});
    const auto bits = static_cast<std::int64_t>(w.bit_count());
    const Bytes packed = w.finish();
    ASSERT_EQ(packed.size(), 35u);
    EXPECT_TRUE(restore(packed).empty()) << size;
    EXPECT_EQ(result.head.unpacked_size, size);
    EXPECT_EQ(result.consumed_bits, bits) << size;
  }
}

TEST_P(Body, LiteralsAndOverlappingMatches) {
  TokenStream a;
  a.literal(0x41).match(5, 1);
  EXPECT_EQ(restore(a.finish()), Bytes(6, 0x41));

  TokenStream b;
  b.literal(0x78).literal(0x79).literal(0x7A).match(4, 3);
  EXPECT_EQ(restore(b.finish()), (Bytes{0x78, 0x79, 0x7A, 0x78, 0x79, 0x7A, 0x78}));
}

TEST_P(Body, PositionsBeforeTheStartReadZero) {
  TokenStream s;
  s.literal(1).literal(2).match(6, 5);
  EXPECT_EQ(restore(s.finish()), (Bytes{1, 2, 0, 0, 0, 1, 2, 0}));
}

TEST_P(Body, DistanceZeroReadsSixteenKilobytesBack) {
  TokenStream early;
  early.literal(0xAA).literal(0xBB).match(3, 0);
  EXPECT_EQ(restore(early.finish()), (Bytes{0xAA, 0xBB, 0, 0, 0}));

  TokenStream late;
  late.raw_run(pattern(16400)).match(50, 0);
  const Bytes out = restore(late.finish());
  ASSERT_EQ(out.size(), 16412u + 50u);
  for (std::size_t p = 16412; p < out.size(); ++p) ASSERT_EQ(out[p], out[p - 16384]) << p;
}

// Length 0 puts nothing, yet its distance fields are in the stream.
TEST_P(Body, LengthZeroStillReadsItsFields) {
  TokenStream s;
  s.literal('A').match(0, 37).match(0, 8191, /*long_form=*/true).literal('B');
  const Bytes packed = s.finish();
  EXPECT_EQ(restore(packed), (Bytes{'A', 'B'}));
  EXPECT_EQ(result.consumed_bits, static_cast<std::int64_t>(s.bits().bit_count()));
}

TEST_P(Body, LongAndLongestMatches) {
  TokenStream s;
  s.literal('x').literal('y').literal('z').match(300, 3, /*long_form=*/true);
  Bytes expected;
  for (int i = 0; i < 101; ++i) expected.insert(expected.end(), {'x', 'y', 'z'});
  EXPECT_EQ(restore(s.finish()), expected);

  // Longest match, longest distance, and the longest short length code.
  TokenStream t;
  t.raw_run(pattern(8200)).match(8191, 8191, true).match(253, 4097).match(8191, 1, true);
  EXPECT_EQ(restore(t.finish()), t.output());
}

// A raw run issued at bit 3 skips bits 3..7, even when they are ones; its
// head's count says how many bytes follow; the next flag starts the next byte.
TEST_P(Body, RawRunCounts) {
  struct Case {
    Bytes count;
    std::size_t rest;
  };
  for (const Case& c :
       {Case{{5, 0, 0, 0}, 5}, Case{{0, 0, 0, 0}, 0}, Case{{0xFF, 0xFF, 0xFF, 0xFF}, 0}, Case{{0, 0, 0, 0x80}, 0}}) {
    TokenStream s;
    while ((s.bits().bit_count() + 9) % 8 != 3) s.literal('.');
    const Bytes head = concat({'H', 'E', 'A', 'D', '.', '.', '.', '.'}, c.count);
    s.raw(head, pattern(c.rest, 1), /*pad_bit=*/1).literal('Z');
    const Bytes out = restore(s.finish());
    EXPECT_EQ(out, s.output());
    EXPECT_EQ(out.back(), 'Z');
    EXPECT_EQ(result.consumed_bits, static_cast<std::int64_t>(s.bits().bit_count()));
  }
}

// A run longer than the window: every byte reaches its offset, in blocks.
TEST_P(Body, RawRunsLongerThanTheWindow) {
  for (const std::size_t size : {std::size_t{8181}, std::size_t{8192}, std::size_t{20000}, std::size_t{70001}}) {
    TokenStream s;
    s.raw_run(pattern(8000, 3)).raw_run(pattern(size, 5)).match(10, 8191).literal('e');
    EXPECT_EQ(restore(s.finish()), s.output()) << size;
  }
}

TEST_P(Body, ExactlyOneBlockAndOneByteMore) {
  TokenStream one;
  one.raw_run(pattern(8180));
  FaultyWriter out;
  ASSERT_FALSE(decode(one.finish(), out));
  if (block_io()) {
    EXPECT_EQ(out.calls, (std::vector<IoCall>{{0, 8192}}));
  }
  EXPECT_EQ(out.bytes, one.output());

  // The last token, a match, carries the output to 8193.
  TokenStream more;
  more.raw_run(pattern(8000)).match(181, 1);
  FaultyWriter out2;
  ASSERT_FALSE(decode(more.finish(), out2));
  if (block_io()) {
    EXPECT_EQ(out2.calls, (std::vector<IoCall>{{0, 8192}, {8192, 1}}));
  }
  EXPECT_EQ(out2.bytes, more.output());
}

// The last token is output whole; bits after it are never read.
TEST_P(Body, LastTokenOvershootsTheSize) {
  TokenStream s;
  s.literal('a').match(10, 1);
  const auto used = static_cast<std::int64_t>(s.bits().bit_count());
  s.bits().bits(0xFFFF, 16);
  EXPECT_EQ(restore(s.finish(3)), Bytes(11, 'a'));
  EXPECT_EQ(result.consumed_bits, used);

  TokenStream r;
  r.literal('b').raw_run(pattern(9000));
  EXPECT_EQ(restore(r.finish(2)), r.output());
}

// A stream cut short: the message tells a short last block from a file that
// ends on a block boundary; the target keeps the blocks written before, the
// largest multiple of 8192 that leaves at most 8192 bytes unwritten.
TEST_P(Body, TruncatedStreams) {
  const RawPacked full = raw_packed(pattern(30000));
  ASSERT_EQ(full.packed.size() - full.output.size(), 35u);  // bytes before the run
  struct Case {
    std::size_t length;
    std::string_view message;
    std::size_t blocks;
  };
  for (const Case& c :
       {Case{12288, MSG_READ_ERROR, 1}, Case{13000, MSG_READ_PAST_END, 1}, Case{20480, MSG_READ_ERROR, 2},
        Case{16420, MSG_READ_PAST_END, 2}, Case{16419, MSG_READ_PAST_END, 1}, Case{4096, MSG_READ_ERROR, 0},
        Case{100, MSG_READ_PAST_END, 0}}) {
    FaultyWriter out;
    EXPECT_EQ(decode(prefix(full.packed, c.length), out).value_or("decoded"), c.message) << c.length;
    if (block_io()) {
      EXPECT_EQ(out.calls, block_writes(static_cast<std::int64_t>(c.blocks * 8192))) << c.length;
    }
    EXPECT_EQ(out.bytes, prefix(full.output, c.blocks * 8192)) << c.length;
  }
}

// A stream that ends inside a short raw run, in its head or in its tail past
// 8192 unwritten bytes, leaves the blocks written after the token before it:
// flushing happens between tokens.
TEST_P(Body, TruncatedInsideARawRunHead) {
  TokenStream s;
  s.raw_run(pattern(8178));  // 8190 bytes
  const std::size_t head_at = (s.bits().bit_count() + 9 + 7) / 8;
  s.raw_run(pattern(100));
  const Bytes full = s.finish();
  for (const std::size_t head_bytes : {2, 3, 11, 62}) {
    FaultyWriter out;
    EXPECT_EQ(decode(prefix(full, head_at + head_bytes), out).value_or("decoded"), MSG_READ_PAST_END);
    if (block_io()) {
      EXPECT_EQ(out.calls, block_writes(0)) << head_bytes;
    }
    EXPECT_TRUE(out.bytes.empty()) << head_bytes;
  }
}

// A read failing at byte 12288 of the source: the blocks read before it
// produced 12253 bytes, of which the first block is on the target.
TEST_P(Body, FailedSourceRead) {
  const RawPacked full = raw_packed(pattern(30000));
  FaultyReader in(full.packed, {.offset = 12288});
  FaultyWriter out;
  EXPECT_EQ(decode(in, out).value_or("decoded"), MSG_READ_ERROR);
  if (block_io()) {
    ASSERT_EQ(in.calls.size(), 5u);  // magic check, then blocks at 0, 4096, 8192; this one at 12288
    EXPECT_EQ(in.calls.back(), (IoCall{12288, 4096}));
    EXPECT_EQ(out.calls, block_writes(8192));
  }
  EXPECT_EQ(out.bytes, prefix(full.output, 8192));
}

// A failed or short write, regular or final, ends the decode at once.
TEST_P(Body, FailedWrites) {
  const RawPacked full = raw_packed(pattern(30000 - 12));  // 30000 bytes: 3 blocks and 5424
  struct Case {
    std::int64_t fail_offset;  // the target takes no byte from here on
    bool short_write;          // the write reaching it stores what lies before, else fails with -1
    std::size_t kept;          // bytes on the target afterwards
    std::size_t write_number;  // of the failing write, writing block by block
  };
  for (const Case& c : {Case{100, false, 0, 0}, Case{8192, false, 8192, 1}, Case{16383, true, 16383, 1},
                        Case{24576, false, 24576, 3}, Case{29999, true, 29999, 3}, Case{24576, true, 24576, 3}}) {
    FaultyWriter out({.offset = c.fail_offset, .kind = c.short_write ? FaultKind::short_count : FaultKind::error});
    EXPECT_EQ(decode(full.packed, out).value_or("decoded"), MSG_WRITE_ERROR) << c.fail_offset;
    EXPECT_EQ(out.bytes, prefix(full.output, c.kept)) << c.fail_offset;
    if (block_io()) {
      auto expected = block_writes(30000);
      expected.resize(c.write_number + 1);
      EXPECT_EQ(out.calls, expected) << c.fail_offset;
    }
  }
}

// Random tokens over the symbols the trees have: literals, matches of every
// length and distance, raw runs of every kind, at every bit alignment.
void random_tokens(TokenStream& s, std::uint32_t seed, std::size_t size, const StreamTrees& trees) {
  std::mt19937 rng(seed);
  const auto pick = [&](const TreeLeaves& tree) { return tree[rng() % tree.size()].second; };
  const auto chance = [&](unsigned percent) { return rng() % 100 < percent; };
  while (s.output().size() < size) {
    if (chance(40)) {
      s.literal(pick(trees.literal));
      continue;
    }
    const unsigned code = pick(trees.length);
    if (code == LENGTH_CODE_RAW) {
      const std::int32_t counts[] = {0, -1, INT32_MIN, static_cast<std::int32_t>(rng() % 40),
                                     static_cast<std::int32_t>(8000 + rng() % 12000)};
      const std::int32_t count = counts[rng() % 5];
      Bytes head = pattern(8, rng());
      const auto bits = static_cast<std::uint32_t>(count);
      for (int i = 0; i < 4; ++i) head.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
      s.raw(head, pattern(count > 0 ? static_cast<std::size_t>(count) : 0, rng()), rng() & 1u);
      continue;
    }
    const unsigned distance = pick(trees.distance) * 32u + rng() % 32u;
    if (code == LENGTH_CODE_LONG) {
      s.match(chance(20) ? 8191 - rng() % 4 : rng() % 8192, distance, true);
    } else {
      s.match(code, distance);
    }
  }
}

TEST_P(Body, RandomTokenMix) {
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    TokenStream s;
    random_tokens(s, seed, 200000, StreamTrees{});
    EXPECT_EQ(restore(s.finish()), s.output()) << seed;
    EXPECT_EQ(result.consumed_bits, static_cast<std::int64_t>(s.bits().bit_count())) << seed;
  }
}

// Lopsided trees: codes from none at all up to 259 bits, so a decoder that
// looks codes up by their first bits must also handle the long ones.
TEST_P(Body, DeepAndShallowCodes) {
  StreamTrees trees;
  trees.literal.clear();
  for (int depth = 0; depth < 259; ++depth) {
    trees.literal.emplace_back(std::string(static_cast<std::size_t>(depth), '0') + "1",
                               static_cast<std::uint8_t>(depth % 200));
  }
  trees.literal.emplace_back(std::string(259, '0'), 0xEE);  // the only 0xEE, 259 bits
  trees.length = {{"1", 255},     {"01", 254},   {"001", 3},      {"0001", 0},
                  {"00001", 253}, {"000001", 1}, {"0000001", 17}, {"0000000", 8}};
  trees.distance = {{"0", 0}, {"1", 255}};
  for (const std::uint32_t seed : {4u, 5u}) {
    TokenStream s(trees);
    random_tokens(s, seed, 60000, trees);
    s.literal(0xEE).match(3, 1).literal(0xEE);
    EXPECT_EQ(restore(s.finish()), s.output()) << seed;
  }

  StreamTrees single;
  single.literal = {{"", 0x51}};
  single.length = {{"", 2}};
  single.distance = {{"", 0}};
  TokenStream t(single);
  t.literal(0x51).literal(0x51).match(2, 1).match(2, 7).match(2, 0).literal(0x51);
  EXPECT_EQ(restore(t.finish()), (Bytes{0x51, 0x51, 0x51, 0x51, 0, 0, 0, 0, 0x51}));
}

// A second decoder goes on from where another stands in the middle of a body
// (where the reference, told of a smaller size, stopped on a block boundary
// at an odd bit): a copy of its state, or a state started at its bit with the
// same trees, window and positions. Each goes on to the same bytes and the
// same last bit as the first, into a target of its own, after the first has
// let go of the trees they share.
TEST_P(Body, ASecondDecoderGoesOnFromTheSameBit) {
  constexpr std::int64_t HALFWAY = 3 * 8192;
  TokenStream s;
  for (std::int64_t i = 0; i < HALFWAY; ++i) s.literal(static_cast<std::uint8_t>(i * 7 + i / 251));
  random_tokens(s, 6, 100000, StreamTrees{});
  const Bytes packed = s.finish();
  const Bytes& output = s.output();

  struct Way {
    const char* what;
    UnpackState (*second)(const UnpackState& first);
  };
  const Way ways[] = {
      {"a copy", [](const UnpackState& first) { return first; }},
      {"started at its bit",
       [](const UnpackState& first) {
         UnpackState second;
         second.source = first.source;
         second.literal_tree = first.literal_tree;
         second.length_tree = first.length_tree;
         second.distance_tree = first.distance_tree;
         second.window = first.window;
         second.output_position = first.output_position;
         second.flushed_position = first.flushed_position;
         second.unpacked_size = first.unpacked_size;
         start_at_bit(second, consumed_bits(first));
         return second;
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    MemoryReader in(packed);
    MemoryWriter first_target;
    UnpackState first;
    first.source = &in;
    first.target = &first_target;
    const PackedHead head = read_packed_head(first);
    first.unpacked_size = HALFWAY;
    unpack_body(first);
    ASSERT_EQ(first.output_position, HALFWAY);
    ASSERT_NE(consumed_bits(first) % 8, 0);
    first.unpacked_size = head.unpacked_size;

    UnpackState second = way.second(first);
    MemoryWriter second_target;
    second.target = &second_target;
    const DecodeResult by_first = decode_body(first, head, GetParam().decoder);
    first = UnpackState{};
    const DecodeResult by_second = decode_body(second, head, GetParam().decoder);
    EXPECT_EQ(first_target.bytes, output);
    ASSERT_EQ(second_target.bytes.size(), output.size());
    EXPECT_TRUE(std::equal(second_target.bytes.begin() + HALFWAY, second_target.bytes.end(), output.begin() + HALFWAY));
    EXPECT_EQ(by_first.consumed_bits, static_cast<std::int64_t>(s.bits().bit_count()));
    EXPECT_EQ(by_second.consumed_bits, by_first.consumed_bits);
  }
}

INSTANTIATE_TEST_SUITE_P(Decoders, Body, ::testing::ValuesIn(BODY_DECODERS), DecoderName{});

}  // namespace
}  // namespace vesk::test
