#include <gtest/gtest.h>

#include "bit_reader.hpp"
#include "bit_writer.hpp"
#include "memory_io.hpp"

namespace vesk {
namespace {

struct Stream {
  explicit Stream(std::vector<std::uint8_t> bytes) : data(std::move(bytes)), reader(data) {
    state.source = &reader;
    reset_state(state);
  }
  std::vector<std::uint8_t> data;
  MemoryReader reader;
  UnpackState state;
};

TEST(BitReader, FieldsAreLeastSignificantBitFirst) {
  Stream s({0xB6, 0x34, 0x12});
  EXPECT_EQ(get_bits(s.state, 5), 0x16);
  EXPECT_EQ(get_bits(s.state, 3), 5);
  EXPECT_EQ(get_bits(s.state, 16), 0x1234);
}

TEST(BitReader, ExampleFileMatchesWriter) {
  auto bytes = test::BitWriter().header("AB.TXT", 8).finish();
  ASSERT_EQ(bytes.size(), 31u);
  EXPECT_EQ(bytes[27], 8);
}

}  // namespace
}  // namespace vesk
