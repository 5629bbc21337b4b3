// inspect_packed and test_packed over streams in memory.
#include <gtest/gtest.h>

#include "bit_writer.hpp"
#include "inspect.hpp"
#include "memory_io.hpp"
#include "packed_format.hpp"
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
  BitWriter w;
  w.header("O.BIN", unpacked_size).tree({{"", 'A'}}).tree({{"", 6}}).tree({{"", 0}});
  w.bit(1);
  w.bit(0).bits(1, 5);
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

}  // namespace
}  // namespace vesk::test
