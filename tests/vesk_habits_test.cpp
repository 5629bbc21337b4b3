// What users of gzip, unzip and 7z type, met by the built vesk on real files:
// the short commands and their clusters, several FILEs to pack, long and
// non-ASCII file names packed under names a packed file holds, and folders
// given without -r.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "header.hpp"
#include "vesk_helpers.hpp"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

class Habits : public testing::Test {
 protected:
  Outcome vesk(std::vector<std::string> args, ProcessSetup setup = {}) {
    return run_vesk_in(dir, std::move(args), std::move(setup));
  }
  Outcome veskador(std::vector<std::string> args) { return run_in(dir, VESKADOR_PROGRAM, std::move(args)); }
  // The stored name in a packed file's header, as the decoder reads it.
  std::string stored_name_of(const fs::path& packed) {
    const Bytes bytes = read_file(dir.path() / packed);
    HeaderBytes header{};
    EXPECT_GE(bytes.size(), header.size()) << packed;
    std::copy_n(bytes.begin(), std::min(bytes.size(), header.size()), header.begin());
    return stored_name(header);
  }
  TempDir dir;
};

TEST_F(Habits, AFolderWithoutRecursive) {
  fs::create_directories(dir / "tree/sub");
  write_file(dir / "tree/sub/A.PAK", example("AB.PAK"));
  struct Case {
    std::vector<std::string> args;
    std::string err;  // its first line
  };
  const Case cases[] = {
      {{"unpack", "tree"}, "vesk unpack: tree is a folder; use -r\n"},
      {{"-d", "tree"}, "vesk unpack: tree is a folder; use -r\n"},
      {{"unpack", "-c", "tree"}, "vesk unpack: tree is a folder; use -r\n"},
      {{"test", "tree"}, "vesk test: tree is a folder; use -r\n"},
      {{"info", "tree"}, "vesk info: tree is a folder; use -r\n"},
      {{"list", "tree"}, "vesk list: tree is a folder; use -r\n"},
      {{"cat", "tree"}, "vesk cat: tree is a folder\n"},
      {{"pack", "-o", "x.pak", "tree"}, "vesk pack: tree is a folder\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome r = vesk(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err);
  }
  EXPECT_FALSE(fs::exists(dir / "x.pak"));
  EXPECT_FALSE(fs::exists(dir / "AB.TXT"));
}

}  // namespace
}  // namespace vesk::test
