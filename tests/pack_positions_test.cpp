// The encoder's parsers at the top of the position range: an input of
// 2^31 - 1 bytes of which only the last stretch is read, parsed block by
// block as the packer does. Positions plus a block, a lookahead or a raw
// run's size pass 2^31 here, which 32-bit sums got wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "input_window.hpp"
#include "parse.hpp"

namespace vesk::packing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr Position SIZE = 0x7FFFFFFF;
constexpr Position TAIL = 200000;
constexpr Position TAIL_START = SIZE - TAIL;

// Zeros, then the tail: text with random stretches and raw-run counts that
// fit, one of them ending exactly at the end. Reads below the tail fail, so
// the test shows that nothing there is read.
class TailReader final : public Reader {
 public:
  TailReader() : tail_(static_cast<std::size_t>(TAIL)) {
    std::mt19937 rng(31);
    for (std::size_t i = 0; i < tail_.size(); ++i) {
      tail_[i] = (i / 4096) % 2 == 0 && i + 8192 < tail_.size() ? static_cast<std::uint8_t>("a window of tokens "[i % 19]) : static_cast<std::uint8_t>(rng());
    }
    plant(SIZE - 150000, 3000);
    plant(SIZE - 100000, 0);
    plant(SIZE - 60000, -7);
    plant(SIZE - 5000, 5000 - 12);  // ends exactly at the end
  }
  std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override {
    if (offset < TAIL_START - 2 * 16384 - 256) return -1;
    std::size_t n = 0;
    for (; n < count && offset + static_cast<Position>(n) < SIZE; ++n) buffer[n] = byte(offset + static_cast<Position>(n));
    return static_cast<std::int64_t>(n);
  }
  std::uint8_t byte(Position p) const { return p < TAIL_START ? 0 : tail_[static_cast<std::size_t>(p - TAIL_START)]; }

 private:
  void plant(Position at, std::int32_t count) {
    for (int i = 0; i < 4; ++i) tail_[static_cast<std::size_t>(at - TAIL_START + 8 + i)] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(count) >> (8 * i));
  }
  Bytes tail_;
};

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

struct Setting {
  std::string name;
  ParseParams params;
  std::int32_t block;
};

std::vector<Setting> settings() {
  ParseParams greedy;
  greedy.lazy = false;
  greedy.steps = 2;
  greedy.nice = 16;
  ParseParams lazy;
  ParseParams optimal;
  optimal.optimal = true;
  optimal.steps = 48;
  optimal.nice = 258;
  return {{"greedy", greedy, 1 << 18}, {"lazy", lazy, 1 << 18}, {"lazy, small blocks", lazy, 4097},
          {"optimal", optimal, 1 << 18}, {"optimal, small blocks", optimal, 4097}};
}

TEST(PackPositions, ParsesTheLastBlocksBelow2To31) {
  TailReader reader;
  const CostModel costs = CostModel::initial();
  for (const Setting& s : settings()) {
    SCOPED_TRACE(s.name);
    InputWindow window(reader, SIZE, s.block + SHORT_RAW_MAX + 128);
    Parser parser(window, s.params);
    parser.set_costs(&costs);
    window.ensure(TAIL_START - InputWindow::HISTORY, TAIL_START + s.block);
    parser.skip(TAIL_START - 64, TAIL_START);
    std::vector<Token> tokens;
    Position pos = TAIL_START;
    std::int64_t raw_bytes = 0;
    bool ok = true;
    while (pos < SIZE && ok) {
      const Position soft = block_stop(pos, SIZE, s.block);
      window.ensure(pos - InputWindow::HISTORY, soft + SHORT_RAW_MAX + 64);
      tokens.clear();
      const Position end = parser.parse(pos, soft, SIZE, 0, tokens);
      ASSERT_GE(end, soft);
      // Every token must give back the bytes it covers.
      for (const Token& t : tokens) {
        ASSERT_GT(t.length, 0);
        ASSERT_LE(pos + t.length, SIZE) << "a token passes the end";
        if (t.kind == Token::raw) {
          EXPECT_EQ(t.length, raw_run_size(window, pos)) << pos;
          raw_bytes += t.length;
        } else if (t.kind == Token::match) {
          for (std::int32_t i = 0; i < t.length && ok; ++i) {
            ok = reader.byte(pos + i) == reader.byte(pos + i - t.distance);
          }
          EXPECT_TRUE(ok) << "match at " << pos << " distance " << t.distance;
        }
        pos += t.length;
      }
      ASSERT_EQ(pos, end);
    }
    EXPECT_EQ(pos, SIZE);
    if (s.params.optimal) {
      EXPECT_GE(raw_bytes, 5000) << "the run that ends at the end";
    }
  }
}

}  // namespace
}  // namespace vesk::packing
