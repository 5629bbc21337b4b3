// inspect_packed and test_packed over streams in memory, and over the
// sources vesk reads files through.
#include <gtest/gtest.h>

#include "bit_writer.hpp"
#include "checks.hpp"
#include "files.hpp"
#include "inspect.hpp"
#include "memory_io.hpp"
#include "packed_format.hpp"
#include "packed_streams.hpp"
#include "packer.hpp"
#include "vesk_helpers.hpp"

namespace vesk::test {
namespace {

InfoReport info_of(const Bytes& packed) {
  MemoryReader reader(packed);
  return inspect_packed(reader, static_cast<std::int64_t>(packed.size()));
}

TestReport test_of(const Bytes& packed) {
  MemoryReader reader(packed);
  return test_packed(reader, static_cast<std::int64_t>(packed.size()));
}

// Single-leaf trees (literal 'A', length 6, distance high 0), a literal and
// a match of 6 at distance 1: 7 bytes of 'A' whatever the unpacked size says.
Bytes seven_a(std::int64_t unpacked_size, std::size_t trailing_bytes) {
  BitWriter w = seven_a_tokens("O.BIN", unpacked_size);
  w.align();
  for (std::size_t i = 0; i < trailing_bytes; ++i) w.byte(0x5A);
  return w.finish();
}

struct InfoCase {
  const char* label;
  Bytes packed;
  std::string name;
  unsigned major, minor;
  std::int64_t unpacked_size;
  TreeInfo literal, length, distance;
};

TEST(VeskInspect, ReportsHeaderAndTrees) {
  BitWriter deep;
  deep.header("DEEP.TXT", 70000, 1, 11)
      .tree({{"0", 'a'}, {"10", 'b'}, {"110", 'c'}, {"111", 'd'}})
      .tree({{"0", 3}, {"1", 255}})
      .tree({{"", 0}});
  const InfoCase cases[] = {
      {"AB.PAK", example("AB.PAK"), "AB.TXT", 1, 10, 8, {2, 1}, {1, 0}, {1, 0}},
      {"R.PAK", example("R.PAK"), "R.BIN", 1, 10, 315, {1, 0}, {2, 1}, {1, 0}},
      // Only the header and trees are there: nothing after them is read.
      {"deep", deep.finish(), "DEEP.TXT", 1, 11, 70000, {4, 3}, {2, 1}, {1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const InfoReport r = info_of(c.packed);
    EXPECT_EQ(r.stored_name, c.name);
    EXPECT_EQ(r.version.major, c.major);
    EXPECT_EQ(r.version.minor, c.minor);
    EXPECT_EQ(r.unpacked_size, c.unpacked_size);
    EXPECT_EQ(r.packed_size, static_cast<std::int64_t>(c.packed.size()));
    EXPECT_DOUBLE_EQ(r.ratio, static_cast<double>(c.packed.size()) / static_cast<double>(c.unpacked_size));
    EXPECT_EQ(r.literal_tree.leaves, c.literal.leaves);
    EXPECT_EQ(r.literal_tree.longest_code, c.literal.longest_code);
    EXPECT_EQ(r.length_tree.leaves, c.length.leaves);
    EXPECT_EQ(r.length_tree.longest_code, c.length.longest_code);
    EXPECT_EQ(r.distance_tree.leaves, c.distance.leaves);
    EXPECT_EQ(r.distance_tree.longest_code, c.distance.longest_code);
  }
}

TEST(VeskInspect, LongestPossibleCodeAndEmptyFile) {
  // A chain of 259 inner nodes: the deepest leaves sit at depth 259.
  BitWriter w;
  w.header("CHAIN", 0);
  for (int i = 0; i < 259; ++i) w.bit(0);
  w.bit(1).byte(1).bit(1).byte(2);
  for (int i = 0; i < 258; ++i) w.bit(1).byte(static_cast<std::uint8_t>(i));
  w.tree({{"", 0}}).tree({{"", 0}});
  const InfoReport r = info_of(w.finish());
  EXPECT_EQ(r.literal_tree.leaves, 260u);
  EXPECT_EQ(r.literal_tree.longest_code, 259);
  EXPECT_EQ(r.ratio, 0.0);  // no ratio for an empty file
}

TEST(VeskInspect, FailsWithTheDecodersMessage) {
  Bytes cut_header = example("AB.PAK");
  cut_header.resize(HEADER_SIZE + 1);  // the trees are cut short
  BitWriter too_deep;
  too_deep.header("D", 1);
  for (int i = 0; i < 260; ++i) too_deep.bit(0);
  too_deep.align().byte(0xFF);

  try {
    info_of(cut_header);
    FAIL() << "no failure";
  } catch (const UnpackError& e) {
    EXPECT_EQ(std::string(e.what()), MSG_READ_PAST_END);
  }
  try {
    info_of(too_deep.finish());
    FAIL() << "no failure";
  } catch (const UnpackError& e) {
    EXPECT_EQ(std::string(e.what()), MSG_BAD_TREE);
  }
  EXPECT_THROW(info_of(bytes("Packed Fil but not quite, no")), NotPackedError);
  EXPECT_THROW(info_of(bytes("short")), NotPackedError);
}

TEST(VeskTestReport, CleanFiles) {
  for (const char* name : {"AB.PAK", "R.PAK"}) {
    SCOPED_TRACE(name);
    const TestReport r = test_of(example(name));
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(r.overshoot, 0);
    EXPECT_EQ(r.trailing_bytes, 0);
    ASSERT_TRUE(r.head.has_value());
    EXPECT_EQ(r.output_size, r.head->unpacked_size);
  }
}

TEST(VeskTestReport, OvershootAndTrailingBytes) {
  // Bits: header 248, trees 27, literal 1, match 6, then padding to 36 bytes.
  struct Case {
    std::int64_t unpacked_size;
    std::size_t appended;
    std::int64_t output, overshoot, trailing;
  };
  const Case cases[] = {
      {7, 0, 7, 0, 0},   // exact
      {3, 0, 7, 4, 0},   // the match runs 4 bytes past the end
      {3, 2, 7, 4, 2},   // and 2 bytes follow it
      {1, 5, 1, 0, 6},   // the literal is enough: 276 bits use 35 bytes of 41
      {0, 3, 0, 0, 4},   // no token read: 275 bits use 35 bytes of 39
      {-1, 0, 0, 0, 1},  // a negative size reads no token either
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.unpacked_size << " appended " << c.appended);
    const TestReport r = test_of(seven_a(c.unpacked_size, c.appended));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.output_size, c.output);
    EXPECT_EQ(r.overshoot, c.overshoot);
    EXPECT_EQ(r.trailing_bytes, c.trailing);
  }
}

TEST(VeskTestReport, CarriesTheDecodersMessage) {
  Bytes truncated = example("R.PAK");
  truncated.pop_back();
  // A file that ends exactly on a block boundary with tokens still wanted.
  BitWriter block;
  block.header("B.BIN", 1000000).tree({{"", 'A'}}).tree({{"", 6}}).tree({{"", 0}});
  while (block.bit_count() < READ_BLOCK_SIZE * 8) block.bit(1);
  BitWriter too_deep;
  too_deep.header("D", 1);
  for (int i = 0; i < 300; ++i) too_deep.bit(0);

  const std::pair<Bytes, std::string_view> cases[] = {
      {truncated, MSG_READ_PAST_END},
      {block.finish(), MSG_READ_ERROR},
      {too_deep.finish(), MSG_BAD_TREE},
      {bytes("Packed Fill and then something else"), "not a packed file"},
      {bytes("Packed File "), "too short to be a packed file"},
  };
  for (const auto& [packed, message] : cases) {
    SCOPED_TRACE(message);
    const TestReport r = test_of(packed);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, message);
  }
  // The head was read, the body failed: the report keeps the head and the
  // three full blocks the 32493 literals had flushed.
  const TestReport r = test_of(block.finish());
  ASSERT_TRUE(r.head.has_value());
  EXPECT_EQ(r.head->stored_name, "B.BIN");
  EXPECT_EQ(r.output_size, 3 * 8192);
  EXPECT_EQ(r.overshoot, 0);
}

// Single-leaf length and distance trees, a literal tree of `literal`, then
// a literal of code `code` and a match of 6 at distance 1; after it, the
// bits `after` in its last byte, then `appended` bytes.
Bytes literal_then_match(const TreeLeaves& literal, const std::string& code, std::int64_t unpacked_size,
                         const std::string& after = "", std::size_t appended = 0) {
  BitWriter w = seven_a_tokens("O.BIN", unpacked_size, 10, literal, code);
  for (const char c : after) w.bit(c == '1' ? 1 : 0);
  w.align();
  for (std::size_t i = 0; i < appended; ++i) w.byte(0);
  return w.finish();
}

// What a sound packer never writes, each sign alone and together: the
// report's signs, its one warning text, and every body decoder seeing the
// same.
TEST(VeskTestReport, SignsOfDamage) {
  const TreeLeaves one_a = {{"", 'A'}};
  const TreeLeaves a_twice = {{"0", 'A'}, {"1", 'A'}};
  struct Case {
    const char* label;
    Bytes packed;
    unsigned padding;
    std::int64_t repeated;
    std::string warning;
  };
  const Case cases[] = {
      {"clean", literal_then_match(one_a, "", 7), 0, 0, ""},
      {"zero bits after the last token are padding", literal_then_match(one_a, "", 7, "000"), 0, 0, ""},
      {"one trailing byte", literal_then_match(one_a, "", 7, "", 1), 0, 0,
       "decoded, but may be damaged: 1 byte after the last token"},
      {"overshoot", literal_then_match(one_a, "", 3), 0, 0,
       "decoded, but may be damaged: the last token ends 4 bytes past the unpacked size"},
      // 248 + 27 + 7 bits: the last byte has 6 bits left; the first is set.
      {"a bit set after the last token", literal_then_match(one_a, "", 7, "1"), 1, 0,
       "decoded, but may be damaged: bits set after the last token"},
      // Or only the second.
      {"the last of the padding bits set", literal_then_match(one_a, "", 7, "01"), 2, 0,
       "decoded, but may be damaged: bits set after the last token"},
      {"a symbol twice in a tree", literal_then_match(a_twice, "1", 7), 0, 1,
       "decoded, but may be damaged: 1 symbol given twice in a code tree"},
      {"every sign", literal_then_match(a_twice, "0", 3, "1", 2), 1, 1,
       "decoded, but may be damaged: 2 bytes after the last token; the last token ends 4 bytes past the unpacked "
       "size; bits set after the last token; 1 symbol given twice in a code tree"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const TestReport r = test_of(c.packed);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.output_size, 7);
    EXPECT_EQ(r.signs.padding, c.padding);
    EXPECT_EQ(r.signs.repeated_leaves, c.repeated);
    EXPECT_EQ(r.warning, c.warning);
    EXPECT_EQ(fuzzing::check_decoders(c.packed), "");
  }
}

// A sample packed as vesk packs it, one byte flipped at places where the
// damage fails, is flagged by each sign, or passes unseen (the format has
// no checksum): the report, and every body decoder agreeing on it.
TEST(VeskTestReport, FlippedBytesOfAPackedFile) {
  const Bytes data = sample_data(3000, 5);
  MemoryReader in(data);
  MemoryWriter out;
  pack(in, static_cast<std::int64_t>(data.size()), out, {.stored_name = "S.TXT"});
  ASSERT_EQ(out.bytes.size(), 1740u);  // the places below are in these bytes
  struct Case {
    std::size_t at;
    std::uint8_t flip;
    bool ok;
    std::string said;  // the warning, or the failure's message
  };
  const std::string may = "decoded, but may be damaged: ";
  const Case cases[] = {
      {32, 0x01, true, may + "1 symbol given twice in a code tree"},  // in the literal tree
      {353, 0x80, true, may + "5 bytes after the last token"},
      {482, 0x01, true, may + "1 byte after the last token; bits set after the last token"},
      {1734, 0x01, true, may + "3 bytes after the last token; the last token ends 4 bytes past the unpacked size"},
      {1738, 0xFF, true, may + "the last token ends 58 bytes past the unpacked size; bits set after the last token"},
      {1739, 0x80, true, may + "bits set after the last token"},  // in the last byte's padding
      {238, 0xFF, false, std::string(MSG_READ_PAST_END)},
      {74, 0x80, true, ""},  // wrong bytes, and nothing shows it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "byte " << c.at << " ^ " << unsigned{c.flip});
    Bytes damaged = out.bytes;
    damaged[c.at] ^= c.flip;
    const TestReport r = test_of(damaged);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.ok ? r.warning : r.message, c.said);
    EXPECT_EQ(fuzzing::check_decoders(damaged), "");
  }
  EXPECT_EQ(test_of(out.bytes).warning, "");
}

// Pulls from memory in pieces of at most `piece` bytes, as a pipe delivers;
// after the data, fails when `fail_at_end`.
struct MemoryPipe {
  Bytes data;
  std::size_t piece = 1 << 20;
  bool fail_at_end = false;
  std::size_t at = 0;
  cli::StreamSource::Pull pull() {
    return [this](std::uint8_t* buffer, std::size_t count) -> std::int64_t {
      if (at == data.size() && fail_at_end) {
        errno = EIO;
        return -1;
      }
      const std::size_t n = std::min({count, piece, data.size() - at});
      std::memcpy(buffer, data.data() + at, n);
      at += n;
      return static_cast<std::int64_t>(n);
    };
  }
};

constexpr std::int64_t PACKED_LIMIT = 0x7FFFFFFF;

TEST(VeskStreamSource, ServesTheDecoderAsTheWholeFileWould) {
  Bytes cut = example("R.PAK");
  cut.pop_back();
  // Ends exactly on a block boundary with tokens still wanted.
  BitWriter block;
  block.header("B.BIN", 1000000).tree({{"", 'A'}}).tree({{"", 6}}).tree({{"", 0}});
  while (block.bit_count() < READ_BLOCK_SIZE * 8) block.bit(1);
  // Large enough for many chunks of the fast decoder, with a short last one.
  const Outcome packed = vesk_run({"pack", "-", "-o", "-", "--name", "S.BIN"}, text(sample_data(700000, 9)));
  ASSERT_EQ(packed.status, 0) << packed.err;
  const std::pair<const char*, Bytes> files[] = {
      {"AB.PAK", example("AB.PAK")}, {"R.PAK", example("R.PAK")}, {"cut", cut},
      {"block", block.finish()},     {"seven", seven_a(3, 5000)}, {"sample", bytes(packed.out)},
  };
  for (const auto& [label, data] : files) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{4095}, std::size_t{1} << 20}) {
      SCOPED_TRACE(testing::Message() << label << ", pieces of " << piece);
      const TestReport whole = test_of(data);
      MemoryPipe pipe{data, piece};
      cli::StreamSource stream("pipe", pipe.pull(), PACKED_LIMIT);
      const TestReport streamed = test_packed(stream, [&] { return stream.size_at_end(); });
      EXPECT_EQ(streamed.ok, whole.ok);
      EXPECT_EQ(streamed.message, whole.message);
      EXPECT_EQ(streamed.output_size, whole.output_size);
      EXPECT_EQ(streamed.consumed_bits, whole.consumed_bits);
      EXPECT_EQ(streamed.trailing_bytes, whole.trailing_bytes);
      EXPECT_FALSE(stream.over_limit());
      if (!whole.head) continue;
      MemoryPipe info_pipe{data, piece};
      cli::StreamSource info_stream("pipe", info_pipe.pull(), PACKED_LIMIT);
      EXPECT_EQ(inspect_packed(info_stream, [&] { return info_stream.size_at_end(); }).packed_size,
                static_cast<std::int64_t>(data.size()));
    }
  }
}

TEST(VeskStreamSource, ReadsForwardOnly) {
  Bytes data(300);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  MemoryPipe pipe{data, 7};
  cli::StreamSource stream("pipe", pipe.pull(), PACKED_LIMIT);
  std::uint8_t got[64] = {};
  // The same offset twice, as the magic check and the first block do.
  ASSERT_EQ(stream.read_at(0, got, 24), 24);
  ASSERT_EQ(stream.read_at(0, got, 64), 64);
  EXPECT_EQ(got[63], 63);
  // Forward past what was buffered: the bytes between are skipped.
  ASSERT_EQ(stream.read_at(200, got, 10), 10);
  EXPECT_EQ(got[0], 200);
  // Behind the last offset: gone.
  EXPECT_EQ(stream.read_at(199, got, 1), -1);
  EXPECT_EQ(stream.read_at(295, got, 64), 5);
  EXPECT_EQ(stream.read_at(300, got, 64), 0);
  EXPECT_EQ(stream.read_at(400, got, 64), 0);
  EXPECT_EQ(stream.size_at_end(), 300);
  // Nothing beyond what was asked was taken from the pipe before its end
  // was needed.
  MemoryPipe lazy{data, 1 << 20};
  cli::StreamSource head_only("pipe", lazy.pull(), PACKED_LIMIT);
  ASSERT_EQ(head_only.read_at(0, got, 24), 24);
  EXPECT_EQ(lazy.at, 24u);
}

TEST(VeskStreamSource, StopsAtItsLimitAndReportsFailures) {
  struct Case {
    std::size_t size;
    bool fails;
    std::int64_t read_at_58;  // asking 10 bytes at 58
    std::int64_t read_at_60;
    bool over;
    std::int64_t size_at_end;  // -1: throws
  };
  const Case cases[] = {
      {60, false, 2, 0, false, 60},      // exactly the limit
      {61, false, 2, -1, true, 61},      // one byte more
      {100000, false, 2, -1, true, 61},  // far more: the rest is never taken
      {59, true, 1, -1, false, -1},      // the pipe fails after its data
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << (c.fails ? " then failing" : ""));
    MemoryPipe pipe{Bytes(c.size, 0x41), 4096, c.fails};
    cli::StreamSource stream("pipe", pipe.pull(), 60);
    std::uint8_t got[10];
    EXPECT_EQ(stream.read_at(58, got, 10), c.read_at_58);
    EXPECT_EQ(stream.read_at(60, got, 10), c.read_at_60);
    EXPECT_EQ(stream.over_limit(), c.over);
    if (c.size_at_end < 0) {
      EXPECT_THROW(stream.size_at_end(), cli::Failure);
    } else {
      EXPECT_EQ(stream.size_at_end(), c.size_at_end);
    }
    EXPECT_LE(pipe.at, 61u);
  }
}

TEST(VeskRegularSource, SizeAtEndIncludesWhatGrewWhileReading) {
  // The file is opened while it is still being written: the decoder reads
  // past the size it had then, and the count of trailing bytes must not go
  // negative.
  const Outcome packed = vesk_run({"pack", "-", "-o", "-", "--name", "G.BIN"}, text(sample_data(300000, 4)));
  ASSERT_EQ(packed.status, 0) << packed.err;
  const Bytes full = bytes(packed.out);
  TempDir dir;
  const std::string path = dir / "g.pak";
  write_file(path, Bytes(full.begin(), full.begin() + 5000));
  const auto source = cli::open_source(path, PACKED_LIMIT, cli::StreamMode::forward);
  EXPECT_EQ(source->size(), 5000);
  std::ofstream(path, std::ios::binary | std::ios::app)
      .write(reinterpret_cast<const char*>(full.data()) + 5000, static_cast<std::streamsize>(full.size() - 5000));
  const TestReport r = test_packed(*source, [&] { return source->size_at_end(); });
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.trailing_bytes, 0);
}

}  // namespace
}  // namespace vesk::test
