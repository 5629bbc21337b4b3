// What the packages carry beside the programs, checked against the project:
// debian/changelog's version is the one in CMakeLists.txt.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "temp_files.hpp"

namespace vesk::test {
namespace {

std::string text_of(const std::string& path) {
  const Bytes bytes = read_file(path);
  return {bytes.begin(), bytes.end()};
}

// The package version is the project's: the changelog's top entry says it,
// for the source package debian/control names.
TEST(DebianChangelog, TopEntryIsTheProjectVersion) {
  const std::string changelog = text_of(SOURCE_DIR "/debian/changelog");
  std::smatch top;
  ASSERT_TRUE(std::regex_search(changelog, top, std::regex(R"(^(\S+) \(([^)]+)\) [a-z-]+; urgency=[a-z]+\n)")))
      << changelog.substr(0, changelog.find('\n'));
  EXPECT_EQ(top[2].str(), PROJECT_VERSION);
  const std::string control = text_of(SOURCE_DIR "/debian/control");
  std::smatch source;
  ASSERT_TRUE(std::regex_search(control, source, std::regex(R"(^Source: (\S+)\n)")));
  EXPECT_EQ(top[1].str(), source[1].str());
  // The entry ends in its trailer line, as dpkg reads it.
  EXPECT_TRUE(std::regex_search(
      changelog, std::regex(R"(\n -- [^<\n]+ <[^>\n]+>  \w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d [+-]\d{4}\n)")));
}

}  // namespace
}  // namespace vesk::test
