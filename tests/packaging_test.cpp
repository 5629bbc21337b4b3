// What the packages carry beside the programs, checked against the project
// and with the system's own tools: debian/changelog's version is the one in
// CMakeLists.txt; the desktop's MIME type and file(1)'s magic name packed
// files by their header, beside the system's databases.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "process.hpp"
#include "temp_files.hpp"

namespace vesk::test {
namespace {

std::string text_of(const std::string& path) { return text(read_file(path)); }

const std::string MIME_XML = SOURCE_DIR "/data/vesk.mime.xml";
const std::string MAGIC = SOURCE_DIR "/data/vesk.magic";
// The system's database, as file(1) names it when it starts without -m.
const std::string SYSTEM_MAGIC = "/usr/share/misc/magic";

// The type data/vesk.mime.xml gives: file(1)'s magic must say the same.
std::string packed_type() {
  std::smatch type;
  const std::string xml = text_of(MIME_XML);
  EXPECT_TRUE(std::regex_search(xml, type, std::regex(R"re(<mime-type type="([^"]+)")re")));
  return type[1];
}

// A few files of each kind, made in dir: packed ones under any name, and
// others that a name or a near header could pass for packed.
struct Sample {
  const char* name;
  std::string content;
  bool packed;
};
std::vector<Sample> samples(const TempDir& dir) {
  const std::string packed = text(read_file(SOURCE_DIR "/examples/AB.PAK"));
  std::vector<Sample> made = {
      {"AB.PAK", packed, true},
      {"ab.pak", packed, true},
      {"NONAME", packed, true},                             // no name to go by
      {"GAME.PAK", "PACK" + std::string(60, '\0'), false},  // another format's .PAK
      {"NOTES.PAK", "plain words, nothing packed\n", false},
      {"NEAR.PAK", "Packed Files" + std::string(40, 'x'), false},  // the header's text but its last byte
  };
  for (const Sample& s : made) write_file(dir / s.name, bytes(s.content));
  return made;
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

// A file manager's view: shared-mime-info's database built from
// data/vesk.mime.xml into a folder of the test's own, searched before the
// system's, as GLib's file managers ask it.
TEST(MimeType, PackedFilesByTheirHeaderNotTheirName) {
  for (const char* tool : {"/usr/bin/update-mime-database", "/usr/bin/gio"}) {
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << "no " << tool << " (shared-mime-info, libglib2.0-bin)";
  }
  TempDir dir{"vesk-mime"};
  const std::filesystem::path packages = dir.path() / "share/mime/packages";
  std::filesystem::create_directories(packages);
  std::filesystem::copy_file(MIME_XML, packages / "vesk.xml");
  const Outcome update = run_process({"/usr/bin/update-mime-database", (dir.path() / "share/mime").string()});
  ASSERT_EQ(update.status, 0) << update.err;
  const ProcessSetup desktop = {
      .cwd = dir.path(),
      .environment = {"XDG_DATA_HOME=" + (dir.path() / "share").string(), "XDG_DATA_DIRS=/usr/share",
                      "HOME=" + dir.path().string(), "GIO_USE_VFS=local"}};
  const std::string type = packed_type();
  for (const Sample& s : samples(dir)) {
    const Outcome gio = run_process({"/usr/bin/gio", "info", "-a", "standard::content-type", s.name}, desktop);
    ASSERT_EQ(gio.status, 0) << gio.err;
    std::smatch given;
    ASSERT_TRUE(std::regex_search(gio.out, given, std::regex("standard::content-type: (\\S+)"))) << gio.out;
    if (s.packed) {
      EXPECT_EQ(given[1], type) << s.name;
    } else {
      EXPECT_NE(given[1], type) << s.name;
    }
  }
}

// file(1) given the fragment before the system's database names packed
// files as data/vesk.magic says, with the desktop's MIME type, and every
// other file still as the system's database does.
TEST(Magic, NamesPackedFilesBesideTheSystemDatabase) {
  TempDir dir{"vesk-magic"};
  const std::string both = MAGIC + ":" + SYSTEM_MAGIC;
  const std::vector<Sample> made = samples(dir);
  write_file(dir / "OLD.GZ", Bytes{0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const auto file = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/file", "-b", "-m"});
    const Outcome run = run_process(args, {.cwd = dir.path()});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  };
  for (const Sample& s : made) {
    SCOPED_TRACE(s.name);
    if (s.packed) {
      EXPECT_EQ(file({both, s.name}), "packed file, stored name \"AB.TXT\", version 1.10, 8 bytes unpacked\n");
      EXPECT_EQ(file({both, "--mime-type", s.name}), packed_type() + "\n");
    } else {
      EXPECT_EQ(file({both, s.name}).find("packed file"), std::string::npos);
    }
  }
  EXPECT_EQ(file({both, "OLD.GZ"}), file({SYSTEM_MAGIC, "OLD.GZ"}));
  EXPECT_TRUE(file({both, "OLD.GZ"}).starts_with("gzip compressed data")) << file({both, "OLD.GZ"});
}

}  // namespace
}  // namespace vesk::test
