/*
 * Checks the path functions on strings alone: the cases compare text, and no folder they name is
 * created. A path goes with a working folder into make_absolute, an absolute path into normalize,
 * and a folder with a name into join.
 */
#include <gtest/gtest.h>

#include "posix_paths.hpp"

namespace vesk::posix {
namespace {

TEST(PosixPaths, MakeAbsolute) {
  struct Case {
    const char* path;
    const char* cwd;
    const char* absolute;
  };
  // In /home/u, "a/../.." first drops a and then u, leaving /home. At the root ".." has nothing to
  // drop, so "../../../../x" ends at /x.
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
  // 2490 bytes in all: 10 * 11 + 90 * 12 + 100 * 13.
  for (int i = 0; i < 200; ++i) deep += "/component" + std::to_string(i);
  EXPECT_EQ(normalize(deep + "/./"), deep);
  EXPECT_EQ(make_absolute("tail", deep), deep + "/tail");
}

TEST(PosixPaths, Join) {
  EXPECT_EQ(join("/", "AB.TXT"), "/AB.TXT");
  EXPECT_EQ(join("/tmp/out", "AB.TXT"), "/tmp/out/AB.TXT");
  // An empty name still gets its separator; the root already ends in one.
  EXPECT_EQ(join("/tmp/out", ""), "/tmp/out/");
  EXPECT_EQ(join("/", ""), "/");
}

}  // namespace
}  // namespace vesk::posix
