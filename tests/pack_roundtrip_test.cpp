#include <gtest/gtest.h>

#include <random>

#include "decode.hpp"
#include "memory_io.hpp"
#include "packer.hpp"

namespace vesk {
namespace {

std::vector<std::uint8_t> restore(const std::vector<std::uint8_t>& packed) {
  MemoryReader reader(packed);
  MemoryWriter writer;
  const DecodeResult result = decode_packed(reader, writer);
  EXPECT_TRUE(result.head.version.expected());
  return writer.bytes;
}

TEST(PackRoundTrip, RandomSizes) {
  std::mt19937 rng(1);
  for (std::size_t size : {0u, 1u, 8191u, 8192u, 8193u, 16384u, 40000u}) {
    std::vector<std::uint8_t> data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng() % 7);
    MemoryReader input(data);
    MemoryWriter out;
    pack(input, static_cast<std::int64_t>(data.size()), out, {6, "X.BIN"});
    EXPECT_EQ(restore(out.bytes), data) << size;
  }
}

}  // namespace
}  // namespace vesk
