// What pack() refuses, and how it reports input and output failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_io.hpp"
#include "packer.hpp"

namespace vesk {
namespace {

std::string pack_error(std::int64_t size, const std::string& name, int level = 6) {
  const std::vector<std::uint8_t> data(16, 'a');
  MemoryReader input(data);
  MemoryWriter out;
  try {
    pack(input, size, out, {level, name});
  } catch (const PackError& e) {
    EXPECT_TRUE(out.bytes.empty()) << "nothing is written before the checks";
    return e.what();
  }
  return "";
}

TEST(PackRefuses, SizesThatTheHeaderCannotHold) {
  EXPECT_NE(pack_error(std::int64_t{1} << 31, "A.BIN").find("2147483648"), std::string::npos);
  EXPECT_FALSE(pack_error((std::int64_t{1} << 32) + 16, "A.BIN").empty());
  EXPECT_FALSE(pack_error(-1, "A.BIN").empty());
}

TEST(PackRefuses, StoredNamesTheUnpackerCannotUse) {
  const struct {
    std::string name;
    bool refused;
  } table[] = {
      {"ABCDEFGH.TXT", false}, {"a", false},         {"ABCDEFGHI.TXT", true}, {"", true},
      {"A\\B", true},          {"A/B", true},        {"C:X", true},           {std::string("A\0B", 3), true},
      {"A\x1B[2J", true},       {"A\x7F", true},      {"\xE9T\xE9.TXT", false},
  };
  for (const auto& row : table) {
    EXPECT_EQ(!pack_error(16, row.name).empty(), row.refused) << row.name;
  }
  EXPECT_NE(pack_error(16, "ABCDEFGHI.TXT").find("12"), std::string::npos);
}

TEST(PackRefuses, LevelsOutsideOneToNine) {
  EXPECT_FALSE(pack_error(16, "A", 0).empty());
  EXPECT_FALSE(pack_error(16, "A", 10).empty());
}

class FailingWriter final : public Writer {
 public:
  std::int64_t write_at(std::int64_t, const std::uint8_t*, std::size_t count) override {
    return count > 4 ? static_cast<std::int64_t>(count) - 1 : -1;
  }
};

TEST(PackFailures, WriteAndReadErrorsBecomePackErrors) {
  const std::vector<std::uint8_t> data(1000, 'x');
  MemoryReader input(data);
  FailingWriter failing;
  EXPECT_THROW(pack(input, 1000, failing, {6, "A"}), PackError);
  MemoryWriter out;
  EXPECT_THROW(pack(input, 2000, out, {6, "A"}), PackError);  // the input ends early
}

}  // namespace
}  // namespace vesk
