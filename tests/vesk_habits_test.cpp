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

class Habits : public ProgramsInAFolder {
 protected:
  // The stored name in a packed file's header, as the decoder reads it.
  std::string stored_name_of(const fs::path& packed) {
    const Bytes bytes = read_file(dir.path() / packed);
    HeaderBytes header{};
    EXPECT_GE(bytes.size(), header.size()) << packed;
    std::copy_n(bytes.begin(), std::min(bytes.size(), header.size()), header.begin());
    return stored_name(header);
  }
};

TEST_F(Habits, ShortCommandsAndTheirClusters) {
  const Bytes data = sample_data(3000, 4);
  write_file(dir / "data.txt", data);
  ASSERT_EQ(vesk({"pack", "data.txt", "-n", "RESTORED.TXT"}).status, 0);
  fs::create_directories(dir / "tree/sub");
  fs::copy_file(dir / "data.txt.pak", dir / "tree/sub/X");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // its first bytes when head is set
    std::string err;
    bool restored = false;  // RESTORED.TXT now holds data
    bool head = false;
  };
  const std::string listed = "Unpacked  Packed";
  const Case cases[] = {
      // gzip -dc: the restored bytes to standard output, and its clusters.
      {{"-dc", "data.txt.pak"}, 0, text(data), ""},
      {{"-dcf", "data.txt.pak"}, 0, text(data), ""},
      {{"-dkc", "data.txt.pak"}, 0, text(data), ""},
      {{"-d", "-c", "data.txt.pak"}, 0, text(data), ""},
      {{"-dq", "data.txt.pak"}, 0, "", "", true},
      {{"-dv", "data.txt.pak"}, 0, "data.txt.pak -> RESTORED.TXT\nrestored 1 file", "", true, true},
      {{"-dqj1", "data.txt.pak"}, 0, "", "", true},
      // -k is what vesk always does; unpack and pack take it.
      {{"unpack", "-k", "-q", "data.txt.pak"}, 0, "", "", true},
      {{"x", "--keep", "-q", "data.txt.pak"}, 0, "", "", true},
      {{"-t", "data.txt.pak"}, 0, "data.txt.pak: OK, 0 bytes after the last token\n", ""},
      {{"-l", "data.txt.pak"}, 0, listed, "", false, true},
      {{"-lr", "tree"}, 0, listed, "", false, true},
      {{"help", "-t"}, 0, "Usage: vesk test", "", false, true},
      {{"-l", "--help"}, 0, "Usage: vesk list", "", false, true},
      // The letters are the command's own: refused as its options are.
      {{"-dz", "data.txt.pak"}, 2, "", "vesk unpack: unknown option '-z'\nTry 'vesk unpack --help'.\n"},
      {{"-tc", "data.txt.pak"}, 2, "", "vesk test: unknown option '-c'\nTry 'vesk test --help'.\n"},
      {{"-k", "data.txt.pak"}, 2, "", "vesk: unknown option '-k'\nTry 'vesk --help'.\n"},
      {{"-xv", "data.txt.pak"}, 2, "", "vesk: unknown option '-xv'\nTry 'vesk --help'.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    fs::remove(dir / "RESTORED.TXT");
    const Outcome r = vesk(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(c.head ? r.out.substr(0, c.out.size()) : r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(fs::exists(dir / "RESTORED.TXT"), c.restored);
    if (c.restored) {
      EXPECT_EQ(read_file(dir / "RESTORED.TXT"), data);
    }
    EXPECT_TRUE(fs::exists(dir / "data.txt.pak"));
  }
  // pack's -k keeps FILE, as it always does.
  const Outcome r = vesk({"pack", "-k", "--keep", "-f", "data.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "data.txt"), data);
}

TEST_F(Habits, PackEachFileIntoItsOwn) {
  const Bytes one = sample_data(5000, 1);
  const Bytes three = sample_data(7, 3);
  write_file(dir / "ONE.TXT", one);
  write_file(dir / "THREE.TXT", three);
  fs::create_directory(dir / "TWO");
  // The folder fails; the files on either side of it are still packed.
  const Outcome r = vesk({"pack", "ONE.TXT", "TWO", "THREE.TXT", "missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vesk pack: TWO is a folder\nvesk pack: missing: No such file or directory\n");
  EXPECT_FALSE(fs::exists(dir / "TWO.pak"));
  EXPECT_FALSE(fs::exists(dir / "missing.pak"));
  fs::create_directory(dir / "out");
  const Outcome restored = vesk({"unpack", "-q", "-d", "out", "ONE.TXT.pak", "THREE.TXT.pak"});
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(read_file(dir / "out/ONE.TXT"), one);
  EXPECT_EQ(read_file(dir / "out/THREE.TXT"), three);
  // All packed: status 0, nothing said.
  const Outcome again = vesk({"pack", "-f", "-1", "ONE.TXT", "THREE.TXT"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out + again.err, "");
}

TEST_F(Habits, LongAndForeignNamesAreStoredAsDosNames) {
  struct Case {
    std::string file;  // UTF-8
    std::vector<std::string> options;
    std::string stored;    // the header's bytes
    std::string restored;  // the name vesk unpack gives it
    bool shown;            // "stored as STORED" is said
  };
  std::vector<Case> cases = {
      {"longfilename.txt", {}, "LONGFI~1.TXT", "LONGFI~1.TXT", true},
      {"my letter.v2.doc", {}, "MYLETT~1.DOC", "MYLETT~1.DOC", true},
      {".bash_history", {}, "BASH_H~1", "BASH_H~1", true},
      // Code page 437 has these characters: their bytes fit, and read the same.
      {"caf\u00e9.txt", {}, "caf\x82.txt", "caf\u00e9.txt", false},
      {"\u03a9mega.txt", {}, "\xeamega.txt", "\u03a9mega.txt", false},
      // It has them, but not in 12 bytes; it lacks these.
      {"r\u00e9sum\u00e9-final.doc", {}, "R_SUM_~1.DOC", "R_SUM_~1.DOC", true},
      {"\u65e5\u672c.txt", {}, "__~1.TXT", "__~1.TXT", true},
      // A name that fits stays as it is, case and all.
      {"short.txt", {}, "short.txt", "short.txt", false},
      // --name wins, silently.
      {"averylongname.txt", {"--name", "LONG.TXT"}, "LONG.TXT", "LONG.TXT", false},
  };
#ifndef _WIN32
  // Characters no DOS name holds (nor a Windows name).
  cases.push_back({"a:b\\c", {}, "A_B_C~1", "A_B_C~1", true});
#endif
  const Bytes data = sample_data(2000, 7);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.file);
    std::string sub = "c";  // (operator+ here upsets g++ 12's -Wrestrict)
    sub += std::to_string(i);
    fs::create_directories(dir.path() / sub / "vesk");
    fs::create_directories(dir.path() / sub / "veskador");
    write_file(dir.path() / sub / utf8_path(c.file), data);
    std::vector<std::string> args = {"pack", sub + "/" + c.file};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome r = vesk(args);
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.shown) {
      // FILE is named as every message names it; the made name is ASCII.
      EXPECT_TRUE(r.err.starts_with("vesk pack: " + sub)) << r.err;
      EXPECT_TRUE(r.err.ends_with(": stored as " + c.stored + "\n")) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
    const std::string packed = sub + "/" + c.file + ".pak";
    EXPECT_EQ(stored_name_of(utf8_path(packed)), c.stored);
    const Outcome unpacked = vesk({"unpack", "-q", "-d", sub + "/vesk", packed});
    EXPECT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_EQ(entry_names(dir.path() / sub / "vesk"), std::vector<std::string>{c.restored});
    EXPECT_EQ(read_file(dir.path() / sub / "vesk" / utf8_path(c.restored)), data);
    const Outcome original = veskador({packed, sub + "/veskador"});
    EXPECT_EQ(original.status, 0) << original.out;
#ifndef _WIN32
    // veskador names the file with the stored bytes as they are.
    EXPECT_EQ(read_file(dir.path() / sub / "veskador" / c.stored), data);
#endif
  }
}

TEST_F(Habits, NamesMadeInOneRunStayApart) {
  // Made names number on past each other and past names stored as they
  // are, whatever their case, so that restoring them together loses none.
  const char* const files[] = {"longfilename-a.txt", "LONGFI~2.TXT", "longfilename-b.txt", "longfi~3.txt",
                               "longfilename-c.txt"};
  const char* const stored[] = {"LONGFI~1.TXT", "LONGFI~2.TXT", "LONGFI~4.TXT", "longfi~3.txt", "LONGFI~5.TXT"};
  std::vector<std::string> args = {"pack"};
  for (const char* file : files) {
    write_file(dir / file, bytes(file));
    args.emplace_back(file);
  }
  const Outcome r = vesk(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "vesk pack: longfilename-a.txt: stored as LONGFI~1.TXT\n"
            "vesk pack: longfilename-b.txt: stored as LONGFI~4.TXT\n"
            "vesk pack: longfilename-c.txt: stored as LONGFI~5.TXT\n");
  fs::create_directory(dir / "out");
  std::vector<std::string> unpack = {"unpack", "-q", "-d", "out"};
  for (std::size_t i = 0; i < std::size(files); ++i) {
    EXPECT_EQ(stored_name_of(std::string(files[i]) + ".pak"), stored[i]) << files[i];
    unpack.push_back(std::string(files[i]) + ".pak");
  }
  const Outcome restored = vesk(unpack);
  EXPECT_EQ(restored.status, 0) << restored.err;
  for (std::size_t i = 0; i < std::size(files); ++i) {
    EXPECT_EQ(text(read_file(dir / ("out/" + std::string(stored[i])))), files[i]);
  }
  // Separate runs know nothing of each other: each makes ~1.
  const Outcome alone = vesk({"pack", "-f", "longfilename-c.txt"});
  EXPECT_EQ(alone.err, "vesk pack: longfilename-c.txt: stored as LONGFI~1.TXT\n");
}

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
      {{"-l", "tree/"}, "vesk list: tree/ is a folder; use -r\n"},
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

#ifndef _WIN32
// A folder its user may not read cannot even be opened; it is still called
// a folder, not the system's "Permission denied".
TEST_F(Habits, AFolderThatCannotBeOpened) {
  fs::create_directories(dir / "closed");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir / "closed").c_str(), 0), 0);
  const ProcessSetup as_user = unprivileged();
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"test", "closed"}, "vesk test: closed is a folder; use -r\n"},
      {{"cat", "closed"}, "vesk cat: closed is a folder\n"},
  };
  for (const auto& [args, err] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Outcome r = vesk(args, as_user);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err);
  }
}
#endif

}  // namespace
}  // namespace vesk::test
