// vesk_unpack_file on real folders: the guarantees vesk unpack gives (no
// link followed, an existing file touched only when asked, nothing left by
// a damaged file, no name that leaves the folder), checked as vesk unpack's
// are, and its outcome matched against the tool's.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "bit_writer.hpp"
#include "capi_helpers.hpp"
#include "capi_records.hpp"
#include "checks.hpp"
#include "decode.hpp"
#include "escaped.hpp"
#include "memory_io.hpp"
#include "packed_streams.hpp"
#include "paths.hpp"
#include "restore.hpp"
#include "vesk/vesk.h"
#include "vesk_helpers.hpp"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

struct Unpacked {
  vesk_result result;
  std::string written;
  vesk_unpacked outcome;
  vesk_error error;
};

Unpacked unpack_file(const std::string& packed, const std::string& folder, unsigned flags = 0, unsigned code_page = 0) {
  Unpacked u{};
  u.error = sized<vesk_error>();
  std::vector<char> written(folder.size() + VESK_UNPACK_PATH_ROOM, 'x');
  const vesk_unpack_options options = {sizeof options, flags, code_page, nullptr};
  u.result =
      vesk_unpack_file(packed.c_str(), folder.c_str(), &options, written.data(), written.size(), &u.outcome, &u.error);
  u.written = written.data();
  return u;
}

// Seven 'A's stored under name.
Bytes seven_as(std::string_view name) { return seven_a_tokens(name, 7).align().finish(); }

class UnpackFile : public testing::Test {
 protected:
  void SetUp() override {
    write_file(dir / "A.PAK", seven_as("A.TXT"));
    out = dir / "out";
    fs::create_directory(out);
  }
  TempDir dir;
  std::string out;
};

TEST_F(UnpackFile, RestoresUnderTheStoredNameWithTheStamp) {
  set_modification_time(dir / "A.PAK", 1000000000, 123456789);
  const Unpacked u = unpack_file(dir / "A.PAK", out);
  ASSERT_EQ(u.result, VESK_OK) << u.error.message;
  EXPECT_EQ(u.outcome, VESK_UNPACKED_WRITTEN);
  EXPECT_EQ(u.written, host::join(out, "A.TXT"));
  EXPECT_EQ(read_file(u.written), bytes("AAAAAAA"));
  const struct timespec stamp = modification_time(u.written);
  EXPECT_EQ(stamp.tv_sec, 1000000000);
  EXPECT_EQ(stamp.tv_nsec, 123456789 / TIME_STEP_NS * TIME_STEP_NS);
  EXPECT_EQ(entry_names(out), std::vector<std::string>{"A.TXT"});  // no temporary left beside
  // Null options are the defaults; the outcome and the path may go untold.
  fs::remove(u.written);
  EXPECT_EQ(vesk_unpack_file((dir / "A.PAK").c_str(), out.c_str(), nullptr, nullptr, 0, nullptr, nullptr), VESK_OK);
  EXPECT_EQ(read_file(u.written), bytes("AAAAAAA"));
}

// The target's name taken already: by a file, a link (to a file, or to
// nothing), or a folder. Nothing is ever written through a link, and only a
// regular file or the link itself is replaced.
TEST_F(UnpackFile, AnExistingTarget) {
  struct Case {
    std::string what;
    unsigned flags;
    vesk_result result;
    vesk_unpacked outcome;
    std::string written;  // the name in out; "" for none
    bool replaced;        // A.TXT now holds the restored bytes, as a file of its own
  };
  std::vector<Case> cases = {
      {"file", 0, VESK_EXISTS, VESK_UNPACKED_NOTHING, "A.TXT", false},
      {"file", VESK_UNPACK_SKIP_EXISTING, VESK_OK, VESK_UNPACKED_SKIPPED, "A.TXT", false},
      {"file", VESK_UNPACK_FORCE, VESK_OK, VESK_UNPACKED_WRITTEN, "A.TXT", true},
      {"file", VESK_UNPACK_RENAME, VESK_OK, VESK_UNPACKED_RENAMED, "A~2.TXT", false},
      {"folder", VESK_UNPACK_FORCE, VESK_FILE_ERROR, VESK_UNPACKED_NOTHING, "", false},
  };
#ifndef _WIN32
  // Links need rights Windows gives few.
  cases.insert(cases.end(), {
                                {"link", 0, VESK_EXISTS, VESK_UNPACKED_NOTHING, "A.TXT", false},
                                {"link", VESK_UNPACK_FORCE, VESK_OK, VESK_UNPACKED_WRITTEN, "A.TXT", true},
                                {"dangling", 0, VESK_EXISTS, VESK_UNPACKED_NOTHING, "A.TXT", false},
                                {"dangling", VESK_UNPACK_FORCE, VESK_OK, VESK_UNPACKED_WRITTEN, "A.TXT", true},
                                {"dangling", VESK_UNPACK_RENAME, VESK_OK, VESK_UNPACKED_RENAMED, "A~2.TXT", false},
                            });
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what + " flags " + std::to_string(c.flags));
    TempDir run;
    write_file(run / "A.PAK", seven_as("A.TXT"));
    write_file(run / "OLD", bytes("old"));
    if (c.what == "file") write_file(run / "A.TXT", bytes("old"));
    if (c.what == "link") fs::create_symlink("OLD", run / "A.TXT");
    if (c.what == "dangling") fs::create_symlink("NOWHERE", run / "A.TXT");
    if (c.what == "folder") fs::create_directory(run / "A.TXT");
    const Unpacked u = unpack_file(run / "A.PAK", run.path().string(), c.flags);
    EXPECT_EQ(u.result, c.result) << u.error.message;
    EXPECT_EQ(u.error.code, c.result);
    EXPECT_EQ(u.outcome, c.outcome);
    EXPECT_EQ(u.written, c.written.empty() ? "" : run / c.written);
    EXPECT_EQ(read_file(run / "OLD"), bytes("old"));  // what a link led to is never written
    EXPECT_FALSE(fs::exists(run / "NOWHERE"));
    if (c.replaced) {
      EXPECT_FALSE(fs::is_symlink(run / "A.TXT"));
      EXPECT_EQ(read_file(run / "A.TXT"), bytes("AAAAAAA"));
    } else if (c.what == "file") {
      EXPECT_EQ(read_file(run / "A.TXT"), bytes("old"));
    } else if (c.what != "folder") {
      EXPECT_TRUE(fs::is_symlink(run / "A.TXT"));
    }
    if (c.outcome == VESK_UNPACKED_RENAMED) {
      EXPECT_EQ(read_file(u.written), bytes("AAAAAAA"));
    }
    std::vector<std::string> expected = {"A.PAK", "A.TXT", "OLD"};
    if (c.outcome == VESK_UNPACKED_RENAMED) expected.insert(expected.begin() + 2, "A~2.TXT");
    EXPECT_EQ(run.entries(), expected);  // nothing else left beside
  }
  // The message says what stands in the way, on one line.
  write_file(out + "/A.TXT", bytes("old"));
  const Unpacked u = unpack_file(dir / "A.PAK", out);
  EXPECT_EQ(std::string(u.error.message), host::join(out, "A.TXT") + " exists; not replaced");
}

TEST_F(UnpackFile, RenameTakesTheFirstFreeNumber) {
  write_file(out + "/A.TXT", bytes("1"));
  write_file(out + "/A~2.TXT", bytes("2"));
  const Unpacked u = unpack_file(dir / "A.PAK", out, VESK_UNPACK_RENAME);
  ASSERT_EQ(u.result, VESK_OK) << u.error.message;
  EXPECT_EQ(u.written, host::join(out, "A~3.TXT"));
  EXPECT_EQ(read_file(out + "/A~2.TXT"), bytes("2"));
}

// A damaged file leaves nothing; with salvage, what vesk unpack --salvage
// keeps, under the same name.
TEST_F(UnpackFile, ADamagedFile) {
  const Bytes data = sample_data(100000);
  Bytes cut = pack_buffer(data, "DATA.BIN", 6);
  cut.resize(cut.size() / 2);
  write_file(dir / "CUT.PAK", cut);
  write_file(dir / "TINY.PAK", bytes("PK"));

  Unpacked u = unpack_file(dir / "CUT.PAK", out);
  EXPECT_EQ(u.result, VESK_READ_PAST_END);
  EXPECT_EQ(u.outcome, VESK_UNPACKED_NOTHING);
  EXPECT_EQ(u.written, "");
  EXPECT_TRUE(fs::is_empty(out));
  // The message one line, the decoder's own text beside it, as every decoder failure's.
  const std::string message = u.error.message;
  EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
  EXPECT_EQ(std::string(u.error.unpacker_text), "\r\nRead Past end of Read Buffer\r\n");

  u = unpack_file(dir / "CUT.PAK", out, VESK_UNPACK_SALVAGE);
  EXPECT_EQ(u.result, VESK_READ_PAST_END);
  EXPECT_EQ(std::string(u.error.message), message);  // salvaged or not, the same failure
  EXPECT_EQ(std::string(u.error.unpacker_text), "\r\nRead Past end of Read Buffer\r\n");
  EXPECT_EQ(u.outcome, VESK_UNPACKED_PARTIAL);
  EXPECT_EQ(u.written, host::join(out, "DATA.BIN.partial"));
  const TempDir tool;
  const Outcome r = vesk_run({"unpack", "-q", "--salvage", dir / "CUT.PAK", "-d", tool.path().string()});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(read_file(u.written), read_file(tool / "DATA.BIN.partial"));
  EXPECT_EQ(entry_names(out), std::vector<std::string>{"DATA.BIN.partial"});
  // Every byte decoded before the failure, not only the whole blocks.
  const Bytes decoded = fuzzing::salvaged(cut);
  EXPECT_EQ(read_file(u.written), decoded);
  EXPECT_NE(decoded.size() % FLUSH_BLOCK_SIZE, 0u);

  // The part decoded cannot be kept (NAME.partial exists): the decoder's
  // failure still, and why nothing was kept.
  u = unpack_file(dir / "CUT.PAK", out, VESK_UNPACK_SALVAGE);
  EXPECT_EQ(u.result, VESK_READ_PAST_END);
  EXPECT_EQ(u.outcome, VESK_UNPACKED_NOTHING);
  EXPECT_EQ(u.written, "");
  const std::string not_kept = message + "; the part decoded not kept: " + host::join(out, "DATA.BIN.partial") + ": ";
  EXPECT_EQ(std::string(u.error.message).rfind(not_kept, 0), 0U) << u.error.message;
  EXPECT_EQ(std::string(u.error.unpacker_text), "\r\nRead Past end of Read Buffer\r\n");
  EXPECT_EQ(read_file(host::join(out, "DATA.BIN.partial")), read_file(tool / "DATA.BIN.partial"));

  // Nothing decoded: nothing kept, even with salvage.
  for (const unsigned flags : {0u, unsigned{VESK_UNPACK_SALVAGE}}) {
    u = unpack_file(dir / "TINY.PAK", out, flags);
    EXPECT_EQ(u.result, VESK_TOO_SHORT);
    EXPECT_EQ(u.outcome, VESK_UNPACKED_NOTHING);
    EXPECT_EQ(u.written, "");
  }
  EXPECT_EQ(entry_names(out), std::vector<std::string>{"DATA.BIN.partial"});
}

// Names that would leave the folder or name no file of their own are
// refused, and nothing is written anywhere.
TEST_F(UnpackFile, RefusedNames) {
  const std::vector<std::string> names = {"../X.T", "A:B", "A\\B", "/X.T", std::string("A\x01.T"), "..", "."};
  for (const auto& name : names) {
    SCOPED_TRACE(shown_name(name));
    TempDir run;
    fs::create_directory(run / "in");
    write_file(run / "P.PAK", seven_as(name));
    const Unpacked u = unpack_file(run / "P.PAK", run / "in");
    EXPECT_EQ(u.result, VESK_BAD_NAME) << u.error.message;
    EXPECT_EQ(u.outcome, VESK_UNPACKED_NOTHING);
    EXPECT_EQ(u.written, "");
    EXPECT_EQ(run.entries(), (std::vector<std::string>{"P.PAK", "in"}));
    EXPECT_TRUE(fs::is_empty(run / "in"));
    const std::string message = u.error.message;
    EXPECT_EQ(message.find_first_of("\r\n\x01"), std::string::npos) << message;
    EXPECT_NE(message.find(shown_name(name)), std::string::npos) << message;
  }
}

// The stored name read in a code page, kept raw, or lower-cased, as vesk
// unpack reads it with -O, --raw-names and -L.
TEST_F(UnpackFile, TheNameForms) {
  write_file(dir / "CAFE.PAK", seven_as("CAF\x90.TXT"));
  struct Case {
    unsigned flags;
    unsigned code_page;
    std::vector<std::string> tool_options;
  };
  const std::vector<Case> cases = {
      {0, 0, {}},
      {0, 850, {"-O", "850"}},
      {VESK_UNPACK_LOWER, 0, {"-L"}},
#ifndef _WIN32
      {VESK_UNPACK_RAW_NAME, 0, {"--raw-names"}},
      {VESK_UNPACK_RAW_NAME | VESK_UNPACK_LOWER, 0, {"--raw-names", "-L"}},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.tool_options));
    const TempDir mine;
    const TempDir tool;
    const Unpacked u = unpack_file(dir / "CAFE.PAK", mine.path().string(), c.flags, c.code_page);
    ASSERT_EQ(u.result, VESK_OK) << u.error.message;
    std::vector<std::string> args = {"unpack", "-q", dir / "CAFE.PAK", "-d", tool.path().string()};
    args.insert(args.end(), c.tool_options.begin(), c.tool_options.end());
    ASSERT_EQ(vesk_run(args).status, 0);
    ASSERT_EQ(tool.entries().size(), 1U);
    EXPECT_EQ(mine.entries(), tool.entries());
    EXPECT_EQ(u.written, host::join(mine.path().string(), tool.entries()[0]));
  }
}

TEST_F(UnpackFile, ArgumentsRefusedBeforeAnythingIsDone) {
  struct Case {
    std::string what;
    unsigned flags;
    unsigned code_page;
    std::size_t written_size;                                // 0: enough
    std::size_t options_size = sizeof(vesk_unpack_options);  // the record's size member
  };
  const std::vector<Case> cases = {
      {"force and skip", VESK_UNPACK_FORCE | VESK_UNPACK_SKIP_EXISTING, 0, 0},
      {"force and rename", VESK_UNPACK_FORCE | VESK_UNPACK_RENAME, 0, 0},
      {"skip and rename", VESK_UNPACK_SKIP_EXISTING | VESK_UNPACK_RENAME, 0, 0},
      {"unknown flag", 0x100, 0, 0},
      {"raw with a code page", VESK_UNPACK_RAW_NAME, 437, 0},
      {"no such code page", 0, 438, 0},
      {"written too small", 0, 0, out.size() + VESK_UNPACK_PATH_ROOM - 1},
      // A size never set, or one that leaves out the first version's
      // members: refused, not read as the defaults (force dropped).
      {"size 0", VESK_UNPACK_FORCE, 0, 0, 0},
      {"size without the flags", VESK_UNPACK_FORCE, 0, 0, sizeof(size_t)},
      {"size without the code page", VESK_UNPACK_FORCE, 850, 0, offsetof(vesk_unpack_options, code_page)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> written(c.written_size != 0 ? c.written_size : out.size() + VESK_UNPACK_PATH_ROOM, 'x');
    const vesk_unpack_options options = {c.options_size, c.flags, c.code_page, nullptr};
    vesk_unpacked outcome = VESK_UNPACKED_WRITTEN;
    auto error = sized<vesk_error>();
    EXPECT_EQ(vesk_unpack_file((dir / "A.PAK").c_str(), out.c_str(), &options, written.data(), written.size(), &outcome,
                               &error),
              VESK_INVALID_ARGUMENT);
    EXPECT_EQ(outcome, VESK_UNPACKED_NOTHING);
    EXPECT_EQ(written[0], '\0');
    EXPECT_NE(std::string(error.message), vesk_strerror(VESK_INVALID_ARGUMENT));  // says which
    EXPECT_TRUE(fs::is_empty(out));
  }
  EXPECT_EQ(vesk_unpack_file(nullptr, out.c_str(), nullptr, nullptr, 0, nullptr, nullptr), VESK_INVALID_ARGUMENT);
  EXPECT_EQ(vesk_unpack_file((dir / "A.PAK").c_str(), nullptr, nullptr, nullptr, 0, nullptr, nullptr),
            VESK_INVALID_ARGUMENT);
}

TEST_F(UnpackFile, FilesThatCannotBeHad) {
  struct Case {
    std::string what;
    std::string packed;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {"no packed file", dir / "MISSING.PAK", out},
      {"a folder for a packed file", out, out},
      {"no such folder", dir / "A.PAK", dir / "missing"},
      {"a file for a folder", dir / "A.PAK", dir / "A.PAK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Unpacked u = unpack_file(c.packed, c.folder);
    EXPECT_EQ(u.result, VESK_FILE_ERROR) << u.error.message;
    EXPECT_NE(std::string(u.error.message)
                  .find(c.what == "no packed file" || c.what == "a folder for a packed file" ? c.packed : c.folder),
              std::string::npos)
        << u.error.message;
    EXPECT_TRUE(fs::is_empty(out));
  }
#ifndef _WIN32
  // A FIFO for the packed file is refused at once, never waited on: the
  // call runs in a child that an alarm ends if it waits.
  ASSERT_EQ(::mkfifo((dir / "FIFO.PAK").c_str(), 0600), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(10);
    const Unpacked u = unpack_file(dir / "FIFO.PAK", out);
    ::_exit(u.result == VESK_FILE_ERROR && std::string(u.error.message).find("FIFO.PAK") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_TRUE(fs::is_empty(out));
  // A link to a folder, given as the folder, is followed as any path the caller gives.
  fs::create_directory_symlink("out", dir / "via");
  const Unpacked u = unpack_file(dir / "A.PAK", dir / "via");
  EXPECT_EQ(u.result, VESK_OK) << u.error.message;
  EXPECT_EQ(read_file(out + "/A.TXT"), bytes("AAAAAAA"));
#endif
}

// The library's restore does not wait for a tool's named temporary (which
// the termination handlers hold one at a time): where temporaries are
// named (always on Windows), vesk_unpack_file calls run side by side.
TEST_F(UnpackFile, DoesNotWaitForTheToolsTemporary) {
  const auto folder = system_files().open_directory(out);
  ASSERT_TRUE(folder);
  std::optional<OutputFile> tool;
  tool.emplace(*folder, "TOOL", host::join(out, "TOOL"), std::nullopt, OutputFile::Naming::named);
  auto library = std::async(std::launch::async, [&] { return restore_packed_file(dir / "A.PAK", out, {}); });
  // Waited on at most so long: the tool's file, dropped next, lets a waiting one go on.
  EXPECT_EQ(library.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  tool.reset();
  EXPECT_EQ(library.get().restored.kind, Restored::Kind::written);
  EXPECT_EQ(read_file(out + "/A.TXT"), bytes("AAAAAAA"));
}

#ifndef _WIN32
// What takes the target's name after it was checked, as restore_into (which
// vesk_unpack_file goes through) makes the file: a link is neither followed
// nor, unless replacing, replaced; a folder is never replaced.
TEST_F(UnpackFile, ANameTakenAfterTheCheck) {
  struct Case {
    std::string planted;
    IfExists if_exists;
    std::string failure;  // "": restored
  };
  const std::vector<Case> cases = {
      {"link", IfExists::fail, "File exists"},
      {"link", IfExists::replace, ""},
      {"dangling", IfExists::fail, "File exists"},
      {"folder", IfExists::replace, "not a regular file or a symlink; not replaced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.planted);
    TempDir run;
    write_file(run / "OLD", bytes("old"));
    const Bytes packed = seven_as("A.TXT");
    MemoryReader in(packed);
    UnpackState state;
    state.source = &in;
    const PackedHead head = read_packed_head(state);
    const auto folder = system_files().open_directory(run.path().string());
    ASSERT_TRUE(folder);
    RestoreHooks hooks;
    hooks.place_checked = [&] {
      if (c.planted == "link") fs::create_symlink("OLD", run / "A.TXT");
      if (c.planted == "dangling") fs::create_symlink("NOWHERE", run / "A.TXT");
      if (c.planted == "folder") fs::create_directory(run / "A.TXT");
    };
    try {
      const Restored restored = restore_into({*folder, "A.TXT", run / "A.TXT"}, RestoreRules{.if_exists = c.if_exists},
                                             state, head, std::nullopt, hooks);
      EXPECT_EQ(c.failure, "");
      EXPECT_EQ(restored.kind, Restored::Kind::written);
      EXPECT_FALSE(fs::is_symlink(run / "A.TXT"));
      EXPECT_EQ(read_file(run / "A.TXT"), bytes("AAAAAAA"));
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.reason(), c.failure);
      // vesk_unpack_file's VESK_EXISTS, not VESK_FILE_ERROR.
      EXPECT_EQ(failure.system_error() == EEXIST, c.planted != "folder");
      if (c.planted != "folder") {
        EXPECT_TRUE(fs::is_symlink(run / "A.TXT"));
      }
    }
    EXPECT_EQ(read_file(run / "OLD"), bytes("old"));
    EXPECT_FALSE(fs::exists(run / "NOWHERE"));
    EXPECT_EQ(run.entries(), (std::vector<std::string>{"A.TXT", "OLD"}));  // no temporary left
  }
}
#endif

#ifndef _WIN32
// Rights matter: as root, the call runs in a child that is uid 65534.
TEST_F(UnpackFile, AReadOnlyFolderAsAnOrdinaryUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs as uid 65534, which needs root";
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((dir / "A.PAK").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(out.c_str(), 0555), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(100);
    auto error = sized<vesk_error>();
    const vesk_result result =
        vesk_unpack_file((dir / "A.PAK").c_str(), out.c_str(), nullptr, nullptr, 0, nullptr, &error);
    const std::string expected = host::join(out, "A.TXT") + ": Permission denied";
    ::_exit(result == VESK_FILE_ERROR && error.message == expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::is_empty(out));
}
#endif

}  // namespace
}  // namespace vesk::test
