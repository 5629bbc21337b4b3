// What pack() refuses, and how it reports input and output failures.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "faulty_io.hpp"
#include "memory_io.hpp"
#include "packer.hpp"

namespace vesk {
namespace {

// Calls pack() with arguments it must refuse, and with readers and writers that fail, and expects
// a PackError each time. pack_error() packs sixteen bytes held in memory under a claimed size,
// name and level, and returns the error's text, or an empty string if pack() succeeds. The refusal
// tests on sizes, names and levels therefore compare strings. At each refusal the output must
// still be empty.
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
  // The low 32 bits of this size are 16, the true length of the data, so a check made after
  // narrowing to 32 bits would let it through.
  EXPECT_FALSE(pack_error((std::int64_t{1} << 32) + 16, "A.BIN").empty());
  EXPECT_FALSE(pack_error(-1, "A.BIN").empty());
}

TEST(PackRefuses, StoredNamesTheUnpackerCannotUse) {
  const struct {
    std::string name;
    bool refused;
  } table[] = {
      {"ABCDEFGH.TXT", false},
      {"a", false},
      {"ABCDEFGHI.TXT", true},
      {"", true},
      {"A\\B", true},
      {"A/B", true},
      {"C:X", true},
      {std::string("A\0B", 3), true},
      {"A\x1B[2J", true},
      {"A\x7F", true},
      {"\xE9T\xE9.TXT", false},
  };
  for (const auto& row : table) {
    // The size matches the data and the level is valid, so only the name can cause a refusal.
    EXPECT_EQ(!pack_error(16, row.name).empty(), row.refused) << row.name;
  }
  // The name has 13 characters; the message must give the limit of 12, which "ABCDEFGH.TXT" above
  // just meets.
  EXPECT_NE(pack_error(16, "ABCDEFGHI.TXT").find("12"), std::string::npos);
}

TEST(PackRefuses, LevelsOutsideOneToNine) {
  for (const int level : {0, 10, -1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
    EXPECT_EQ(pack_error(16, "A", level), "the level must be 1 to 9") << level;
  }
  // An empty string means that pack() returned without throwing.
  for (int level = 1; level <= 9; ++level) EXPECT_EQ(pack_error(16, "A", level), "") << level;
}

TEST(PackRefuses, MoreThreadsThanItRuns) {
  const std::vector<std::uint8_t> data(16, 'a');
  for (const int threads : {MAX_THREAD_COUNT + 1, 100000000, std::numeric_limits<int>::max()}) {
    MemoryReader input(data);
    MemoryWriter out;
    PackOptions options{6, "A"};
    options.threads = threads;
    try {
      pack(input, 16, out, options);
      ADD_FAILURE() << threads << " threads taken";
    } catch (const PackError& e) {
      EXPECT_EQ(e.what(), "the thread count is " + std::to_string(threads) + "; it is at most 1024");
    }
    EXPECT_TRUE(out.bytes.empty());
  }
  MemoryReader input(data);
  MemoryWriter out;
  PackOptions options{6, "A"};
  // The limit itself is accepted, even with far more threads than the sixteen bytes of input.
  options.threads = MAX_THREAD_COUNT;
  EXPECT_GT(pack(input, 16, out, options).packed_size, 0);
}

TEST(PackFailures, WriteAndReadErrorsBecomePackErrors) {
  struct Case {
    const char* what;
    test::Fault read;
    test::Fault write;
  };
  const Case cases[] = {
      {"the first write fails", {}, {.offset = 0, .kind = test::FaultKind::error}},
      {"a write comes back short", {}, {.offset = 10, .kind = test::FaultKind::short_count}},
      {"a read fails", {.offset = 500, .kind = test::FaultKind::error}, {}},
      {"the input ends early", {.offset = 500, .kind = test::FaultKind::empty}, {}},
  };
  // The read faults at offset 500 fall in the middle of these 1000 bytes.
  const std::vector<std::uint8_t> data(1000, 'x');
  for (const Case& c : cases) {
    test::FaultyReader input(data, c.read);
    test::FaultyWriter out(c.write);
    EXPECT_THROW(pack(input, 1000, out, {6, "A"}), PackError) << c.what;
  }
  MemoryReader input(data);
  MemoryWriter out;
  EXPECT_THROW(pack(input, 2000, out, {6, "A"}), PackError);  // the input is shorter than its size
}

}  // namespace
}  // namespace vesk
