#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "checks.hpp"
#include "temp_files.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Inputs that once broke a harness stay here for good; each goes through all
// three checks, since any byte string is a valid input to each of them.
TEST(FuzzRegressions, EverySavedInputPassesEveryCheck) {
  const fs::path folder = VESK_REGRESSIONS_DIR;
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().filename() != "README.md") inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  for (const auto& path : inputs) {
    SCOPED_TRACE(path.filename().string());
    const test::Bytes data = test::read_file(path);
    EXPECT_EQ(fuzzing::check_decoders(data), "");
    EXPECT_EQ(fuzzing::check_program_run(data), "");
    EXPECT_EQ(fuzzing::check_round_trip(data), "");
    EXPECT_EQ(fuzzing::check_tool_paths(data), "");
  }
}

}  // namespace
}  // namespace vesk
