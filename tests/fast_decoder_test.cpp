// The fast body decoder against the plain one, on random streams: every
// token kind, every tree shape, truncated streams, failing readers and
// failing writers. Both must give the same message, the same bytes in the
// target and the same end state.
#include "fast_decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bit_writer.hpp"
#include "checks.hpp"
#include "decode.hpp"
#include "decoders.hpp"
#include "faulty_io.hpp"
#include "memory_io.hpp"
#include "packed_streams.hpp"

namespace vesk {
namespace {

using test::TreeLeaves;

// ---- random streams

enum class Shape { single, random, deep_chain, full };

// A full prefix code with values drawn by pick().
template <typename Pick>
TreeLeaves random_tree(std::mt19937& rng, Shape shape, Pick pick) {
  TreeLeaves leaves;
  switch (shape) {
    case Shape::single: leaves.push_back({"", pick()}); break;
    case Shape::deep_chain: {
      // Codes 1, 01, 001, ... up to a depth far past any table.
      const int depth = 14 + static_cast<int>(rng() % 246);  // deepest leaves at 14..259
      std::string prefix;
      for (int d = 0; d < depth; ++d) {
        leaves.push_back({prefix + "1", pick()});
        prefix += "0";
      }
      leaves.push_back({prefix, pick()});
      break;
    }
    case Shape::random:
    case Shape::full: {
      const std::size_t budget = shape == Shape::full ? 256 : 2 + rng() % 40;
      std::vector<std::string> open = {""};
      std::vector<std::string> done;
      // Split random open prefixes until the leaf budget is reached; codes of
      // very different lengths come out.
      while (open.size() + done.size() < budget) {
        const std::size_t i = rng() % open.size();
        const std::string p = open[i];
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
        if (p.size() >= 30) {
          done.push_back(p);
          if (open.empty()) break;
          continue;
        }
        open.push_back(p + "0");
        open.push_back(p + "1");
      }
      for (const auto& p : open) leaves.push_back({p, pick()});
      for (const auto& p : done) leaves.push_back({p, pick()});
      break;
    }
  }
  return leaves;
}

struct Stream {
  std::vector<std::uint8_t> bytes;
  std::int64_t output = 0;  // bytes the tokens produce
};

struct StreamOptions {
  std::size_t tokens = 2000;
  bool long_raw_runs = false;
  // Unpacked size: the tokens' output minus this (negative: more than the
  // tokens give, so the decoder reads past them).
  std::int64_t size_short_by = 0;
  std::size_t trailing_bytes = 0;
  unsigned literal_percent = 50;
};

Shape random_shape(std::mt19937& rng) {
  switch (rng() % 8) {
    case 0: return Shape::single;
    case 1: return Shape::deep_chain;
    case 2:
    case 3: return Shape::full;
    default: return Shape::random;
  }
}

Stream random_stream(std::mt19937& rng, const StreamOptions& opt) {
  const TreeLeaves literal =
      random_tree(rng, random_shape(rng), [&] { return static_cast<std::uint8_t>(rng() % 256); });
  const TreeLeaves length = random_tree(rng, random_shape(rng), [&] {
    switch (rng() % 16) {
      case 0: return std::uint8_t{255};
      case 1: return std::uint8_t{254};
      case 2: return static_cast<std::uint8_t>(rng() % 256);
      default: return static_cast<std::uint8_t>(rng() % 40);
    }
  });
  const TreeLeaves distance =
      random_tree(rng, random_shape(rng), [&] { return static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : rng() % 256); });

  test::BitWriter body;
  body.tree(literal).tree(length).tree(distance);
  std::int64_t output = 0;
  for (std::size_t t = 0; t < opt.tokens; ++t) {
    if (rng() % 100 < opt.literal_percent) {
      body.bit(1).code(literal[rng() % literal.size()].first);
      output += 1;
      continue;
    }
    const auto& [code, value] = length[rng() % length.size()];
    body.bit(0).code(code);
    if (value == LENGTH_CODE_RAW) {
      body.align();
      std::int32_t count = 0;
      switch (rng() % 6) {
        case 0: count = 0; break;
        case 1: count = -1 - static_cast<std::int32_t>(rng() % 100000); break;
        case 2: count = static_cast<std::int32_t>(rng() % 3000); break;
        case 3:
          count = opt.long_raw_runs && rng() % 40 == 0 ? static_cast<std::int32_t>(rng() % 700000)
                                                       : 8178 + static_cast<std::int32_t>(rng() % 6);
          break;
        default: count = static_cast<std::int32_t>(rng() % 40); break;
      }
      for (int i = 0; i < 8; ++i) body.byte(static_cast<std::uint8_t>(rng()));
      body.bits(static_cast<std::uint32_t>(count), 16).bits(static_cast<std::uint32_t>(count) >> 16, 16);
      for (std::int32_t i = 0; i < count; ++i) body.byte(static_cast<std::uint8_t>(rng() % 4));
      output += 12 + std::max(count, 0);
      continue;
    }
    unsigned n = value;
    if (value == LENGTH_CODE_LONG) {
      n = rng() % 4 == 0 ? rng() % 8192 : rng() % 300;
      body.bits(n, 13);
    }
    body.bits(rng() % 32, 5).code(distance[rng() % distance.size()].first);
    output += n;
  }
  for (std::size_t i = 0; i < opt.trailing_bytes; ++i) body.byte(static_cast<std::uint8_t>(rng()));

  const std::vector<std::uint8_t> tail = body.finish();
  const std::int64_t size = std::max<std::int64_t>(output - opt.size_short_by, 0);
  std::vector<std::uint8_t> bytes = test::BitWriter().header("R.BIN", size).finish();
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return {bytes, output};
}

// ---- the comparison

// Every fast decoder against the reference, through the same faults.
::testing::AssertionResult same(const std::vector<std::uint8_t>& bytes, const test::Fault& read = {},
                                const test::Fault& write = {}) {
  const fuzzing::DecodeOutcome ref = fuzzing::run_decoder(bytes, BodyDecoder::reference, write, read);
  for (const BodyDecoder decoder : test::all_decoders()) {
    if (decoder == BodyDecoder::reference) continue;
    const std::string difference = fuzzing::compare_outcomes(ref, fuzzing::run_decoder(bytes, decoder, write, read));
    if (!difference.empty()) {
      return ::testing::AssertionFailure() << "reference against " << test::decoder_name(decoder) << ": " << difference;
    }
  }
  return ::testing::AssertionSuccess();
}

// A read that reaches the offset fails with -1, or comes back short, ending
// just before it.
test::Fault read_fault(std::int64_t at, bool short_read) {
  return {.offset = at, .kind = short_read ? test::FaultKind::short_count : test::FaultKind::error};
}
// The target fills at the offset: a write across it puts the bytes before it
// and returns a short count (or -1 when none), or, all-or-nothing, -1.
test::Fault write_fault(std::int64_t at, bool partial) {
  return {.offset = at, .kind = partial ? test::FaultKind::short_else_error : test::FaultKind::error};
}

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t size) {
  bytes.resize(std::min(bytes.size(), size));
  return bytes;
}

// ---- tests

TEST(FastDecoder, RandomStreamsWholeAndTruncated) {
  std::mt19937 rng(20261222);
  for (int i = 0; i < 200; ++i) {
    StreamOptions opt;
    opt.tokens = 1 + rng() % 400;
    opt.trailing_bytes = rng() % 3 == 0 ? rng() % 300 : 0;
    switch (rng() % 4) {
      case 0: opt.size_short_by = 0; break;
      case 1: opt.size_short_by = static_cast<std::int64_t>(rng() % 5000); break;
      case 2: opt.size_short_by = -static_cast<std::int64_t>(1 + rng() % 100); break;
      default: opt.size_short_by = 1; break;
    }
    const Stream s = random_stream(rng, opt);
    ASSERT_TRUE(same(s.bytes)) << "stream " << i;
    // Truncations at every byte near the end, and a few further in.
    for (std::size_t back = 1; back <= 12 && back < s.bytes.size(); ++back) {
      ASSERT_TRUE(same(cut(s.bytes, s.bytes.size() - back))) << "stream " << i << " cut " << back;
    }
    for (int k = 0; k < 3; ++k) {
      ASSERT_TRUE(same(cut(s.bytes, 31 + rng() % s.bytes.size()))) << "stream " << i;
    }
  }
}

// The last bit needed is the last bit of the stream: every cut in the final
// bytes, with the size set so the stream is used to the very end.
TEST(FastDecoder, TruncationAtEveryBitOfTheEnd) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20; ++i) {
    StreamOptions opt;
    opt.tokens = 1 + rng() % 200;
    const Stream s = random_stream(rng, opt);
    // Cutting bits: zero the tail bit by bit is not a cut, so vary the size
    // instead and cut bytes; each size asks for a different last bit.
    for (std::int64_t less = 0; less < 16; ++less) {
      std::vector<std::uint8_t> b = s.bytes;
      test::set_unpacked_size(b, std::max<std::int64_t>(s.output + less, 0));
      for (std::size_t back = 0; back <= 2 && back < b.size(); ++back) {
        ASSERT_TRUE(same(cut(b, b.size() - back))) << i << " " << less << " " << back;
      }
    }
  }
}

// Source sizes at and around multiples of 4096: the short block decides
// read-past-end, the empty block read-error.
TEST(FastDecoder, SourceSizesAtBlockMultiples) {
  std::mt19937 rng(11);
  for (int i = 0; i < 6; ++i) {
    StreamOptions opt;
    opt.tokens = 500 + rng() % 4000;
    opt.size_short_by = -1;  // always wants more than the stream holds
    opt.trailing_bytes = 5000;
    const Stream s = random_stream(rng, opt);
    for (std::size_t blocks = 1; blocks * 4096 + 1 < s.bytes.size() && blocks < 400; blocks += 1 + rng() % 7) {
      for (std::int64_t delta : {-1, 0, 1}) {
        const auto size = static_cast<std::size_t>(static_cast<std::int64_t>(blocks * 4096) + delta);
        ASSERT_TRUE(same(cut(s.bytes, size))) << i << " size " << size;
      }
    }
  }
}

// The main table holds two-literal entries only from a certain output size
// on: mostly literals, sizes on both sides of it, whole and cut short.
TEST(FastDecoder, OutputSizesAroundTheTwoLiteralEntries) {
  std::mt19937 rng(1224);
  for (int i = 0; i < 6; ++i) {
    StreamOptions opt;
    opt.tokens = static_cast<std::size_t>(PAIR_LITERALS_FROM) + 2000;
    opt.literal_percent = 97;
    const Stream s = random_stream(rng, opt);
    for (const std::int64_t size : {PAIR_LITERALS_FROM - 1, PAIR_LITERALS_FROM, PAIR_LITERALS_FROM + 1}) {
      std::vector<std::uint8_t> b = s.bytes;
      test::set_unpacked_size(b, size);
      ASSERT_TRUE(same(b)) << i << " size " << size;
      ASSERT_TRUE(same(cut(b, b.size() / 3))) << i << " size " << size;
    }
  }
}

// Large streams: many input chunks and output chunks, raw runs longer than
// every buffer.
TEST(FastDecoder, LargeStreamsAndLongRawRuns) {
  std::mt19937 rng(5);
  for (int i = 0; i < 4; ++i) {
    StreamOptions opt;
    opt.tokens = 20000 + rng() % 40000;
    opt.long_raw_runs = i % 2 == 0;
    const Stream s = random_stream(rng, opt);
    ASSERT_TRUE(same(s.bytes)) << i;
    ASSERT_TRUE(same(cut(s.bytes, s.bytes.size() / 2))) << i;
  }
}

// A reader that fails at chosen blocks (at their start and inside), by -1 or
// by a short read.
TEST(FastDecoder, ReaderFailingAtBlocks) {
  std::mt19937 rng(3);
  StreamOptions opt;
  opt.tokens = 150000;
  opt.literal_percent = 97;
  const Stream s = random_stream(rng, opt);
  const auto n = static_cast<std::int64_t>(s.bytes.size());
  // The first blocks, the blocks around the first input chunks, the last
  // blocks, and some at random.
  std::vector<std::int64_t> blocks = {0, 1, 2, n / 4096 - 1, n / 4096};
  for (std::int64_t chunk = 32; chunk * 4096 < n; chunk += 32) {
    for (std::int64_t d : {-1, 0, 1}) blocks.push_back(chunk + d);
  }
  for (int k = 0; k < 8; ++k) blocks.push_back(static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(n / 4096)));
  for (std::int64_t block : blocks) {
    const std::int64_t at = block * 4096;
    for (std::int64_t offset : {std::int64_t{0}, static_cast<std::int64_t>(rng() % 4096)}) {
      for (bool short_read : {false, true}) {
        ASSERT_TRUE(same(s.bytes, read_fault(at + offset, short_read))) << "read fails at " << at + offset;
      }
    }
  }
}

// A target that fills at chosen offsets: around every flush boundary of the
// first blocks, around the output chunks, at the very end.
TEST(FastDecoder, WriterFailingAtChosenOffsets) {
  std::mt19937 rng(9);
  StreamOptions opt;
  opt.tokens = 40000;
  opt.literal_percent = 90;
  const Stream s = random_stream(rng, opt);
  std::vector<std::int64_t> offsets = {0, 1, 8191, 8192, 8193, 16383, 16384, 16385, 24576};
  for (std::int64_t chunk = 1; chunk * 262144 < s.output; ++chunk) {
    for (std::int64_t d : {-8193, -1, 0, 1, 5000}) offsets.push_back(chunk * 262144 + d);
  }
  for (int k = 0; k < 20; ++k)
    offsets.push_back(static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(s.output)));
  for (std::int64_t d : {-8193, -8192, -1, 0, 1}) offsets.push_back(s.output + d);
  for (std::int64_t at : offsets) {
    for (bool partial : {false, true}) {
      ASSERT_TRUE(same(s.bytes, {}, write_fault(at, partial))) << "write fails at " << at;
    }
  }
  // Both at once: whichever the plain decoder meets first wins.
  const auto n = static_cast<std::int64_t>(s.bytes.size());
  for (int k = 0; k < 30; ++k) {
    const std::int64_t r = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(n));
    const std::int64_t w = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(s.output));
    ASSERT_TRUE(same(s.bytes, read_fault(r, k % 2 == 0), write_fault(w, k % 3 == 0))) << r << " " << w;
  }
}

// Raw runs around the end of the output buffer, cut inside: a run the
// window holds (count up to 8180) writes nothing before it ends, a longer
// one writes blocks as it goes.
TEST(FastDecoder, RawRunsCutAcrossOutputChunks) {
  const TreeLeaves literal = {{"", 65}};
  const TreeLeaves length = {{"0", 255}, {"1", 3}};
  const TreeLeaves distance = {{"", 1}};
  std::mt19937 rng(13);
  for (std::int32_t count : {100, 8179, 8180, 8181, 30000}) {
    for (std::int64_t before : {262144 - 8192 - 40, 262144 - 5000, 262144 - 12, 262144 + 3000}) {
      test::BitWriter w;
      w.header("W.BIN", before + 12 + count + 1).tree(literal).tree(length).tree(distance);
      for (std::int64_t i = 0; i < before; ++i) w.bit(1);
      w.bit(0).bit(0).align();
      for (int i = 0; i < 8; ++i) w.byte(static_cast<std::uint8_t>(rng()));
      w.bits(static_cast<std::uint32_t>(count), 16).bits(static_cast<std::uint32_t>(count) >> 16, 16);
      for (std::int32_t i = 0; i < count; ++i) w.byte(static_cast<std::uint8_t>(rng()));
      w.bit(1);
      const std::vector<std::uint8_t> bytes = w.finish();
      const std::size_t run_start = bytes.size() - static_cast<std::size_t>(count) - 13;
      ASSERT_TRUE(same(bytes)) << count << " " << before;
      for (std::size_t at : {run_start + 5, run_start + 12, run_start + 13, run_start + 14,
                             run_start + 12 + static_cast<std::size_t>(count) / 2, bytes.size() - 1}) {
        ASSERT_TRUE(same(cut(bytes, at))) << count << " " << before << " cut at " << at;
      }
    }
  }
}

// A literal tree with thousands of leaves (values repeat) and many codes
// longer than 21 bits: more long codes than the second-level tables are
// given room for, so the last of them are walked bit by bit.
TEST(FastDecoder, TreeTooLargeForTheSecondLevelTables) {
  std::mt19937 rng(17);
  TreeLeaves literal;
  // Pre-order by hand: complete to depth 11, then below 200 of those nodes
  // a chain 12 deep; BitWriter::tree is too slow for this many leaves.
  std::string prefix;
  int chains = 0;
  std::vector<unsigned> tree_bits;
  const auto leaf = [&](const std::string& code) {
    const auto value = static_cast<std::uint8_t>(rng());
    literal.push_back({code, value});
    tree_bits.push_back(1);
    for (int i = 0; i < 8; ++i) tree_bits.push_back((value >> i) & 1u);
  };
  const auto chain = [&](std::string code) {
    for (int d = 0; d < 12; ++d) {
      tree_bits.push_back(0);
      leaf(code + "1");
      code += "0";
    }
    leaf(code);
  };
  std::function<void(const std::string&)> node = [&](const std::string& code) {
    if (code.size() == 11) {
      if (chains < 200 && rng() % 4 != 0) {
        ++chains;
        tree_bits.push_back(0);
        chain(code + "0");
        chain(code + "1");
      } else {
        leaf(code);
      }
      return;
    }
    tree_bits.push_back(0);
    node(code + "0");
    node(code + "1");
  };
  node("");
  const TreeLeaves length = {{"", 3}};
  const TreeLeaves distance = {{"", 1}};
  test::BitWriter body;
  for (unsigned b : tree_bits) body.bit(b);
  body.tree(length).tree(distance);
  std::int64_t produced = 0;
  for (int t = 0; t < 30000; ++t) {
    if (rng() % 5 == 0) {
      body.bit(0).bits(rng() % 32, 5);
      produced += 3;
    } else {
      // Mostly the long codes.
      const auto& l = literal[rng() % 2 == 0 ? literal.size() - 1 - rng() % 2000 : rng() % literal.size()];
      body.bit(1).code(l.first);
      produced += 1;
    }
  }
  std::vector<std::uint8_t> bytes = test::BitWriter().header("T.BIN", produced).finish();
  const std::vector<std::uint8_t> tail = body.finish();
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  ASSERT_GT(chains, 100);
  ASSERT_TRUE(same(bytes));
  ASSERT_TRUE(same(cut(bytes, bytes.size() - 3)));
}

// Fixed cases the random ones could miss: single-leaf trees everywhere (a
// token costs just its flag bit), distance 0, and a zero size.
TEST(FastDecoder, FixedStreams) {
  const TreeLeaves leaf65 = {{"", 65}};
  const TreeLeaves len5 = {{"", 5}};
  const TreeLeaves dist0 = {{"", 0}};
  struct Case {
    const char* name;
    std::int64_t size;
    std::vector<int> flags;  // 1 literal, 0 match
  };
  for (const Case& c : {Case{"literals only", 40000, std::vector<int>(40000, 1)},
                        Case{"distance 0 repeats 16384 back", 20000, {1, 1, 1}}, Case{"zero size", 0, {1}}}) {
    test::BitWriter w;
    w.header("F.BIN", c.size).tree(leaf65).tree(len5).tree(dist0);
    for (int f : c.flags) w.bit(static_cast<unsigned>(f)).bits(f == 0 ? 3 : 0, f == 0 ? 5 : 0);
    for (int i = 0; i < 5000; ++i) w.bit(0).bits(0, 5);  // matches of 5 at distance 0 (or 16384)
    ASSERT_TRUE(same(w.finish())) << c.name;
  }
}

// ---- its calls: large pieces while they come back whole, then the exact
// pieces of the block-by-block schedule

constexpr auto BLOCK = static_cast<std::int64_t>(READ_BLOCK_SIZE);
constexpr auto FLUSH = static_cast<std::int64_t>(FLUSH_BLOCK_SIZE);

// Reads go many blocks at a time at block offsets. The first one that comes
// back short is read again block by block from its offset, and nothing is
// read after the short last block.
TEST(FastDecoderCalls, ManyBlocksPerReadThenOneAtATime) {
  const test::RawPacked s = test::raw_packed(test::pattern(300000));
  const auto size = static_cast<std::int64_t>(s.packed.size());
  test::FaultyReader in(s.packed);
  MemoryWriter out;
  decode_packed(in, out, BodyDecoder::fast);
  EXPECT_EQ(out.bytes, s.output);

  ASSERT_GE(in.calls.size(), 3u);
  const auto chunk = static_cast<std::int64_t>(in.calls[2].size);
  ASSERT_GT(chunk, BLOCK);
  ASSERT_EQ(chunk % BLOCK, 0);
  // The magic check, then the block the header and the trees came from.
  std::vector<test::IoCall> expected = {{0, MAGIC_CHECK_SIZE}, {0, READ_BLOCK_SIZE}};
  std::int64_t at = BLOCK;
  for (; at + chunk <= size; at += chunk) expected.push_back({at, static_cast<std::size_t>(chunk)});
  expected.push_back({at, static_cast<std::size_t>(chunk)});
  for (; at < size; at += BLOCK) expected.push_back({at, READ_BLOCK_SIZE});
  EXPECT_EQ(in.calls, expected);
}

// Writes go in large pieces from offset 0, each where the last one ended and
// at a multiple of 8192. When one comes back short, its range is written
// again in 8192-byte blocks from its start, and the block that fails is the
// last call.
TEST(FastDecoderCalls, LargeWritesThenBlocksAfterAShortOne) {
  const test::RawPacked s = test::raw_packed(test::pattern(900000));
  const auto total = static_cast<std::int64_t>(s.output.size());
  {
    MemoryReader in(s.packed);
    test::FaultyWriter out;
    decode_packed(in, out, BodyDecoder::fast);
    EXPECT_EQ(out.bytes, s.output);
    std::int64_t at = 0;
    for (const test::IoCall& call : out.calls) {
      EXPECT_EQ(call.offset, at);
      EXPECT_EQ(call.offset % FLUSH, 0);
      at += static_cast<std::int64_t>(call.size);
    }
    EXPECT_EQ(at, total);
    EXPECT_LT(static_cast<std::int64_t>(out.calls.size()) * 4, total / FLUSH);
  }
  for (const std::int64_t fail : {std::int64_t{300000}, total - 1}) {
    MemoryReader in(s.packed);
    test::FaultyWriter out({.offset = fail, .kind = test::FaultKind::short_count});
    try {
      decode_packed(in, out, BodyDecoder::fast);
      ADD_FAILURE() << "decoded";
    } catch (const UnpackError& e) {
      EXPECT_EQ(e.what(), MSG_WRITE_ERROR);
    }
    EXPECT_EQ(out.bytes, std::vector<std::uint8_t>(s.output.begin(), s.output.begin() + fail)) << fail;
    const auto reaches = [&](const test::IoCall& c) { return c.offset + static_cast<std::int64_t>(c.size) > fail; };
    const auto first = std::find_if(out.calls.begin(), out.calls.end(), reaches);
    ASSERT_NE(first, out.calls.end());
    ASSERT_GT(first->size, FLUSH_BLOCK_SIZE) << fail;
    std::vector<test::IoCall> again;
    for (std::int64_t at = first->offset; at <= fail; at += FLUSH) {
      again.push_back({at, static_cast<std::size_t>(std::min(FLUSH, total - at))});
    }
    EXPECT_EQ(std::vector<test::IoCall>(first + 1, out.calls.end()), again) << fail;
  }
}

}  // namespace
}  // namespace vesk
