#include "bit_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "bit_writer.hpp"
#include "faulty_io.hpp"
#include "packed_streams.hpp"

namespace vesk::test {
namespace {

struct Stream {
  explicit Stream(const Bytes& bytes, Fault fault = {}) : reader(bytes, fault) {
    state.source = &reader;
    reset_state(state);
  }
  std::string failure(unsigned bits) {
    try {
      for (unsigned i = 0; i < bits; ++i) get_bit(state);
    } catch (const UnpackError& e) {
      return e.what();
    }
    return "no failure";
  }
  FaultyReader reader;
  UnpackState state;
};

TEST(BitReader, FieldsAreLeastSignificantBitFirst) {
  Stream s({0xB6, 0x34, 0x12, 0x41, 0x70, 0x11, 0x01, 0x00});
  EXPECT_EQ(get_bits(s.state, 5), 0x16);
  EXPECT_EQ(get_bits(s.state, 3), 5);
  EXPECT_EQ(get_bits(s.state, 16), 0x1234);
  EXPECT_EQ(get_bits(s.state, 8), 0x41);
  EXPECT_EQ(get_bits(s.state, 16) | std::uint32_t{get_bits(s.state, 16)} << 16, 70000u);
}

// A field that straddles two blocks is assembled across the refill, and the
// blocks are read at 0 and 4096, 4096 bytes asked each time.
TEST(BitReader, FieldStraddlesABlockBoundary) {
  BitWriter w;
  for (int i = 0; i < 4095; ++i) w.byte(0);
  w.bits(0xF, 4).bits(0xABCD, 16).bits(0x5, 4);
  Stream s(w.finish());
  for (int i = 0; i < 4095; ++i) ASSERT_EQ(get_bits(s.state, 8), 0);
  EXPECT_EQ(get_bits(s.state, 4), 0xF);
  EXPECT_EQ(get_bits(s.state, 16), 0xABCD);
  EXPECT_EQ(get_bits(s.state, 4), 0x5);
  EXPECT_EQ(s.reader.calls, (std::vector<IoCall>{{0, 4096}, {4096, 4096}}));
  EXPECT_EQ(consumed_bits(s.state), 4098 * 8);
}

TEST(BitReader, AlignToByte) {
  Stream s({0xFF, 0x5A, 0x01});
  get_bits(s.state, 3);
  const auto left = s.state.bits_left;
  align_to_byte(s.state);
  EXPECT_EQ(s.state.bit_position, 8);
  EXPECT_EQ(s.state.bits_left, left - 5);
  align_to_byte(s.state);  // on a boundary: nothing moves
  EXPECT_EQ(s.state.bit_position, 8);
  EXPECT_EQ(get_bits(s.state, 8), 0x5A);
}

// With the buffer used up, aligning skips nothing and reads nothing; the next
// bit comes from the next block.
TEST(BitReader, AlignToByteAtTheEndOfABlock) {
  Bytes data(4097, 0);
  data[4096] = 0x01;
  Stream s(data);
  for (int i = 0; i < 4096; ++i) get_bits(s.state, 8);
  ASSERT_EQ(s.state.bits_left, 0);
  align_to_byte(s.state);
  EXPECT_EQ(s.reader.calls.size(), 1u);
  EXPECT_EQ(get_bit(s.state), 1u);
  EXPECT_EQ(s.reader.calls.size(), 2u);
}

TEST(BitReader, EndsOfTheStream) {
  // A short last block, used up: no further read is tried.
  Stream short_block(Bytes(5000, 0));
  EXPECT_EQ(short_block.failure(5000 * 8 + 1), MSG_READ_PAST_END);
  EXPECT_EQ(short_block.reader.calls.size(), 2u);
  // A file that ends exactly on a block boundary: the next read returns 0.
  Stream whole_blocks(Bytes(8192, 0));
  EXPECT_EQ(whole_blocks.failure(8192 * 8 + 1), MSG_READ_ERROR);
  EXPECT_EQ(whole_blocks.reader.calls.back(), (IoCall{8192, 4096}));
  // A failing read.
  Stream failing(Bytes(8192, 0), {.call = 1});
  EXPECT_EQ(failing.failure(4096 * 8 + 1), MSG_READ_ERROR);
  // Exactly all bits can be read.
  Stream exact(Bytes(5000, 0));
  EXPECT_EQ(exact.failure(5000 * 8), "no failure");
}

// Started at a bit, the reader goes on as the one that took every bit before
// it: the same bits, the same count of bits taken, and the same reads from
// the block that holds the bit on.
TEST(BitReader, StartAtABit) {
  const Bytes data = pattern(10000);
  constexpr std::int64_t END = 10000 * 8;
  for (const std::int64_t bit : {std::int64_t{0}, std::int64_t{3}, std::int64_t{4095 * 8 + 5}, std::int64_t{4096 * 8},
                                 std::int64_t{4096 * 8 + 1}, std::int64_t{8192 * 8 - 1}, END - 9}) {
    SCOPED_TRACE(bit);
    Stream sequential(data);
    for (std::int64_t i = 0; i < bit; ++i) get_bit(sequential.state);
    Stream started(data);
    start_at_bit(started.state, bit);
    EXPECT_EQ(consumed_bits(started.state), bit);
    for (std::int64_t i = bit; i < std::min(bit + 5000, END); ++i) {
      ASSERT_EQ(get_bit(started.state), get_bit(sequential.state)) << i;
    }
    EXPECT_EQ(consumed_bits(started.state), consumed_bits(sequential.state));
    ASSERT_LE(started.reader.calls.size(), sequential.reader.calls.size());
    const std::vector<IoCall> from_its_block(sequential.reader.calls.end() - std::ssize(started.reader.calls),
                                             sequential.reader.calls.end());
    EXPECT_EQ(started.reader.calls, from_its_block);
  }

  // At the ends: just after the last bit the next one is wanted in vain, as
  // it is by the reader that got there; past a short last block there is no
  // such bit.
  const auto start_failure = [](Stream& s, std::int64_t bit) -> std::string {
    try {
      start_at_bit(s.state, bit);
    } catch (const UnpackError& e) {
      return e.what();
    }
    return s.failure(1);
  };
  Stream short_end(Bytes(5000, 0));
  EXPECT_EQ(start_failure(short_end, 5000 * 8), MSG_READ_PAST_END);
  Stream past(Bytes(5000, 0));
  EXPECT_EQ(start_failure(past, 5000 * 8 + 1), MSG_READ_PAST_END);
  EXPECT_EQ(past.reader.calls, (std::vector<IoCall>{{4096, 4096}}));
  Stream whole_blocks(Bytes(8192, 0));
  EXPECT_EQ(start_failure(whole_blocks, 8192 * 8), MSG_READ_ERROR);
}

TEST(BitReader, ResetStateRestartsAtOffsetZero) {
  Stream s({0x12, 0x34});
  get_bits(s.state, 12);
  s.state.output_position = 5;
  s.state.window[3] = 9;
  reset_state(s.state);
  EXPECT_EQ(s.state.output_position, 0);
  EXPECT_EQ(s.state.window[3], 0);
  EXPECT_EQ(get_bits(s.state, 8), 0x12);
  EXPECT_EQ(s.reader.calls.back(), (IoCall{0, 4096}));
}

}  // namespace
}  // namespace vesk::test
