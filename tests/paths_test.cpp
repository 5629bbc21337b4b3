#include <gtest/gtest.h>

#include "paths.hpp"

namespace vesk::posix {
namespace {

TEST(PosixPaths, MakeAbsolute) {
  struct Case {
    const char* path;
    const char* cwd;
    const char* absolute;
  };
  for (const Case& c : {
           Case{"x.pak", "/home/u", "/home/u/x.pak"},
           Case{".", "/home/u", "/home/u"},
           Case{"", "/home/u", "/home/u"},
           Case{"./a/./b/", "/home/u", "/home/u/a/b"},
           Case{"a//b///c", "/", "/a/b/c"},
           Case{"../x", "/home/u", "/home/x"},
           Case{"../../../../x", "/home/u", "/x"},
           Case{"..", "/", "/"},
           Case{"a/../..", "/home/u", "/home"},
           Case{"..a/.b/...", "/w", "/w/..a/.b/..."},
           Case{"/abs/./p/../q/", "/ignored", "/abs/q"},
           Case{"//", "/ignored", "/"},
           Case{"/", "/ignored", "/"},
           Case{"/../..", "/ignored", "/"},
           Case{"Mixed/Case", "/Home", "/Home/Mixed/Case"},
           Case{"\xff\xfe/n", "/w", "/w/\xff\xfe/n"},
           Case{"x", "/home/u/", "/home/u/x"},
       }) {
    EXPECT_EQ(make_absolute(c.path, c.cwd), c.absolute) << c.path << " in " << c.cwd;
  }
}

TEST(PosixPaths, NoLengthLimit) {
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "/component" + std::to_string(i);
  EXPECT_EQ(normalize(deep + "/./"), deep);
  EXPECT_EQ(make_absolute("tail", deep), deep + "/tail");
}

TEST(PosixPaths, Join) {
  EXPECT_EQ(join("/", "AB.TXT"), "/AB.TXT");
  EXPECT_EQ(join("/tmp/out", "AB.TXT"), "/tmp/out/AB.TXT");
  EXPECT_EQ(join("/tmp/out", ""), "/tmp/out/");
  EXPECT_EQ(join("/", ""), "/");
}

}  // namespace
}  // namespace vesk::posix

namespace vesk::host {
namespace {

// The split points of the system the tests run on; '\' splits only on Windows.
TEST(HostPaths, SplitAndJoin) {
  constexpr bool windows = is_separator('\\');
  struct Case {
    const char* path;
    const char* directory;
    const char* base;
  };
  for (const Case& c : {
           Case{"a/b.txt", "a", "b.txt"},
           Case{"b.txt", ".", "b.txt"},
           Case{"/b.txt", "/", "b.txt"},
           Case{"dir/", "dir", ""},
           Case{"a/b/c", "a/b", "c"},
           Case{"", ".", ""},
           Case{"a\\b", windows ? "a" : ".", windows ? "b" : "a\\b"},
           Case{"C:\\x/y\\z", windows ? "C:\\x/y" : "C:\\x", windows ? "z" : "y\\z"},
       }) {
    EXPECT_EQ(directory_of(c.path), c.directory) << c.path;
    EXPECT_EQ(base_name(c.path), c.base) << c.path;
  }
  EXPECT_EQ(join("", "n"), "n");
  EXPECT_EQ(join("/", "n"), "/n");
  EXPECT_EQ(join("d", "n"), "d/n");
  EXPECT_EQ(join("d\\", "n"), windows ? "d\\n" : "d\\/n");
}

}  // namespace
}  // namespace vesk::host
