// The recursive walk on a real folder tree: packed files found by their
// magic, in a stable order, with their folders; everything else left out.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <tuple>

#include "packed_format.hpp"
#include "paths.hpp"
#include "temp_files.hpp"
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
  make("A.PAK", Bytes{'P', 'a', 'c', 'k', 'e'});  // a .PAK that is not packed
  make("DISK1/Z.PAK", magic_then(""));            // the magic alone: found, damaged or not
  make("DISK1/SUB/DEEP.PA_", magic_then("x"));
  make("DISK1/SHORT", Bytes(PACKED_MAGIC.begin(), PACKED_MAGIC.end() - 1));
  make("DISK2/EMPTY", {});
  std::filesystem::create_directories(dir / "EMPTYDIR");
#ifndef _WIN32
  // Links and FIFOs are left out: wine makes neither.
  std::filesystem::create_symlink(dir / "B.TXT", dir / "LINK.PAK");
  std::filesystem::create_directory_symlink(dir / "DISK1", dir / "DISK1/SUB/LOOP");
  ASSERT_EQ(::mkfifo((dir / "DISK2/FIFO").c_str(), 0600), 0);
#endif

  const std::string root = dir.path().string();
  // Files read side by side are found in the same order as one by one.
  for (const unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(jobs);
    const auto found = cli::find_packed_files(root, jobs);
    std::vector<std::tuple<std::string, std::string, std::int64_t>> seen;
    for (const auto& file : found) {
      EXPECT_FALSE(file.failure) << file.failure->what();
      seen.emplace_back(file.path, file.folder, file.size);
    }
    using host::join;
    const std::vector<std::tuple<std::string, std::string, std::int64_t>> expected = {
        {join(root, "B.TXT"), "", 20},
        {join(join(join(root, "DISK1"), "SUB"), "DEEP.PA_"), join("DISK1", "SUB"), 13},
        {join(join(root, "DISK1"), "Z.PAK"), "DISK1", 12}};
    EXPECT_EQ(seen, expected);
  }

  // A root given with its slash is not doubled; operands that are not
  // folders stay as given.
  const auto expanded = cli::expand_recursive({root + "/DISK1/", "-", root + "/A.PAK", root + "/MISSING"});
  std::vector<std::pair<std::string, std::string>> operands;
  for (const auto& file : expanded) operands.emplace_back(file.path, file.folder);
  const std::vector<std::pair<std::string, std::string>> expected_operands = {
      {host::join(root + "/DISK1/SUB", "DEEP.PA_"), "SUB"},
      {root + "/DISK1/Z.PAK", ""},
      {"-", ""},
      {root + "/A.PAK", ""},
      {root + "/MISSING", ""}};
  EXPECT_EQ(operands, expected_operands);
}

TEST(Walk, AMissingRootIsReportedNotThrown) {
  TempDir dir;
  const auto found = cli::find_packed_files(dir / "NONE");
  ASSERT_EQ(found.size(), 1u);
  ASSERT_TRUE(found[0].failure);
  EXPECT_EQ(std::string(found[0].failure->what()), dir / "NONE" + ": No such file or directory");
}

}  // namespace
}  // namespace vesk::test
