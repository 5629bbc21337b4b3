// The host's folder services on a real folder: a name that is taken when the
// target is created, by whatever kind of entry, is never written through.
#include "host_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "memory_host.hpp"
#include "paths.hpp"
#include "temp_files.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::read_file;
using test::TempDir;
using test::write_file;

// What may appear under the name between the removal and the create: another
// user's link planted in a shared folder, or an entry that was never removed.
TEST(HostDirectory, CreateNewLeavesATakenNameAlone) {
  struct Case {
    const char* what;
    void (*plant)(const fs::path& entry, const fs::path& other);
  };
  const Case cases[] = {
  // The C++ library of mingw-w64 makes no symbolic links.
#ifndef _WIN32
      {"symlink to a file", [](const fs::path& e, const fs::path& o) { fs::create_symlink(o, e); }},
      {"dangling symlink", [](const fs::path& e, const fs::path& o) { fs::create_symlink(o.string() + ".new", e); }},
#endif
      {"hard link", [](const fs::path& e, const fs::path& o) { fs::create_hard_link(o, e); }},
      {"file",
       [](const fs::path& e, const fs::path&) {
         write_file(e, {'o', 'l', 'd'});
       }},
      {"directory", [](const fs::path& e, const fs::path&) { fs::create_directory(e); }},
  };
  const auto host = make_host_files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directory(dir.path() / "out");
    const fs::path other = dir.path() / "other";
    const Bytes kept = {'k', 'e', 'e', 'p'};
    write_file(other, kept);
    const auto out = host->open_directory((dir.path() / "out").string());
    ASSERT_NE(out, nullptr);
    c.plant(dir.path() / "out/T.BIN", other);
    EXPECT_EQ(out->create_new("T.BIN"), nullptr);
    EXPECT_EQ(read_file(other), kept);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "other.new")));
  }
}

// Once the old entry is gone the name is free; a directory is never removed.
TEST(HostDirectory, RemoveThenCreate) {
  TempDir dir;
  const auto host = make_host_files();
  write_file(dir / "T.BIN", {'o', 'l', 'd'});
  fs::create_directory(dir / "SUB");
  const auto folder = host->open_directory(dir.path().string());
  ASSERT_NE(folder, nullptr);
  folder->remove_file("T.BIN");
  folder->remove_file("SUB");
  const auto file = folder->create_new("T.BIN");
  ASSERT_NE(file, nullptr);
  const std::uint8_t data[] = {'n', 'e', 'w'};
  EXPECT_EQ(file->write_at(0, data, sizeof data), 3);
  EXPECT_EQ(read_file(dir / "T.BIN"), Bytes(data, data + 3));
  EXPECT_TRUE(fs::is_directory(dir / "SUB"));
  EXPECT_EQ(host->open_directory(dir / "T.BIN"), nullptr);
}

// A file cut back to fewer bytes keeps those and no more, on this system's
// files as in the in-memory host the file tests use.
TEST(HostFiles, TruncateCutsAFileBack) {
  TempDir dir;
  MemoryHost memory("/");
  memory.add_folder("/w");
  const auto system = make_host_files();
  const std::uint8_t data[] = {'a', 'b', 'c', 'd', 'e', 'f'};
  for (HostFiles* host : {system.get(), static_cast<HostFiles*>(&memory)}) {
    const std::string folder_path = host == &memory ? "/w" : dir.path().string();
    SCOPED_TRACE(folder_path);
    const auto folder = host->open_directory(folder_path);
    ASSERT_NE(folder, nullptr);
    const auto file = folder->create_new("T.BIN");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->write_at(0, data, sizeof data), 6);
    EXPECT_TRUE(file->truncate(2));
    std::uint8_t back[8] = {};
    EXPECT_EQ(file->read_at(0, back, sizeof back), 2);
    EXPECT_EQ(Bytes(back, back + 2), Bytes(data, data + 2));
    EXPECT_TRUE(file->close());
  }
  EXPECT_EQ(read_file(dir / "T.BIN"), Bytes(data, data + 2));
  EXPECT_EQ(memory.resolve("/w/T.BIN")->content.bytes, Bytes(data, data + 2));
}

// What a stored name becomes on this host: on POSIX its bytes, on Windows
// the characters of its code page, with device names and the rest of what
// Windows reads in a name of its own refused.
TEST(HostFiles, StoredNamesOnThisHost) {
  constexpr bool windows = host::is_separator('\\');
  struct Case {
    const char* stored;
    unsigned code_page;
    std::optional<std::string> on_posix;
    std::optional<std::string> on_windows;
  };
  const Case cases[] = {
      {"AB.TXT", 437, "AB.TXT", "AB.TXT"},
      {"CAF\x90.TXT", 437, "CAF\x90.TXT", "CAF\u00C9.TXT"},
      {"\x9D", 437, "\x9D", "\u00A5"},
      {"\x9D", 850, "\x9D", "\u00D8"},
      {"\x9D", 866, "\x9D", "\u042D"},
      {"\xFF", 437, "\xFF", "\u00A0"},
      {"NUL", 437, "NUL", std::nullopt},
      {"aux.txt", 437, "aux.txt", std::nullopt},
      {"COM\xFD", 437, "COM\xFD", std::nullopt},      // superscript two
      {"LPT\xFB.X", 850, "LPT\xFB.X", std::nullopt},  // superscript one
      {"A.TXT.", 437, "A.TXT.", std::nullopt},
      {"A?", 437, "A?", std::nullopt},
      {"A/B", 437, std::nullopt, std::nullopt},
      {"A\x1B", 437, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " in " + std::to_string(c.code_page));
    EXPECT_EQ(make_host_files(c.code_page)->host_name(c.stored), windows ? c.on_windows : c.on_posix);
  }
}

#ifndef _WIN32
// The permissions of a new file follow the umask as it is at each call (a
// library's caller may change it between calls), and reading it leaves it
// as it was.
TEST(HostFiles, CreationPermissionsFollowTheUmask) {
  const mode_t before = ::umask(022);
  for (const mode_t mask : {022, 077, 0, 027}) {
    SCOPED_TRACE(mask);
    ::umask(mask);
    EXPECT_EQ(host::creation_permissions(), 0666U & ~static_cast<unsigned>(mask));
    EXPECT_EQ(::umask(mask), mask);
  }
  ::umask(before);
}
#endif

}  // namespace
}  // namespace vesk
