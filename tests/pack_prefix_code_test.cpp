// The encoder's prefix codes, read back by the decoder's own tree reader.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "bit_reader.hpp"
#include "code_tree.hpp"
#include "memory_io.hpp"
#include "prefix_code.hpp"

namespace vesk::packing {
namespace {

// Writes the tree and then every symbol of `message`; decodes both with the
// decoder and expects the message back, using exactly the bits written.
void expect_decodes(const PrefixCode& code, const std::vector<unsigned>& message) {
  MemoryWriter out;
  std::int64_t bits = 0;
  {
    BitSink sink(out);
    code.write_tree(sink);
    // tree_bits() must agree with what write_tree() really wrote, and nothing else is in the sink
    // yet.
    EXPECT_EQ(static_cast<std::uint64_t>(sink.bit_count()), code.tree_bits());
    for (unsigned s : message) code.put(sink, s);
    // Taken before finish(), so that the count holds only the tree and the symbols when it is
    // compared with what the decoder consumed.
    bits = sink.bit_count();
    sink.finish();
  }
  out.bytes.resize(out.bytes.size() + 1);  // a spare byte, so a short read shows as a wrong count
  MemoryReader in(out.bytes);
  UnpackState state;
  state.source = &in;
  reset_state(state);
  read_tree(state, &state.literal_tree);
  for (unsigned s : message) ASSERT_EQ(decode_symbol(state, state.literal_tree.get()), s);
  EXPECT_EQ(consumed_bits(state), bits);
}

// Adds 2^-length over the symbols in use. A sum of 1 means that the code is complete, with no bit
// pattern left unused: lengths 1, 2, 3 and 3 give 1/2 + 1/4 + 1/8 + 1/8 = 1.
double kraft_sum(const PrefixCode& code) {
  double sum = 0;
  for (unsigned s = 0; s < 256; ++s) {
    if (code.has(s)) sum += 1.0 / static_cast<double>(std::uint64_t{1} << code.length(s));
  }
  return sum;
}

TEST(PrefixCode, HuffmanLengths) {
  Counts counts{};
  // C and D merge to 2, that joins B to make 4, and that joins A to make 9, so the depths are 1,
  // 2, 3 and 3.
  counts['A'] = 5;
  counts['B'] = 2;
  counts['C'] = 1;
  counts['D'] = 1;
  const PrefixCode code = PrefixCode::build(counts);
  EXPECT_EQ(code.length('A'), 1u);
  EXPECT_EQ(code.length('B'), 2u);
  EXPECT_EQ(code.length('C'), 3u);
  EXPECT_EQ(code.length('D'), 3u);
  EXPECT_FALSE(code.has('E'));
  expect_decodes(code, {'A', 'B', 'C', 'D', 'A', 'A'});
}

TEST(PrefixCode, OneSymbolIsASingleLeafOfNoBits) {
  Counts counts{};
  counts[0xFF] = 1000;
  const PrefixCode code = PrefixCode::build(counts);
  EXPECT_EQ(code.leaves(), 1);
  EXPECT_EQ(code.length(0xFF), 0u);
  EXPECT_EQ(code.tree_bits(), 9u);
  // The symbols add no bits, so the decoder must return all three having consumed only the 9 bits
  // of the tree.
  expect_decodes(code, {0xFF, 0xFF, 0xFF});
}

TEST(PrefixCode, NoSymbolStillMakesATree) {
  const PrefixCode code = PrefixCode::build(Counts{});
  EXPECT_EQ(code.leaves(), 1);
  expect_decodes(code, {});
}

TEST(PrefixCode, SkewedCountsAreLimitedInLength) {
  // Fibonacci counts would give a 40-level Huffman tree.
  Counts counts{};
  // Counts 1, 1, 2, 3, 5 merge to 2, 4, 7, 12: the merged node is always among the two smallest,
  // so the tree becomes one long chain.
  std::uint64_t a = 1, b = 1;
  for (unsigned s = 0; s < 40; ++s) {
    counts[s] = a;
    const std::uint64_t next = a + b;
    a = b;
    b = next;
  }
  const PrefixCode code = PrefixCode::build(counts);
  EXPECT_LE(code.longest(), PrefixCode::MAX_LENGTH);
  // Shortening the longest codes must lengthen others just enough to keep the code complete.
  EXPECT_DOUBLE_EQ(kraft_sum(code), 1.0);
  std::vector<unsigned> message;
  for (unsigned s = 0; s < 40; ++s) message.push_back(s);
  expect_decodes(code, message);
}

TEST(PrefixCode, RandomCountsGiveCompleteCodes) {
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    Counts counts{};
    std::vector<unsigned> message;
    for (unsigned s = 0; s < 256; ++s) {
      if (rng() % 3 == 0) {
        counts[s] = rng() % 100000;
        // The random count can itself be 0, and such a symbol gets no code, so it must stay out of
        // the message.
        if (counts[s] != 0) message.push_back(s);
      }
    }
    const PrefixCode code = PrefixCode::build(counts);
    if (code.leaves() > 1) {
      EXPECT_DOUBLE_EQ(kraft_sum(code), 1.0);
    }
    expect_decodes(code, message);
  }
}

// A recorder's bits, appended at every phase of the stream, come out as if
// written there directly: alignment and raw bytes at the phase found then.
TEST(BitRecorder, AppendsAsIfWrittenInPlace) {
  std::mt19937 rng(6);
  auto steps = [&] {
    std::vector<std::pair<std::uint32_t, unsigned>> bits;  // value, width; width 0: a raw byte run
    for (int i = 0; i < 300; ++i) {
      if (rng() % 40 == 0) {
        bits.emplace_back(rng() % 5, 0);
      } else {
        const unsigned n = 1 + rng() % 32;
        // The mask is built in 64 bits because n can be 32, and shifting a 32-bit one by 32 is
        // undefined.
        bits.emplace_back(static_cast<std::uint32_t>(rng()) & static_cast<std::uint32_t>((std::uint64_t{1} << n) - 1),
                          n);
      }
    }
    return bits;
  };
  // Four bytes are enough, as the run lengths drawn above are 0 to 4.
  const std::uint8_t raw[4] = {0xA5, 0x01, 0xFF, 0x7E};
  for (unsigned phase = 0; phase < 8; ++phase) {
    for (const bool input_run : {false, true}) {
      SCOPED_TRACE(std::to_string(phase) + (input_run ? ", runs from the input" : ", runs held"));
      const auto list = steps();
      MemoryWriter direct;
      MemoryWriter merged;
      {
        BitSink a(direct);
        BitSink b(merged);
        // Both sinks start with the same few bits to set the phase: for phase 3 the mask is 7 and
        // the value 5.
        a.put(0x55u & ((1u << phase) - 1), phase);
        b.put(0x55u & ((1u << phase) - 1), phase);
        BitRecorder r;
        for (const auto& [value, n] : list) {
          if (n != 0) {
            a.put(value, n);
            r.put(value, n);
            continue;
          }
          a.put_bytes(raw, value);
          if (input_run) {
            // The offset is set equal to the length, so the callback below can tell that both
            // arrive unchanged.
            r.put_input(value, value);
          } else {
            r.put_bytes(raw, value);
          }
        }
        // The recorder holds no bytes for an input run; append() hands its offset and length to
        // this callback, which writes the bytes into the same sink at that point.
        b.append(r, [&](std::int64_t from, std::int64_t n) {
          EXPECT_EQ(from, n);
          b.put_bytes(raw, static_cast<std::size_t>(n));
        });
        // Compared before finish(), since padding in the last byte could hide a difference of a
        // few bits.
        EXPECT_EQ(a.bit_count(), b.bit_count());
        a.finish();
        b.finish();
      }
      EXPECT_EQ(direct.bytes, merged.bytes);
    }
  }
}

}  // namespace
}  // namespace vesk::packing
