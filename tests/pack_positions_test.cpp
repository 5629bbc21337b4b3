// The encoder's parsers at the top of the position range: an input of
// 2^31 - 1 bytes of which only the last stretch is read, parsed block by
// block as the packer does. Positions plus a block, a lookahead or a raw
// run's size pass 2^31 here, which 32-bit sums got wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "checks.hpp"
#include "input_window.hpp"
#include "levels.hpp"
#include "parse.hpp"

namespace vesk::packing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr Position SIZE = 0x7FFFFFFF;
constexpr Position TAIL = 200000;
constexpr Position TAIL_START = SIZE - TAIL;

// The tail of a file of zeros: text with random stretches and raw-run counts
// that fit, one of them ending exactly at the end.
Bytes tail_bytes() {
  Bytes tail(static_cast<std::size_t>(TAIL));
  std::mt19937 rng(31);
  for (std::size_t i = 0; i < tail.size(); ++i) {
    tail[i] = (i / 4096) % 2 == 0 && i + 8192 < tail.size() ? static_cast<std::uint8_t>("a window of tokens "[i % 19])
                                                            : static_cast<std::uint8_t>(rng());
  }
  auto plant = [&](Position at, std::int32_t count) {
    for (int i = 0; i < 4; ++i)
      tail[static_cast<std::size_t>(at - TAIL_START + 8 + i)] =
          static_cast<std::uint8_t>(static_cast<std::uint32_t>(count) >> (8 * i));
  };
  plant(SIZE - 150000, 3000);
  plant(SIZE - 100000, 0);
  plant(SIZE - 60000, -7);
  plant(SIZE - 5000, 5000 - 12);  // ends exactly at the end
  return tail;
}

TEST(PackPositions, BlockStopNeverPassesTheEnd) {
  struct Case {
    Position pos, hard;
    std::int32_t block;
    Position want;
  };
  const Case cases[] = {
      {0, SIZE, 1 << 18, 1 << 18},
      {SIZE - (1 << 18) + 1, SIZE, 1 << 18, SIZE},  // pos + block passes 2^31
      {SIZE - 1, SIZE, 1 << 18, SIZE},
      {SIZE - 64, SIZE - 10, 64, SIZE - 10},  // a planned run starts first
  };
  for (const Case& c : cases) EXPECT_EQ(block_stop(c.pos, c.hard, c.block), c.want) << c.pos;
}

TEST(PackPositions, ParsesTheLastBlocksBelow2To31) {
  const Bytes tail = tail_bytes();
  for (const fuzzing::TailParseSetting& s : fuzzing::tail_parse_settings()) {
    SCOPED_TRACE(s.name);
    // Reads below the tail fail, so the test shows that nothing there is read.
    test::TailReader reader(SIZE, tail);
    std::int64_t raw_bytes = 0;
    EXPECT_EQ(fuzzing::check_tail_parse(reader, s.params, s.block, &raw_bytes), "");
    if (s.params.strategy == ParseStrategy::optimal) {
      EXPECT_GE(raw_bytes, 5000) << "the run that ends at the end";
    }
  }
}

}  // namespace
}  // namespace vesk::packing
