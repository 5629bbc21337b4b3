// When both body decoders read the source and write the target: the flush
// rule's block boundaries, and the calls a block source and a write make,
// short or failing ones included.
#include "schedule.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "faulty_io.hpp"
#include "packed_streams.hpp"

namespace vesk {
namespace {

using test::FaultKind;
using test::IoCall;

// The due position is the largest multiple of 8192 strictly below the checked one, or 0 where
// there is none. So 8192 gives 0, as a block that is just full is held back for the final write,
// while 8193 gives 8192 and 16384 still gives 8192.
TEST(FlushRule, WritesEveryFullBlockThatLeavesMoreThanABlockUnwritten) {
  const struct {
    // Negative positions count as nothing due: rounding -5 down to a block boundary would give
    // -8192 instead of 0.
    std::int64_t checked, due;
  } cases[] = {{-5, 0},      {0, 0},        {1, 0},         {8192, 0},
               {8193, 8192}, {16384, 8192}, {16385, 16384}, {0x7FFFFFFF, 0x7FFFE000}};
  for (const auto& c : cases) EXPECT_EQ(flush_due(c.checked), c.due) << c.checked;
}

TEST(FlushRule, OnlyRunsTheWindowCannotHoldAreCheckedByteByByte) {
  // 12 head bytes and 8180 more fill the window to the byte behind a block.
  const struct {
    // Adding the 12 head bytes to 0x7FFFFFFF would overflow a signed 32-bit sum.
    std::int64_t count;
    bool each;
  } cases[] = {{-1, false}, {0, false}, {8180, false}, {8181, true}, {0x7FFFFFFF, true}};
  for (const auto& c : cases) EXPECT_EQ(checks_each_raw_byte(c.count), c.each) << c.count;
}

// A short or failed read of four blocks is thrown away and its range read again block by block.
// With 16385 bytes, the first 16384 arrive in one call, the next such call finds a single byte,
// and a 4096-byte read at 16384 then delivers it.
TEST(BlockSource, ManyBlocksUntilShortThenOneAtATimeFromTheSameOffset) {
  struct Case {
    const char* what;
    std::size_t size;
    test::Fault fault;
    // Offset and size as asked for, not as delivered: the last block of the first case asks for
    // 4096 bytes and gets 100.
    std::vector<IoCall> calls;
    std::size_t bytes;
    // A partial last block ends with the past-end message; a block read that delivers nothing, at
    // the end or on a fault, gives the read error.
    std::string_view end;
  };
  const Case cases[] = {
      {"a short last block",
       3 * 4096 + 100,
       {},
       {{0, 16384}, {0, 4096}, {4096, 4096}, {8192, 4096}, {12288, 4096}},
       3 * 4096 + 100,
       MSG_READ_PAST_END},
      {"a source ending on a block boundary",
       2 * 4096,
       {},
       {{0, 16384}, {0, 4096}, {4096, 4096}, {8192, 4096}},
       2 * 4096,
       MSG_READ_ERROR},
      {"a failing second block",
       5 * 4096,
       {.offset = 4096, .kind = FaultKind::error},
       {{0, 16384}, {0, 4096}, {4096, 4096}},
       4096,
       MSG_READ_ERROR},
      {"whole pieces, then the end",
       4 * 4096 + 1,
       {},
       {{0, 16384}, {16384, 16384}, {16384, 4096}},
       4 * 4096 + 1,
       MSG_READ_PAST_END},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FaultyReader reader(test::pattern(c.size), c.fault);
    BlockSource source;
    std::vector<std::uint8_t> buffer(4 * READ_BLOCK_SIZE);
    std::size_t total = 0;
    // Zero stands for both end and failure, so only the end message tells them apart.
    for (std::size_t n; (n = source.read(reader, buffer.data(), 4)) != 0;) total += n;
    EXPECT_EQ(reader.calls, c.calls);
    EXPECT_EQ(total, c.bytes);
    // The abandoned four-block attempt must not move the offset.
    EXPECT_EQ(source.source_offset(), static_cast<std::int64_t>(c.bytes));
    ASSERT_TRUE(source.ended());
    EXPECT_EQ(source.end_message(), c.end);
    EXPECT_EQ(source.read(reader, buffer.data(), 4), 0u);
    EXPECT_EQ(reader.calls.size(), c.calls.size()) << "no read once the source has ended";
  }
}

// A failed call for several blocks is repeated from its start in 8192-byte pieces, which pins down
// the block that fails.
TEST(WriteThrough, OneCallOrBlockByBlockWhereItFails) {
  // Three blocks and 5 bytes, written from a flushed position of 8192.
  constexpr std::int64_t FROM = 8192;
  constexpr std::int64_t TO = FROM + 3 * 8192 + 5;
  struct Case {
    const char* what;
    std::int64_t to;
    test::Fault fault;
    std::vector<IoCall> calls;
    // Counts whole successful pieces only: a third block cut after 10 bytes leaves this at its
    // start, 24576.
    std::int64_t flushed;
    bool fails;
  };
  const Case cases[] = {
      {"whole", TO, {}, {{FROM, 3 * 8192 + 5}}, TO, false},
      {"nothing due", FROM, {}, {}, FROM, false},
      {"short inside the third block",
       TO,
       {.offset = FROM + 2 * 8192 + 10, .kind = FaultKind::short_count},
       {{FROM, 3 * 8192 + 5}, {FROM, 8192}, {FROM + 8192, 8192}, {FROM + 2 * 8192, 8192}},
       FROM + 2 * 8192,
       true},
      {"failing in the last piece",
       TO,
       {.offset = TO - 1, .kind = FaultKind::error},
       {{FROM, 3 * 8192 + 5}, {FROM, 8192}, {FROM + 8192, 8192}, {FROM + 2 * 8192, 8192}, {FROM + 3 * 8192, 5}},
       FROM + 3 * 8192,
       true},
      {"one block, short: not tried again",
       FROM + 8192,
       {.offset = FROM + 100, .kind = FaultKind::short_count},
       {{FROM, 8192}},
       FROM,
       true},
  };
  // The first byte here belongs at FROM, not at the target's start.
  const std::vector<std::uint8_t> bytes = test::pattern(static_cast<std::size_t>(TO - FROM));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FaultyWriter target(c.fault);
    // Advanced by the call even when it throws, so it is checked after the catch.
    std::int64_t flushed = FROM;
    std::optional<std::string> failure;
    try {
      write_through(target, flushed, bytes.data(), c.to);
    } catch (const UnpackError& e) {
      failure = e.what();
    }
    EXPECT_EQ(target.calls, c.calls);
    EXPECT_EQ(flushed, c.flushed);
    EXPECT_EQ(failure, c.fails ? std::optional<std::string>(MSG_WRITE_ERROR) : std::nullopt);
  }
}

}  // namespace
}  // namespace vesk
