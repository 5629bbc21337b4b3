/*
 * Checks path handling on strings under three sets of rules: the posix ones, those of the system
 * the tests run on, and the DOS and Windows ones. Working directories and a drive's current
 * directory are passed in as arguments, so the results do not depend on where the tests start.
 * Most tests walk a table of inputs with exact expected results, and print the input when one
 * fails. The posix and dos tables hold on every system, while the host tests choose their
 * expectations by whether a backslash separates.
 */
#include "paths.hpp"

#include <gtest/gtest.h>

#include <map>

namespace vesk::posix {
namespace {

TEST(PosixPaths, MakeAbsolute) {
  struct Case {
    const char* path;
    const char* cwd;
    const char* absolute;
  };
  // The working directory counts only for a path without a leading slash. Surplus ".." steps stop
  // at the root: from /home/u, "../../../../x" uses two steps to drop u and home, the other two do
  // nothing, and /x is left. Only "." and ".." are special, so "..a" and "..." stay as names, and
  // bytes that are not valid UTF-8 pass through unchanged.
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

TEST(PosixPaths, Absolute) {
  for (const char* path : {"/", "/x", "//x", "/../x"}) EXPECT_TRUE(is_absolute(path)) << path;
  // Drive letters, backslashes and "~" have no meaning here; without a leading slash they are just
  // the start of a relative name.
  for (const char* path : {"", "x", "./x", "../x", "C:\\x", "C:/x", "\\\\srv\\share", "~/x"}) {
    EXPECT_FALSE(is_absolute(path)) << path;
  }
}

TEST(PosixPaths, NoLengthLimit) {
  std::string deep;
  // Builds 2490 characters, enough to overrun a small fixed buffer.
  for (int i = 0; i < 200; ++i) deep += "/component" + std::to_string(i);
  EXPECT_EQ(normalize(deep + "/./"), deep);
  EXPECT_EQ(make_absolute("tail", deep), deep + "/tail");
}

}  // namespace
}  // namespace vesk::posix

namespace vesk::host {
namespace {

// The split points of the system the tests run on; '\' splits only on Windows.
TEST(HostPaths, SplitAndJoin) {
  // A constant expression, so is_separator must stay constexpr for this to compile.
  constexpr bool windows = is_separator('\\');
  struct Case {
    const char* path;
    const char* directory;
    const char* base;
  };
  // A trailing separator gives an empty base, not the last folder's name, and a path without a
  // separator lies in ".". The root keeps its slash, since an empty directory would mean something
  // else.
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
  const std::string separator = windows ? "\\" : "/";
  // A separator is added only when the directory is neither empty nor already ended by one. Off
  // Windows the backslash in "C:\" is an ordinary character, so a slash still follows it.
  EXPECT_EQ(join("", "n"), "n");
  EXPECT_EQ(join("/", "AB.TXT"), "/AB.TXT");
  EXPECT_EQ(join("/tmp/out", "AB.TXT"), "/tmp/out" + separator + "AB.TXT");
  EXPECT_EQ(join("/tmp/out", ""), "/tmp/out" + separator);
  EXPECT_EQ(join("/", ""), "/");
  EXPECT_EQ(join("C:\\", "AB.TXT"), windows ? "C:\\AB.TXT" : "C:\\/AB.TXT");
}

// Whether a path stands on its own or is taken from the working directory
// (or a drive's), by the rule of the system the tests run on.
TEST(HostPaths, AbsoluteAndDriveRelative) {
  constexpr bool windows = is_separator('\\');
  struct Case {
    const char* path;
    bool absolute;
    bool drive_relative;
  };
  // No row is both absolute and drive-relative. On Windows "/x" names no drive and "C:x" names no
  // root, so each still needs a current directory to complete it.
  for (const Case& c : {
           Case{"/x", !windows, windows},
           Case{"x/y", false, false},
           Case{"", false, false},
           Case{"C:\\x", windows, false},
           Case{"C:/x", windows, false},
           Case{"C:x", false, windows},
           Case{"\\x", false, windows},
           Case{"\\\\srv\\share\\x", windows, false},
       }) {
    EXPECT_EQ(is_absolute(c.path), c.absolute) << c.path;
    EXPECT_EQ(is_drive_relative(c.path), c.drive_relative) << c.path;
  }
}

}  // namespace
}  // namespace vesk::host

namespace vesk::dos {
namespace {

// Drive D has a current directory of its own; the others are unknown.
std::optional<std::string> drive_d(char drive) {
  // Matches the capital letter only, so "d:..\R" can become D:\WORK\R only if the letter is
  // upper-cased before this is asked.
  if (drive == 'D') return "D:\\WORK\\SUB";
  return std::nullopt;
}

TEST(DosPaths, MakeAbsolute) {
  struct Case {
    const char* path;
    const char* cwd;
    std::optional<std::string> absolute;
  };
  for (const Case& c : {
           Case{"DATA.PAK", "C:\\IN", "C:\\IN\\DATA.PAK"},
           Case{".", "C:\\IN", "C:\\IN"},
           Case{"", "C:\\IN", "C:\\IN"},
           Case{"..", "C:\\IN", "C:\\"},
           Case{"..\\..\\..", "C:\\IN", "C:\\"},
           Case{"a/b\\./c//d\\", "C:\\", "C:\\a\\b\\c\\d"},
           Case{"\\OUT", "C:\\IN", "C:\\OUT"},
           Case{"/OUT/", "C:\\IN", "C:\\OUT"},
           Case{"E:\\X\\..\\Y", "C:\\IN", "E:\\Y"},
           Case{"e:/x", "C:\\IN", "E:\\x"},
           Case{"E:", "C:\\IN", "E:\\"},
           Case{"E:\\", "C:\\IN", "E:\\"},
           // A drive's own current directory, the working one's, or its root.
           Case{"D:REL", "C:\\IN", "D:\\WORK\\SUB\\REL"},
           Case{"d:..\\R", "C:\\IN", "D:\\WORK\\R"},
           Case{"C:REL", "C:\\IN", "C:\\IN\\REL"},
           Case{"Q:REL", "C:\\IN", "Q:\\REL"},
           Case{"\\\\srv\\share\\a\\..\\..\\b", "C:\\IN", "\\\\srv\\share\\b"},
           Case{"//srv/share", "C:\\IN", "\\\\srv\\share\\"},
           Case{"\\OUT", "\\\\srv\\share\\in", "\\\\srv\\share\\OUT"},
           Case{"x", "\\\\srv\\share\\in", "\\\\srv\\share\\in\\x"},
           Case{"\\\\?\\C:\\LONG\\.\\X", "C:\\IN", "C:\\LONG\\X"},
           Case{"\\\\?\\UNC\\srv\\share\\x", "C:\\IN", "\\\\srv\\share\\x"},
           Case{"\\\\.\\COM1", "C:\\IN", "\\\\.\\COM1"},
           Case{"\\\\srv", "C:\\IN", std::nullopt},
           Case{"\\\\srv\\", "C:\\IN", std::nullopt},
           Case{"x", "not absolute", std::nullopt},
           Case{"caf\xc3\xa9.pak", "C:\\IN", "C:\\IN\\caf\xc3\xa9.pak"},
       }) {
    EXPECT_EQ(make_absolute(c.path, c.cwd, drive_d), c.absolute) << c.path << " in " << c.cwd;
  }
}

TEST(DosPaths, AbsoluteOrDriveRelative) {
  enum Form { absolute, drive_relative, relative };
  const std::pair<const char*, Form> cases[] = {
      {"C:\\x", absolute},
      {"c:/x", absolute},
      {"C:\\", absolute},
      {"\\\\srv\\share\\x", absolute},
      {"//srv/share", absolute},
      {"\\/srv", absolute},  // a share without its name: no working directory makes it whole
      {"\\\\?\\C:\\x", absolute},
      {"\\\\?\\UNC\\srv\\share", absolute},
      {"\\\\.\\COM1", absolute},
      {"\\x", drive_relative},
      {"/x", drive_relative},
      {"C:x", drive_relative},
      {"C:", drive_relative},
      {"z:..\\x", drive_relative},
      {"x", relative},
      {"", relative},
      {".\\x", relative},
      {"..\\x", relative},
      {"1:\\x", relative},  // no drive has a digit for its letter
      {"x:y:z", drive_relative},
  };
  // Both predicates run on every path, so a path answering to two forms fails; a relative one must
  // be refused by both.
  for (const auto& [path, form] : cases) {
    EXPECT_EQ(is_absolute(path), form == absolute) << path;
    EXPECT_EQ(is_drive_relative(path), form == drive_relative) << path;
  }
}

TEST(DosPaths, NoLengthLimitAndLongForm) {
  std::string deep = "C:";
  for (int i = 0; i < 100; ++i) deep += "\\component" + std::to_string(i);
  // Makes sure the path, 1192 characters here, is past the classic Windows limit of 260, or the
  // checks below would prove little.
  ASSERT_GT(deep.size(), 260u);
  EXPECT_EQ(make_absolute("tail", deep), deep + "\\tail");
  EXPECT_EQ(long_path(deep), "\\\\?\\" + deep);
  EXPECT_EQ(long_path("\\\\srv\\share\\x"), "\\\\?\\UNC\\srv\\share\\x");
  EXPECT_EQ(long_path("\\\\?\\C:\\x"), "\\\\?\\C:\\x");
  EXPECT_EQ(long_path("\\\\.\\NUL"), "\\\\.\\NUL");
  EXPECT_TRUE(is_drive_root("C:\\"));
  EXPECT_FALSE(is_drive_root("C:\\X"));
  EXPECT_FALSE(is_drive_root("\\\\srv\\share\\"));
}

TEST(DosPaths, NamesThatAreNotSafeToCreate) {
  // Device names are reserved in any case, with any extension and even with a space before the
  // dot. The bytes C2 B9, C2 B2 and C2 B3 are superscript one, two and three, which Windows also
  // takes as port digits. Trailing dots and spaces are refused because Windows strips them, so the
  // file would get another name.
  for (const char* name :
       {"CON",           "con",         "Prn",    "AUX",         "NUL",      "NUL.TXT", "nul.tar.gz",
        "NUL .TXT",      "COM0",        "COM1",   "com9",        "LPT1.DAT", "LPT9",    "COM\xc2\xb9",
        "LPT\xc2\xb2.X", "COM\xc2\xb3", "CONIN$", "conout$.log", "A.TXT.",   "A.TXT ",  "A ",
        "A<B",           "A>B",         "A\"B",   "A|B",         "A?B",      "A*B"}) {
    EXPECT_FALSE(is_safe_name(name)) << name;
  }
  // Near misses: COM10 has two digits, COM has none, and C2 B4 is an accent, not a digit. The
  // empty name, "." and ".." are accepted too, so a true result does not rule them out.
  for (const char* name : {"AB.TXT", "CONSOLE", "NULL.TXT", "COM10", "COM", "LPT", "XCON", "COM\xc2\xb4", "A.B.C",
                           "A B", ".HIDDEN", "caf\xc3\xa9.txt", ".", "..", ""}) {
    EXPECT_TRUE(is_safe_name(name)) << name;
  }
}

TEST(DosPaths, StoredNamesCodePage) {
  // The DOS code pages listed map to themselves; 1252, UTF-8 (65001), the multibyte 932 and zero
  // all fall back to 437.
  const std::map<unsigned, unsigned> cases = {{437, 437},  {850, 850},   {866, 866}, {852, 852},
                                              {1252, 437}, {65001, 437}, {932, 437}, {0, 437}};
  for (const auto& [oem, used] : cases) EXPECT_EQ(stored_name_code_page(oem), used) << oem;
}

}  // namespace
}  // namespace vesk::dos
