#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "checks.hpp"
#include "temp_files.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;

using Check = std::string (*)(std::span<const std::uint8_t>);

struct Harness {
  const char* name;
  Check check;
};

// The harnesses by the name of their corpus folder.
constexpr Harness HARNESSES[] = {
    {"decode", fuzzing::check_decode}, {"round_trip", fuzzing::check_round_trip}, {"tool", fuzzing::check_tool_paths},
    {"host", fuzzing::check_host_run}, {"sizes", fuzzing::check_sizes},           {"scan", fuzzing::check_scan},
};

std::vector<std::pair<fs::path, test::Bytes>> inputs_in(const fs::path& folder) {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().filename() != "README.md") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::pair<fs::path, test::Bytes>> out;
  for (const auto& path : paths) out.emplace_back(path, test::read_file(path));
  return out;
}

// Inputs that once broke a harness stay here for good; each goes through
// every check, since any byte string is a valid input to each of them.
TEST(FuzzRegressions, EverySavedInputPassesEveryCheck) {
  const fs::path folder = VESK_FUZZ_DIR "/regressions";
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  for (const auto& [path, data] : inputs_in(folder)) {
    SCOPED_TRACE(path.filename().string());
    for (const Harness& h : HARNESSES) EXPECT_EQ(h.check(data), "") << h.name;
  }
}

// The minimised corpus of the long campaigns, each input through its own
// harness's check: the ground the fuzzers covered, kept covered.
TEST(FuzzCorpus, EveryInputPassesItsHarnesssCheck) {
  for (const Harness& h : HARNESSES) {
    const fs::path folder = fs::path(VESK_FUZZ_DIR "/corpus") / h.name;
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    const auto inputs = inputs_in(folder);
    EXPECT_FALSE(inputs.empty()) << folder;
    for (const auto& [path, data] : inputs) EXPECT_EQ(h.check(data), "") << h.name << "/" << path.filename().string();
  }
}

}  // namespace
}  // namespace vesk
