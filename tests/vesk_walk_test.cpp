// The recursive walk on a real folder tree: packed files found by their
// magic, in a stable order, with their folders; everything else left out;
// a found file opened again only while it is the file the walk saw.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <tuple>

#include "files.hpp"
#include "packed_format.hpp"
#include "paths.hpp"
#include "temp_files.hpp"
#include "vesk_helpers.hpp"
#include "walk.hpp"

namespace vesk::test {
namespace {

Bytes magic_then(std::string_view rest) {
  Bytes data(PACKED_MAGIC.size() + rest.size());
  std::copy(PACKED_MAGIC.begin(), PACKED_MAGIC.end(), data.begin());
  std::copy(rest.begin(), rest.end(), data.begin() + static_cast<std::ptrdiff_t>(PACKED_MAGIC.size()));
  return data;
}

TEST(Walk, FindsPackedFilesByMagicInOrder) {
  TempDir dir;
  const auto make = [&](const std::string& name, const Bytes& data) {
    std::filesystem::create_directories(std::filesystem::path(dir / name).parent_path());
    write_file(dir / name, data);
  };
  make("B.TXT", magic_then("anything"));          // packed whatever its name says
  make("A.PAK", Bytes{'P', 'a', 'c', 'k', 'e'});  // a .PAK that is not packed: failed, named
  make("DISK1/Z.PAK", magic_then(""));            // the magic alone: found, damaged or not
  make("DISK1/SUB/DEEP.PA_", magic_then("x"));
  make("DISK1/SHORT", Bytes(PACKED_MAGIC.begin(), PACKED_MAGIC.end() - 1));
  make("DISK1/empty.pak", {});
  make("DISK2/EMPTY", {});
  make("DISK2/NOTES.PAKX", bytes("text"));
  std::filesystem::create_directories(dir / "EMPTYDIR");
#ifndef _WIN32
  // Links and FIFOs are left out, and not counted: wine makes neither.
  std::filesystem::create_symlink(dir / "B.TXT", dir / "LINK.PAK");
  std::filesystem::create_symlink(dir / "A.PAK", dir / "LINK2.PAK");
  std::filesystem::create_directory_symlink(dir / "DISK1", dir / "DISK1/SUB/LOOP");
  ASSERT_EQ(::mkfifo((dir / "DISK2/FIFO.PAK").c_str(), 0600), 0);
#endif

  const std::string root = dir.path().string();
  using host::join;
  const std::string disk1 = join(root, "DISK1");
  const std::string disk2 = join(root, "DISK2");
  // path, folder, size, failure
  using Seen = std::tuple<std::string, std::string, std::int64_t, std::string>;
  const std::vector<Seen> expected = {
      {join(root, "A.PAK"), "", -1, join(root, "A.PAK") + ": not a packed file"},
      {join(root, "B.TXT"), "", 20, ""},
      {join(join(disk1, "SUB"), "DEEP.PA_"), join("DISK1", "SUB"), 13, ""},
      {join(disk1, "Z.PAK"), "DISK1", 12, ""},
      {join(disk1, "empty.pak"), "DISK1", -1, join(disk1, "empty.pak") + ": empty, not a packed file"}};
  const std::vector<std::string> others = {join(disk1, "SHORT"), join(disk2, "EMPTY"), join(disk2, "NOTES.PAKX")};
  // Files read side by side are found in the same order as one by one.
  for (const unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(jobs);
    const auto found = cli::find_packed_files(root, jobs);
    std::vector<Seen> seen;
    for (const auto& file : found.files) {
      seen.emplace_back(file.path, file.folder, file.size, file.failure ? file.failure->what() : "");
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(found.others, others);
  }

  // A root given with its slash is not doubled; operands that are not
  // folders stay as given.
  const auto expanded = cli::expand_recursive({root + "/DISK1/", "-", root + "/A.PAK", root + "/MISSING"});
  std::vector<std::pair<std::string, std::string>> operands;
  for (const auto& file : expanded.files) operands.emplace_back(file.path, file.folder);
  const std::vector<std::pair<std::string, std::string>> expected_operands = {
      {host::join(root + "/DISK1/SUB", "DEEP.PA_"), "SUB"},
      {root + "/DISK1/Z.PAK", ""},
      {root + "/DISK1/empty.pak", ""},
      {"-", ""},
      {root + "/A.PAK", ""},
      {root + "/MISSING", ""}};
  EXPECT_EQ(operands, expected_operands);
  EXPECT_EQ(expanded.others, std::vector<std::string>{root + "/DISK1/SHORT"});
}

// The name a folder's files are restored under beside other folders': never
// empty, ".", or "..".
TEST(Walk, OwnNameOfAFolder) {
  const auto working = host::current_directory();
  ASSERT_TRUE(working);
  const std::string here = host::base_name(*working);
  ASSERT_FALSE(here.empty());
  std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"DISK1", "DISK1"}, {"a/DISK1/", "DISK1"}, {"a/DISK1//.", "DISK1"}, {".", here},
      {"DISK1/..", here}, {"a/b/../c", "c"},     {"...", "..."},
  };
#ifdef _WIN32
  // A drive's root by its letter, a share's by its name.
  cases.insert(cases.end(), {{"C:\\", "C"}, {"c:/", "C"}, {"C:\\x\\..", "C"}, {"\\\\srv\\share\\", "share"}});
#else
  // A folder named ":" at the root looks like nothing but itself.
  cases.insert(cases.end(), {{"/", std::nullopt}, {"//", std::nullopt}, {"/..", std::nullopt}, {"/:", ":"}});
#endif
  for (const auto& [folder, name] : cases) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(cli::own_name(folder), name);
  }
}

TEST(Walk, AMissingRootIsReportedNotThrown) {
  TempDir dir;
  const auto found = cli::find_packed_files(dir / "NONE").files;
  ASSERT_EQ(found.size(), 1u);
  ASSERT_TRUE(found[0].failure);
  EXPECT_EQ(std::string(found[0].failure->what()), dir / "NONE" + ": No such file or directory");
}

// A found file is opened again only while its name leads to the file the
// walk saw; whatever took the name since is named in the failure.
TEST(Walk, AFoundFileIsOpenedOnlyWhileItsNameLeadsToIt) {
  struct Case {
    std::string change;
    std::string failure;  // empty: opened, and its new bytes read
  };
  std::vector<Case> cases = {
      {"none", ""},
      {"rewritten in place", ""},
      {"another file", "changed since the folder was read (now another file); not opened"},
      {"folder", "changed since the folder was read (now a folder); not opened"},
      {"removed", "No such file or directory"},
  };
#ifndef _WIN32
  // Wine makes no links, and Windows has no FIFOs.
  cases.insert(cases.end(), {
                                {"link", "changed since the folder was read (now a link); not opened"},
                                {"fifo", "changed since the folder was read (now a FIFO); not opened"},
                            });
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    TempDir dir;
    const std::string path = dir / "A.PAK";
    write_file(path, magic_then("first"));
    write_file(dir / "OTHER", magic_then("other"));
    const auto found = cli::find_packed_files(dir.path().string()).files;
    ASSERT_EQ(found.size(), 2u);
    ASSERT_TRUE(found[0].id);
    change_entry(path, c.change, magic_then("again"), dir / "OTHER");
    try {
      const auto source = cli::open_found_source(path, *found[0].id);
      EXPECT_EQ(c.failure, "");
      Bytes head(PACKED_MAGIC.size() + 5);
      ASSERT_EQ(source->read_at(0, head.data(), head.size()), static_cast<std::int64_t>(head.size()));
      EXPECT_EQ(head, magic_then(c.change == "none" ? "first" : "again"));
    } catch (const cli::Failure& failure) {
      EXPECT_EQ(std::string(failure.what()), path + ": " + c.failure);
    }
  }
}

}  // namespace
}  // namespace vesk::test
