// vesk scan and vesk unpack --scan as users meet them: the built programs
// on FAT12 floppy images made by the system's own tools, files deleted and
// fragmented on them by those tools.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "packed_streams.hpp"
#include "recovered_file.hpp"
#include "vesk_helpers.hpp"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
// A program of the system's, where Debian installs it.
std::optional<std::string> system_tool(const std::string& name) {
  for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    const std::string path = std::string(folder) + "/" + name;
    if (fs::exists(path)) return path;
  }
  return std::nullopt;
}

// A 1.44 MB FAT12 floppy image, floppy.img in the test's folder, written by
// mkfs.fat (dosfstools) and mtools as a DOS would: each file's clusters are
// the first free ones, so a file deleted leaves a hole the next one fills.
class Floppy : public ProgramsInAFolder {
 protected:
  void SetUp() override {
    mkfs_ = system_tool("mkfs.fat");
    mcopy_ = system_tool("mcopy");
    mdel_ = system_tool("mdel");
    if (!mkfs_ || !mcopy_ || !mdel_) GTEST_SKIP() << "needs mkfs.fat (dosfstools) and mcopy and mdel (mtools)";
    tool({*mkfs_, "-C", "floppy.img", "1440"});
  }
  // Packs data under name and copies the packed file onto the image as
  // NAME.PAK; returns the data.
  const Bytes& copy(const std::string& name, Bytes data) {
    const std::string pak = fs::path(name).stem().string() + ".PAK";
    write_file(dir / pak, packed_by_vesk(data, name));
    tool({*mcopy_, "-i", "floppy.img", pak, "::" + pak});
    fs::remove(dir / pak);
    return originals_[name] = std::move(data);
  }
  void remove(const std::string& name) {
    tool({*mdel_, "-i", "floppy.img", "::" + fs::path(name).stem().string() + ".PAK"});
  }
  const Bytes& original(const std::string& name) { return originals_.at(name); }

 private:
  void tool(std::vector<std::string> args) {
    const Outcome r =
        run_in(dir, args[0].c_str(), {args.begin() + 1, args.end()}, {.environment = {"MTOOLS_SKIP_CHECK=1"}});
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
  }
  std::optional<std::string> mkfs_, mcopy_, mdel_;
  std::map<std::string, Bytes> originals_;
};

// The finds' names and statuses in the order listed, from --json.
std::vector<std::string> names_and_statuses(const std::string& json) {
  std::vector<std::string> found;
  const std::regex find("\"name\": \"([^\"]*)\".*?\"status\": \"([a-z]*)\"");
  for (std::sregex_iterator i(json.begin(), json.end(), find), end; i != end; ++i)
    found.push_back((*i)[1].str() + " " + (*i)[2].str());
  return found;
}

TEST_F(Floppy, FindsTheFilesAndTheDeletedOnesAndRestoresThem) {
  copy("README.TXT", random_words(3000, 1));
  copy("GONE.TXT", random_words(9000, 2));
  copy("NOTES.TXT", random_words(20000, 3));
  copy("SMALL.TXT", random_words(100, 4));
  remove("GONE.TXT");  // its clusters free, not yet reused

  const Outcome listed = vesk({"scan", "floppy.img"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  EXPECT_NE(listed.out.find("4 found (0 damaged, 0 suspect), 0 candidates rejected\n"), std::string::npos)
      << listed.out;
  const Outcome json = vesk({"scan", "--json", "floppy.img"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(names_and_statuses(json.out),
            (std::vector<std::string>{"README.TXT whole", "GONE.TXT whole", "NOTES.TXT whole", "SMALL.TXT whole"}))
      << json.out;
  EXPECT_EQ(json.err, "vesk scan: 4 found (0 damaged, 0 suspect), 0 candidates rejected\n");

  const Outcome restored = vesk({"unpack", "--scan", "floppy.img", "-d", "out"});
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(restored.out, "restored 4 files, 32.1 kB\n");
  EXPECT_EQ(entry_names(dir.path() / "out"),
            (std::vector<std::string>{"GONE.TXT", "NOTES.TXT", "README.TXT", "SMALL.TXT"}));
  for (const char* name : {"README.TXT", "GONE.TXT", "NOTES.TXT", "SMALL.TXT"})
    EXPECT_EQ(read_file(dir / ("out/" + std::string(name))), original(name)) << name;

  // Again: the names are taken now, and the rules of vesk unpack hold.
  const Outcome again = vesk({"unpack", "--scan", "floppy.img", "-d", "out", "-n", "-v"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("floppy.img@"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find(": skipped, out/README.TXT exists\n"), std::string::npos) << again.out;
  const Outcome renamed = vesk({"unpack", "--scan", "floppy.img", "-d", "out", "--rename"});
  EXPECT_EQ(renamed.status, 0) << renamed.err;
  EXPECT_EQ(read_file(dir / "out/README~2.TXT"), original("README.TXT"));
}

// A file written into the hole a deleted one left, and on after the next
// file's clusters: it decodes through that file, which it does not restore,
// so it is damaged from there, and the file in the way is whole.
TEST_F(Floppy, AFragmentedFileIsDamagedFromItsFirstForeignCluster) {
  copy("FIRST.TXT", random_words(2000, 5));
  copy("HOLE.TXT", random_words(6000, 6));
  copy("MIDDLE.TXT", random_words(5000, 7));
  remove("HOLE.TXT");
  copy("BIG.TXT", random_words(60000, 8));  // fills the hole, then goes on after MIDDLE.PAK

  const Outcome json = vesk({"scan", "--json", "floppy.img"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(names_and_statuses(json.out),
            (std::vector<std::string>{"FIRST.TXT whole", "BIG.TXT damaged", "MIDDLE.TXT whole"}))
      << json.out;
  EXPECT_NE(json.out.find("which it does not restore: its bytes from there on are not its own"), std::string::npos);
  const Outcome listed = vesk({"scan", "floppy.img"});
  EXPECT_NE(listed.err.find("vesk scan: floppy.img: at "), std::string::npos) << listed.err;
  EXPECT_NE(listed.out.find("3 found (1 damaged, 0 suspect), 0 candidates rejected\n"), std::string::npos)
      << listed.out;

  const Outcome restored = vesk({"unpack", "--scan", "floppy.img", "-d", "out", "--salvage"});
  EXPECT_EQ(restored.status, 1);
  EXPECT_NE(restored.err.find("vesk unpack: floppy.img@"), std::string::npos) << restored.err;
  EXPECT_EQ(read_file(dir / "out/FIRST.TXT"), original("FIRST.TXT"));
  EXPECT_EQ(read_file(dir / "out/MIDDLE.TXT"), original("MIDDLE.TXT"));
  EXPECT_FALSE(fs::exists(dir / "out/BIG.TXT"));
  // What is kept of it is its own first bytes, never what follows the cut.
  if (fs::exists(dir / "out/BIG.TXT.partial")) {
    const Bytes partial = read_file(dir / "out/BIG.TXT.partial");
    EXPECT_EQ(partial, prefix(original("BIG.TXT"), static_cast<std::int64_t>(partial.size())));
  }
}

// A sector of a packed file wiped on the image: the find is damaged from
// its zeros on; --recover restores what can be known of it at the true
// offsets, never a wrong byte, and the files around it whole.
TEST_F(Floppy, ADamagedFindIsRecoveredAsFarAsItCanBe) {
  copy("README.TXT", random_words(3000, 1));
  const Bytes& big = copy("BIG.TXT", random_words(150000, 9));
  copy("NEWS.TXT", random_words(12000, 3));
  std::smatch at;
  const std::string listed = vesk({"scan", "--json", "floppy.img"}).out;
  ASSERT_TRUE(std::regex_search(listed, at, std::regex("\"offset\": ([0-9]+), [^\n]*\"name\": \"BIG.TXT\"")));
  const std::size_t sector = (std::stoul(at[1].str()) + 20000) / 512 * 512;
  Bytes image = read_file(dir / "floppy.img");
  std::fill(image.begin() + static_cast<std::ptrdiff_t>(sector),
            image.begin() + static_cast<std::ptrdiff_t>(sector + 512), 0);
  write_file(dir / "floppy.img", image);
  const Outcome json = vesk({"scan", "--json", "floppy.img"});
  EXPECT_EQ(names_and_statuses(json.out),
            (std::vector<std::string>{"README.TXT whole", "BIG.TXT damaged", "NEWS.TXT whole"}));
  EXPECT_NE(json.out.find("holds 64 or more zero bytes in a row from offset " + std::to_string(sector)),
            std::string::npos)
      << json.out;

  const Outcome plain = vesk({"unpack", "--scan", "floppy.img", "-d", "plain"});
  EXPECT_EQ(plain.status, 1);
  EXPECT_FALSE(fs::exists(dir / "plain/BIG.TXT"));

  const Outcome recovered = vesk({"unpack", "--scan", "--recover", "floppy.img", "-d", "out"});
  EXPECT_EQ(recovered.status, 1);
  EXPECT_NE(recovered.err.find("vesk unpack: floppy.img@" + at[1].str() + ": recovered "), std::string::npos)
      << recovered.err;
  EXPECT_EQ(read_file(dir / "out/README.TXT"), original("README.TXT"));
  EXPECT_EQ(read_file(dir / "out/NEWS.TXT"), original("NEWS.TXT"));
  ASSERT_EQ(read_file(dir / "out/BIG.TXT").size(), big.size());
  EXPECT_EQ(check_restored(dir / "out/BIG.TXT", big), "");
  EXPECT_GT(bytes_marked(map_of(dir / "out/BIG.TXT.map"), '+'), 20000);  // at least what came before the sector
  // What follows the sector comes back too, as a stretch of its own: the
  // find's end is not known, so the end does not place it.
  EXPECT_GT(read_file(dir / "out/BIG.TXT.fragment-1").size(), 50000u);
  EXPECT_NE(recovered.err.find(" that could not be placed, since where the stream ends is not known (its start "
                               "somewhere from "),
            std::string::npos)
      << recovered.err;
}

// A packed floppy image holds packed files of its own, which the packer
// packed again: found with --deep, in what it restores.
TEST_F(Floppy, DeepFindsThePackedFilesOfAPackedImage) {
  copy("README.TXT", random_words(3000, 1));
  write_file(dir / "DISK.PAK", packed_by_vesk(read_file(dir / "floppy.img"), "DISK1.IMG"));
  const Outcome json = vesk({"scan", "--json", "--deep", "DISK.PAK"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(names_and_statuses(json.out), (std::vector<std::string>{"DISK1.IMG whole", "README.TXT whole"}))
      << json.out;
  // In what DISK1.IMG restores, at README.PAK's offset on the image.
  EXPECT_NE(json.out.find("\"place\": \"0:16896\", \"offset\": 16896, \"depth\": 1"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"in\": \"0\", \"in-restored\": true"), std::string::npos) << json.out;
  const Outcome table = vesk({"scan", "--deep=1", "DISK.PAK"});
  EXPECT_NE(table.out.find("0:16896"), std::string::npos) << table.out;
  EXPECT_EQ(names_and_statuses(vesk({"scan", "--json", "DISK.PAK"}).out),
            (std::vector<std::string>{"DISK1.IMG whole"}));
}

TEST_F(Floppy, WhatIsNotFoundAndWhatCannotBeRead) {
  const Outcome empty = vesk({"scan", "floppy.img"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_NE(empty.out.find("0 found (0 damaged, 0 suspect), 0 candidates rejected\n"), std::string::npos);
  const Outcome none = vesk({"unpack", "--scan", "floppy.img", "-d", "out"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "vesk unpack: floppy.img: no packed file found inside\n");

  copy("README.TXT", random_words(3000, 1));
  const Outcome missing = vesk({"scan", "missing.img", "floppy.img"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "vesk scan: missing.img: No such file or directory\n");
  EXPECT_NE(missing.out.find("README.TXT"), std::string::npos);  // the other FILE is scanned

  // Standard input is taken whole first, then scanned alike.
  const Outcome piped = run_shell(dir, "cat floppy.img | \"$VESK\" scan --json -");
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(names_and_statuses(piped.out), (std::vector<std::string>{"README.TXT whole"}));

  const Outcome bad = vesk({"scan", "--deep=0", "floppy.img"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "vesk scan: invalid depth '0' for --deep: give 1 to 99\nTry 'vesk scan --help'.\n");
  EXPECT_EQ(vesk({"unpack", "--scan", "-r", "floppy.img"}).status, 2);
}

// Rights matter here: as root, run as uid 65534.
TEST_F(Floppy, AsAnOrdinaryUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs as uid 65534, which needs root";
  copy("README.TXT", random_words(3000, 1));
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  fs::copy_file(dir / "floppy.img", dir / "secret.img");
  ASSERT_EQ(::chmod((dir / "secret.img").c_str(), 0600), 0);
  ASSERT_EQ(::chmod((dir / "floppy.img").c_str(), 0644), 0);
  const Outcome r = run_shell(dir, "\"$VESK\" scan secret.img floppy.img", unprivileged());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vesk scan: secret.img: Permission denied\n");
  EXPECT_NE(r.out.find("README.TXT"), std::string::npos);
  fs::create_directories(dir / "closed");
  ASSERT_EQ(::chmod((dir / "closed").c_str(), 0555), 0);
  const Outcome closed = run_shell(dir, "\"$VESK\" unpack -q --scan floppy.img -d closed", unprivileged());
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.err, "vesk unpack: closed/README.TXT: Permission denied\n");
  EXPECT_TRUE(fs::is_empty(dir / "closed"));
  const Outcome restored = run_shell(dir, "\"$VESK\" unpack -q --scan floppy.img -d mine", unprivileged());
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(read_file(dir / "mine/README.TXT"), original("README.TXT"));
}
#endif

}  // namespace
}  // namespace vesk::test
