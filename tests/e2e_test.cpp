// The program as its users meet it: the built binary run on real files in a
// fresh temporary folder per test, its standard output compared byte for byte,
// standard error empty, its exit status and the bytes it leaves on disk.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host.hpp"
#include "memory_io.hpp"
#include "packed_streams.hpp"
#include "packer.hpp"
#include "paths.hpp"
#include "process.hpp"
#include "temp_files.hpp"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view BANNER = "\nQuorvex File Unpacker, Version 1.2\n";
constexpr std::string_view USAGE = "\nUsage:\n\tVESKADOR <File Name> [Destination Directory]\n";

// The built program, run in cwd.
Outcome run_veskador(const std::vector<std::string>& args, const fs::path& cwd, ProcessSetup setup = {}) {
  std::vector<std::string> argv = {VESKADOR_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  setup.cwd = cwd;
  return run_process(argv, setup);
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The program shows paths with the system's separator (native()): '\' on Windows.
constexpr bool WINDOWS = host::is_separator('\\');

std::string unpacking(const std::string& source, const std::string& target) {
  return "\nUnpacking " + source + " -> " + target;
}

// A packed file of "ABABABAB" under any stored name and version.
Bytes packed_ab(std::string_view name = "AB.TXT", std::uint8_t major = 1, std::uint8_t minor = 10) {
  TokenStream s(name, major, minor);
  s.literal('A').literal('B').match(6, 2);
  return s.finish();
}
const Bytes AB_BYTES = bytes("ABABABAB");

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp = fs::canonical(folder.path());
    shown = upper(tmp.string());
  }

  fs::path dir(const std::string& name) {
    fs::create_directories(tmp / name);
    return tmp / name;
  }
  fs::path file(const std::string& name, const Bytes& bytes) {
    write_file(tmp / name, bytes);
    return tmp / name;
  }
  // Shown form of a path under the temporary folder.
  std::string show(const std::string& rel) const { return shown + native("/" + rel); }

  // Runs the program as a user without special rights: as root, uid 65534,
  // with the temporary folder opened to it; otherwise the caller as it is.
  ProcessSetup unprivileged() {
#ifndef _WIN32
    if (::geteuid() == 0) fs::permissions(tmp, fs::perms::all);
#endif
    return vesk::test::unprivileged();
  }
  // Why the child could not run the program as asked; empty when it ran.
  static std::string child_trouble(const Outcome& run) {
    if (run.err == NO_USER) return "cannot switch to uid " + std::to_string(NOBODY);
    if (run.err == NO_EXEC) {
      return "uid " + std::to_string(NOBODY) + " cannot run " + VESKADOR_PATH +
             " (nor a copy of it in the temporary folder)";
    }
    if (run.err == NO_CHDIR) return "uid " + std::to_string(NOBODY) + " cannot reach the test folder";
    return "";
  }

  static void expect_run(const Outcome& run, int status, const std::string& out) {
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.status, status);
    EXPECT_EQ(run.err, "");
  }

  TempDir folder{"veskador-e2e"};
  fs::path tmp;       // folder's real path
  std::string shown;  // tmp, upper-cased as the program shows it
};

TEST_F(Program, RestoresTheExampleFiles) {
  struct Case {
    const char* packed;
    std::uintmax_t size;
    const char* stored;
    Bytes content;
  };
  Bytes r = bytes(std::string_view("HEAD....\x03\0\0\0", 12));
  for (int i = 0; i < 101; ++i) r.insert(r.end(), {'x', 'y', 'z'});
  for (const Case& c : {Case{"AB.PAK", 37, "AB.TXT", AB_BYTES}, Case{"R.PAK", 54, "R.BIN", r}}) {
    const std::string out_name = std::string("out-") + c.packed;
    const fs::path out = dir(out_name);
    // Normalised by its text only, as the program does: links stay. Windows
    // programs see the source tree on a drive of their own: a copy is used.
    const fs::path source = WINDOWS ? file(c.packed, read_file(fs::path(EXAMPLES_DIR) / c.packed))
                                    : (fs::path(EXAMPLES_DIR) / c.packed).lexically_normal();
    EXPECT_EQ(fs::file_size(source), c.size);
    const Outcome run = run_veskador({source.string(), out.string()}, tmp);
    const std::string target = show(upper(out_name) + "/") + c.stored;
    expect_run(run, 0, std::string(BANNER) + unpacking(upper(source.string()), target) + "\n");
    EXPECT_EQ(read_file(out / c.stored), c.content) << c.packed;
    EXPECT_EQ(snapshot(out).size(), 1u);
  }
}

// A larger file made by the encoder: text, runs and noise, several blocks.
TEST_F(Program, RestoresAnEncodedFile) {
  Bytes data;
  for (int i = 0; data.size() < 150000; ++i) {
    const std::string line = "line " + std::to_string(i % 977) + ": the quick brown fox\n";
    data.insert(data.end(), line.begin(), line.end());
    if (i % 500 == 0) data.insert(data.end(), 3000, static_cast<std::uint8_t>(i));
  }
  const Bytes noise = pattern(20011, 9);
  data.insert(data.end(), noise.begin(), noise.end());
  MemoryReader input(data);
  MemoryWriter packed;
  pack(input, static_cast<std::int64_t>(data.size()), packed, {6, "Big.Dat"});
  file("big.pak", packed.bytes);
  expect_run(run_veskador({"big.pak"}, tmp), 0,
             std::string(BANNER) + unpacking(show("BIG.PAK"), show("Big.Dat")) + "\n");
  EXPECT_EQ(read_file(tmp / "Big.Dat"), data);
}

TEST_F(Program, WrongNumberOfArguments) {
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"a", "b", "c"}}) {
    expect_run(run_veskador(args, tmp), 1, std::string(BANNER) + std::string(USAGE));
  }
  EXPECT_TRUE(snapshot(tmp).empty());
}

// Checked before the source is looked at; shown absolute, case as typed.
TEST_F(Program, MissingDestination) {
  dir("Some");
  expect_run(run_veskador({"missing.pak", "./Some/../Missing/Dir"}, tmp), 1,
             std::string(BANNER) + "Target directory (" + tmp.string() + native("/Missing/Dir") + ") does not exist\n");
  EXPECT_EQ(snapshot(tmp).size(), 1u);
}

// Passes the destination check; the create fails and names the target.
TEST_F(Program, DestinationIsAFile) {
  file("a.pak", packed_ab());
  file("afile", bytes("keep"));
  expect_run(run_veskador({"a.pak", "afile"}, tmp), 1,
             std::string(BANNER) + "Error opening " + show("AFILE/AB.TXT") + "\r\n");
  EXPECT_EQ(read_file(tmp / "afile"), bytes("keep"));
}

// Failures before the target is made: nothing is created.
TEST_F(Program, UnusableSources) {
  const Bytes ab = packed_ab();
  Bytes wrong = ab;
  wrong[7] = 'f';
  struct Case {
    const char* name;
    std::optional<Bytes> content;  // none: no such file
    std::string message;           // %s: the shown source path
  };
  for (const Case& c :
       {Case{"none.pak", std::nullopt, "Error opening %s\r\n"}, Case{"empty.pak", Bytes{}, "Error reading %s\r\n"},
        Case{"short.pak", prefix(ab, 23), "Error reading %s\r\n"},
        Case{"magic.pak", prefix(wrong, 24), "%s is not a packed file\n"},
        Case{"magic2.pak", wrong, "%s is not a packed file\n"},
        Case{"head.pak", prefix(ab, 24), "\r\nRead Past end of Read Buffer\r\n"}}) {
    if (c.content) file(c.name, *c.content);
    const auto before = snapshot(tmp);
    std::string message = c.message;
    if (const auto at = message.find("%s"); at != std::string::npos) message.replace(at, 2, show(upper(c.name)));
    expect_run(run_veskador({c.name}, tmp), 1, std::string(BANNER) + message);
    EXPECT_EQ(snapshot(tmp), before) << c.name;
  }
  dir("adir");
  expect_run(run_veskador({"adir"}, tmp), 1, std::string(BANNER) + "Error opening " + show("ADIR") + "\r\n");

  // Cut inside the unpacked size, after the target was made: it stays, empty.
  file("size.pak", prefix(ab, 30));
  expect_run(run_veskador({"size.pak"}, tmp), 1, std::string(BANNER) + "\r\nRead Past end of Read Buffer\r\n");
  EXPECT_EQ(read_file(tmp / "AB.TXT"), Bytes{});
}

// A different version is reported once the target exists, then decoded.
TEST_F(Program, OtherVersionsWarnAndDecode) {
  for (const auto& [major, minor] : {std::pair{1, 11}, std::pair{2, 10}, std::pair{0, 0}}) {
    file("v.pak", packed_ab("V.TXT", static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor)));
    expect_run(run_veskador({"v.pak"}, tmp), 0,
               std::string(BANNER) + "Wrong Version\n" + unpacking(show("V.PAK"), show("V.TXT")) + "\n");
    EXPECT_EQ(read_file(tmp / "V.TXT"), AB_BYTES);
  }
}

#ifndef _WIN32
// POSIX: a read-only old target is removed (the folder decides); Windows keeps it, below.
// The old target is removed by name, then created anew: a hard link to it
// keeps the old bytes, a link is replaced rather than followed.
TEST_F(Program, ExistingTargetIsReplaced) {
  file("a.pak", packed_ab());
  const fs::path target = dir("out") / "AB.TXT";
  const Bytes old = bytes("old content, longer than the new one");
  const std::string expected = std::string(BANNER) + unpacking(show("A.PAK"), show("OUT/AB.TXT")) + "\n";

  write_file(target, old);
  fs::create_hard_link(target, tmp / "hard");
  ::chmod(target.c_str(), 0444);
  expect_run(run_veskador({"a.pak", "out"}, tmp), 0, expected);
  EXPECT_EQ(read_file(target), AB_BYTES);
  EXPECT_EQ(read_file(tmp / "hard"), old);

  fs::remove(target);
  fs::create_symlink("../hard", target);
  expect_run(run_veskador({"a.pak", "out"}, tmp), 0, expected);
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(target)));
  EXPECT_EQ(read_file(target), AB_BYTES);
  EXPECT_EQ(read_file(tmp / "hard"), old);
}
#endif

#ifndef _WIN32
// POSIX only: folder modes, the sticky bit and another user.
// An entry under the stored name that the user cannot remove is never opened
// through: the run stops with the target's message, and the file it leads to
// (another file, or the packed file itself) keeps every byte. Run as a user
// without special rights, since root may remove anything.
TEST_F(Program, EntryThatCannotBeRemovedIsNotOpened) {
  struct Case {
    const char* what;
    mode_t folder_mode;
    // Puts an entry under the stored name that leads to `other`; none: the
    // packed file lies in the folder under its own stored name and is run there.
    void (*plant)(const fs::path& entry, const fs::path& other);
    bool needs_root;  // the entry must belong to a user other than the one run
  };
  const auto symlink = [](const fs::path& entry, const fs::path& other) { fs::create_symlink(other, entry); };
  const auto hard_link = [](const fs::path& entry, const fs::path& other) { fs::create_hard_link(other, entry); };
  const Case cases[] = {
      {"symlink in a read-only folder", 0555, symlink, false},
      {"hard link in a read-only folder", 0555, hard_link, false},
      // Root's link: the sticky bit keeps uid 65534 from removing it, and
      // since it is the folder owner's the system lets it be followed.
      {"another user's symlink in a sticky folder", 01777, symlink, true},
      {"the packed file itself in a read-only folder", 0555, nullptr, false},
  };
  const ProcessSetup setup = unprivileged();
  // Writable by the user run, so that only the folder protects them.
  const auto writable = [](const fs::path& path) { EXPECT_EQ(::chmod(path.c_str(), 0666), 0); };
  writable(file("a.pak", packed_ab()));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;  // cannot make another user's entry
    const std::string folder_name = "d" + std::to_string(n++);
    const fs::path folder = dir(folder_name);
    const fs::path other = file("other-" + folder_name, bytes("another file's bytes"));
    writable(other);
    std::vector<std::string> args = {"a.pak", folder_name};
    fs::path cwd = tmp;
    std::string target = show(upper(folder_name) + "/AB.TXT");
    if (c.plant) {
      c.plant(folder / "AB.TXT", other);
    } else {
      writable(file(folder_name + "/SELF.PAK", packed_ab("SELF.PAK")));
      args = {"SELF.PAK"};
      cwd = folder;
      target = show(upper(folder_name) + "/SELF.PAK");
    }
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0) << std::strerror(errno);
    const auto before = snapshot(tmp);
    const Outcome run = run_veskador(args, cwd, setup);
    ::chmod(folder.c_str(), 0755);
    if (const std::string why = child_trouble(run); !why.empty()) GTEST_SKIP() << why;
    expect_run(run, 1, std::string(BANNER) + "Error opening " + target + "\r\n");
    EXPECT_EQ(snapshot(tmp), before);
  }
}
#endif

#ifndef _WIN32
// POSIX only: folder modes.
// The destination is only searched and written, never listed: a folder the
// user may not read still takes the target.
TEST_F(Program, WriteOnlyDestinationTakesTheTarget) {
  const ProcessSetup setup = unprivileged();
  ASSERT_EQ(::chmod(file("a.pak", packed_ab()).c_str(), 0666), 0);
  const fs::path out = dir("out");
  ASSERT_EQ(::chmod(out.c_str(), 0333), 0);
  const Outcome run = run_veskador({"a.pak", "out"}, tmp, setup);
  ::chmod(out.c_str(), 0755);
  if (const std::string why = child_trouble(run); !why.empty()) GTEST_SKIP() << why;
  expect_run(run, 0, std::string(BANNER) + unpacking(show("A.PAK"), show("OUT/AB.TXT")) + "\n");
  EXPECT_EQ(read_file(out / "AB.TXT"), AB_BYTES);
}
#endif

// Only the shown form is upper-cased; files keep their real names, and the
// stored name is never upper-cased.
TEST_F(Program, ArgumentsShownUpperCased) {
  dir("mixedDir");
  dir("outDir");
  file("mixedDir/lower.pak", packed_ab("ab.txt"));
  expect_run(run_veskador({"mixedDir/lower.pak", "outDir"}, tmp), 0,
             std::string(BANNER) + unpacking(show("MIXEDDIR/LOWER.PAK"), show("OUTDIR/ab.txt")) + "\n");
  EXPECT_EQ(read_file(tmp / "outDir/ab.txt"), AB_BYTES);
  EXPECT_EQ(snapshot(tmp / "outDir").size(), 1u);
  EXPECT_EQ(snapshot(tmp).size(), 4u);

#ifndef _WIN32
  // Names are bytes: not UTF-8, and only a-z change in the shown form.
  file("\xE9t\xE9.pak", packed_ab("\xE9q\xFF.txt"));
  expect_run(run_veskador({"\xE9t\xE9.pak"}, tmp), 0,
             std::string(BANNER) + unpacking(show("\xE9T\xE9.PAK"), show("\xE9q\xFF.txt")) + "\n");
  EXPECT_EQ(read_file(tmp / "\xE9q\xFF.txt"), AB_BYTES);
#else
  // Names are characters, passed as UTF-16; only a-z change in the shown
  // form. The stored name is shown as stored and created from code page 437.
  // (The C++ library takes narrow paths in the ANSI code page: these are wide.)
  write_file(tmp / fs::path(L"\u00E9t\u00E9.pak"), packed_ab("\x82q.txt"));
  expect_run(run_veskador({"\xC3\xA9t\xC3\xA9.pak"}, tmp), 0,
             std::string(BANNER) + unpacking(show("\xC3\xA9T\xC3\xA9.PAK"), show("\x82q.txt")) + "\n");
  EXPECT_EQ(read_file(tmp / fs::path(L"\u00E9q.txt")), AB_BYTES);
#endif
}

// Relative arguments are joined to the working directory and normalised.
TEST_F(Program, RelativePathsNormalised) {
  dir("in");
  dir("out");
  dir("work/deep");
  file("in/AB.PAK", packed_ab());
  struct Case {
    const char* cwd;
    std::vector<std::string> args;
  };
  for (const Case& c :
       {Case{"work", {"../in/./AB.PAK", "..//out/"}},
        Case{"work/deep", {"..///.././in/../in/AB.PAK", "../../work/../out/."}}, Case{"out", {"../in/AB.PAK"}}}) {
    fs::remove(tmp / "out/AB.TXT");
    expect_run(run_veskador(c.args, tmp / c.cwd), 0,
               std::string(BANNER) + unpacking(show("IN/AB.PAK"), show("OUT/AB.TXT")) + "\n");
    EXPECT_EQ(read_file(tmp / "out/AB.TXT"), AB_BYTES) << c.cwd;
  }
}

// To the nanosecond where the system keeps them (100 ns steps on Windows).
TEST_F(Program, ModificationTimeCopied) {
  const fs::path source = file("a.pak", packed_ab());
  {
    host::File packed = host::open_file(source.string(), {.write = true});
    ASSERT_TRUE(packed.set_modification_time({1234567890, 123456789}));
  }
  expect_run(run_veskador({"a.pak"}, tmp), 0, std::string(BANNER) + unpacking(show("A.PAK"), show("AB.TXT")) + "\n");
  const host::Status restored = host::status_of((tmp / "AB.TXT").string());
  EXPECT_EQ(restored.modified.seconds, 1234567890);
  EXPECT_EQ(restored.modified.nanoseconds, 123456789 / TIME_STEP_NS * TIME_STEP_NS);
}

#ifndef _WIN32
// POSIX: the permission bits, as another user than root.
// The source is opened for writing too. As root that is always allowed, so
// the program then runs as an unprivileged user.
TEST_F(Program, ReadOnlySourceRefused) {
  const fs::path source = file("a.pak", packed_ab());
  const ProcessSetup setup = unprivileged();
  ::chmod(source.c_str(), 0444);
  const Outcome refused = run_veskador({"a.pak"}, tmp, setup);
  if (const std::string why = child_trouble(refused); !why.empty()) GTEST_SKIP() << why;
  expect_run(refused, 1, std::string(BANNER) + "Error opening " + show("A.PAK") + "\r\n");
  EXPECT_FALSE(fs::exists(tmp / "AB.TXT"));

  // The same user restores it once it is writable.
  ::chmod(source.c_str(), 0666);
  expect_run(run_veskador({"a.pak"}, tmp, setup), 0,
             std::string(BANNER) + unpacking(show("A.PAK"), show("AB.TXT")) + "\n");
  EXPECT_EQ(read_file(tmp / "AB.TXT"), AB_BYTES);
}
#endif

// A stored name that could leave the destination, or whose control bytes
// would drive the terminal when the name is printed (a title and a cleared
// screen; lines forged with CR and LF), is refused before anything is
// deleted or created.
TEST_F(Program, UnsafeStoredNamesRefused) {
  const fs::path out = dir("out");
  dir("out/A");
  write_file(out / "A/B", bytes("keep 1"));
  write_file(out / "C", bytes("keep 4"));
  std::vector<std::string> names = {
      "A/B",        "A\\B",        "C:X",    "../C",    "/etc",           "\x1B]0;PWN\x07\x1B[2J",
      "A\r\nB.TXT", "\nUnpacking", "TAB\tX", "DEL\x7F", "TWELVE.BYTE\x1F"};
  // Windows gives these a meaning of their own: devices in any case, with an
  // extension too (data sent to them would be lost while the run succeeds),
  // superscript digits (0xFD is two in code page 437), names whose trailing
  // dots and spaces it drops, and wildcard and redirection characters.
  if (WINDOWS) {
    names.insert(names.end(), {"NUL", "aux", "COM1", "NUL.TXT", "con .x", "LPT9.DAT", "CONIN$", "COM\xFD", "A.TXT.",
                               "A ", "A?B", "A*B", "A<B", "A>B", "A|B", "A\"B"});
  }
  // Files already under the names that could be ones: none may go.
  for (const std::string& name : names) {
    // Windows makes no file of a name with a separator, a drive mark, a
    // control byte or any of the names it reads as its own.
    const bool makeable =
        WINDOWS ? std::all_of(name.begin(), name.end(),
                              [](char c) {
                                return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F &&
                                       std::string_view("\\/:<>|?*\"").find(c) == std::string_view::npos;
                              }) &&
                      dos::is_safe_name(name)
                : name.find('/') == std::string::npos;
    if (makeable) write_file(out / name, bytes("keep " + name));
  }
  for (const std::string& name : names) {
    file("bad.pak", packed_ab(name));
    const auto before = snapshot(tmp);
    const Outcome run = run_veskador({"bad.pak", "out"}, tmp);
    expect_run(run, 1, std::string(BANNER) + "Unsafe stored name in " + show("BAD.PAK") + "\r\n");
    EXPECT_EQ(run.out.find('\x1B'), std::string::npos);
    EXPECT_EQ(snapshot(tmp), before) << name;
  }
}

// An empty stored name makes the target the destination itself.
TEST_F(Program, EmptyStoredName) {
  file("e.pak", packed_ab(""));
  dir("out");
  const auto before = snapshot(tmp);
  expect_run(run_veskador({"e.pak", "out"}, tmp), 1, std::string(BANNER) + "Error opening " + show("OUT/") + "\r\n");
  const std::string root = WINDOWS ? shown.substr(0, 3) : "/";  // "C:\\" there
  expect_run(run_veskador({"e.pak", root}, tmp), 1, std::string(BANNER) + "Error opening " + root + "\r\n");
  EXPECT_EQ(snapshot(tmp), before);
}

// Cut short: the message tells a short last block from a file that ends on a
// block boundary, and the target keeps the blocks written before.
TEST_F(Program, TruncatedBodies) {
  const RawPacked full = raw_packed(pattern(30000));
  struct Case {
    std::size_t length;
    std::string_view message;
  };
  for (const Case& c :
       {Case{12288, "\r\nError Reading Source File\r\n"}, Case{13000, "\r\nRead Past end of Read Buffer\r\n"}}) {
    file("cut.pak", prefix(full.packed, c.length));
    expect_run(run_veskador({"cut.pak"}, tmp), 1,
               std::string(BANNER) + unpacking(show("CUT.PAK"), show("T.BIN")) + std::string(c.message));
    EXPECT_EQ(read_file(tmp / "T.BIN"), prefix(full.output, 8192)) << c.length;
  }
}

#ifndef _WIN32
// POSIX only: the file size limit.
// A target that cannot grow: the run stops at the failed write, and the
// target keeps what reached it.
TEST_F(Program, WriteFailure) {
  struct Case {
    std::size_t output;
    rlim_t limit;
    std::size_t kept;
  };
  for (const Case& c : {Case{30000, 16384, 16384},     // a regular block fails
                        Case{10000, 8192, 8192},       // the final write fails
                        Case{30000, 20000, 20000}}) {  // a block goes in part
    const RawPacked packed = raw_packed(pattern(c.output - 12));
    file("big.pak", packed.packed);
    expect_run(run_veskador({"big.pak"}, tmp, {.user = std::nullopt, .file_size_limit = c.limit}), 1,
               std::string(BANNER) + unpacking(show("BIG.PAK"), show("T.BIN")) + "\r\nError Writing Target File\r\n");
    EXPECT_EQ(read_file(tmp / "T.BIN"), prefix(packed.output, c.kept)) << c.limit;
  }
}
#endif

// A packed file that is not a regular file fails at once, never waits on a
// device. Windows devices by name are files of that name in the folder,
// since the program opens long-form paths, where no name means a device.
TEST_F(Program, SourcesThatAreNoFiles) {
  for (const char* name : {"NUL", "COM1", "con", "AUX.PAK"}) {
    expect_run(run_veskador({name}, tmp), 1, std::string(BANNER) + "Error opening " + show(upper(name)) + "\r\n");
  }
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((tmp / "fifo.pak").c_str(), 0600), 0);
  expect_run(run_veskador({"fifo.pak"}, tmp), 1, std::string(BANNER) + "Error opening " + show("FIFO.PAK") + "\r\n");
  fs::remove(tmp / "fifo.pak");
#endif
  EXPECT_TRUE(snapshot(tmp).empty());
}

// Paths far beyond the 80 characters of the original, and beyond Windows'
// 260: both files are found and the target made.
TEST_F(Program, LongPaths) {
  std::string deep;
  for (int i = 0; i < 12; ++i) deep += (i == 0 ? "" : "/") + std::string(30, static_cast<char>('a' + i));
  dir(deep);
  file(deep + "/a.pak", packed_ab());
  ASSERT_GT((tmp / deep).string().size(), 300u);
  expect_run(run_veskador({deep + "/a.pak", deep}, tmp), 0,
             std::string(BANNER) + unpacking(show(upper(deep) + "/A.PAK"), show(upper(deep) + "/AB.TXT")) + "\n");
  EXPECT_EQ(read_file(tmp / deep / "AB.TXT"), AB_BYTES);
}

#ifdef _WIN32
// The forms of a DOS path: drive and root, root of the current drive, the
// drive's current directory; a missing drive's root passes the destination
// check by its form (as on DOS) and then fails at the create, and a path
// relative to a missing drive is taken from its root.
TEST_F(Program, DriveForms) {
  file("a.pak", packed_ab());
  const std::string drive = tmp.string().substr(0, 2);
  const std::string from_root = tmp.string().substr(2);
  for (const std::string& source :
       {tmp.string() + "\\a.pak", from_root + "\\a.pak", drive + "a.pak", drive + "A.PAK"}) {
    SCOPED_TRACE(source);
    fs::remove(tmp / "AB.TXT");
    expect_run(run_veskador({source}, tmp), 0, std::string(BANNER) + unpacking(show("A.PAK"), show("AB.TXT")) + "\n");
    EXPECT_EQ(read_file(tmp / "AB.TXT"), AB_BYTES);
  }
  expect_run(run_veskador({"a.pak", "Q:\\"}, tmp), 1, std::string(BANNER) + "Error opening Q:\\AB.TXT\r\n");
  expect_run(run_veskador({"a.pak", "q:rel"}, tmp), 1,
             std::string(BANNER) + "Target directory (Q:\\rel) does not exist\n");
}

// The read-only attribute: a packed file with it is not opened (it is opened
// for writing too); an old target with it is not removed, so the create
// fails and the old file stays.
TEST_F(Program, ReadOnlyAttribute) {
  const auto read_only = [](const fs::path& path, bool on) {
    fs::permissions(path, on ? fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read : fs::perms::all);
  };
  const fs::path source = file("a.pak", packed_ab());
  dir("out");
  read_only(source, true);
  expect_run(run_veskador({"a.pak", "out"}, tmp), 1, std::string(BANNER) + "Error opening " + show("A.PAK") + "\r\n");
  read_only(source, false);

  const fs::path old = file("out/AB.TXT", bytes("old"));
  read_only(old, true);
  expect_run(run_veskador({"a.pak", "out"}, tmp), 1,
             std::string(BANNER) + "Error opening " + show("OUT/AB.TXT") + "\r\n");
  EXPECT_EQ(read_file(old), bytes("old"));
  read_only(old, false);
  expect_run(run_veskador({"a.pak", "out"}, tmp), 0,
             std::string(BANNER) + unpacking(show("A.PAK"), show("OUT/AB.TXT")) + "\n");
  EXPECT_EQ(read_file(old), AB_BYTES);
}
#endif

}  // namespace
}  // namespace vesk::test
