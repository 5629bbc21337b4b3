// vesk's output files, both ways of naming them: unnamed until complete
// where the system allows it, and the hidden temporary name elsewhere. On
// this system's disk, and on the in-memory host, where every way of naming
// them can be had on one machine (files without a name, hidden temporaries
// with and without hard links) and what is in the way is planted at will:
// the host's whole tree afterwards is what the decision says, and nothing
// else.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <optional>

#include "files.hpp"
#include "memory_host.hpp"
#include "paths.hpp"
#include "vesk_helpers.hpp"

namespace vesk::test {
namespace {

using cli::Failure;
using cli::OutputFile;

// Commits and kills writers of an output file under both namings, then checks what is left in a
// fresh temporary directory. The commit test puts something at the destination, writes "new"
// beside it and commits, expecting either the finished file or an unchanged directory. The signal
// tests fork a child that writes three bytes, reports through a pipe and waits to be killed. The
// parent reads that byte before it looks at the directory or sends a signal, then reaps the child
// before checking that no entry remains.
constexpr OutputFile::Naming BOTH_NAMINGS[] = {OutputFile::Naming::unnamed_if_possible, OutputFile::Naming::named};

// Stays void because ASSERT_EQ returns from the function it stands in. A short write therefore
// ends this helper, not the calling test.
void write_text(OutputFile& out, std::string_view text) {
  ASSERT_EQ(out.write_at(0, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
            static_cast<std::int64_t>(text.size()));
}

TEST(VeskOutputFile, CommitNamesOnlyWhatMayBeReplaced) {
  struct Case {
    const char* what;
    void (*make_existing)(const TempDir&);  // what has the name "out" before the commit
    bool replace;
    bool commits;
  };
  std::vector<Case> cases = {
      {"nothing", [](const TempDir&) {}, false, true},
      {"a file", [](const TempDir& d) { write_file(d / "out", bytes("old")); }, false, false},
      {"a file, replaced", [](const TempDir& d) { write_file(d / "out", bytes("old")); }, true, true},
      // Came there after the command checked OUT: left alone.
      {"a folder", [](const TempDir& d) { std::filesystem::create_directory(d / "out"); }, true, false},
  };
#ifndef _WIN32
  // Wine makes no links, and Windows has no FIFOs.
  cases.insert(cases.end(),
               {
                   {"a dangling symlink",
                    [](const TempDir& d) { std::filesystem::create_symlink("nowhere", d / "out"); }, false, false},
                   {"a dangling symlink, replaced",
                    [](const TempDir& d) { std::filesystem::create_symlink("nowhere", d / "out"); }, true, true},
                   {"a symlink to a file, replaced",
                    [](const TempDir& d) {
                      write_file(d / "target", bytes("target"));
                      std::filesystem::create_symlink("target", d / "out");
                    },
                    true, true},
                   {"a FIFO", [](const TempDir& d) { ASSERT_EQ(::mkfifo((d / "out").c_str(), 0600), 0); }, true, false},
               });
#endif
  // Windows has no files without a name.
  const bool unnamed_files = !host::is_separator('\\');
  for (const auto naming : BOTH_NAMINGS) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (naming == OutputFile::Naming::named ? ", named" : ", unnamed"));
      const TempDir dir;
      c.make_existing(dir);
      const auto before = dir.entries();
      const std::string out = dir / "out";
      bool thrown = false;
      {
        const auto folder = cli::system_files().open_directory(dir.path().string());
        OutputFile file(*folder, "out", out, 0640, naming);
        EXPECT_EQ(file.unnamed(), unnamed_files && naming == OutputFile::Naming::unnamed_if_possible);
        write_text(file, "new");
        try {
          file.commit(cli::FileTime{1000000000, 5}, c.replace);
        } catch (const Failure& error) {
          thrown = true;
          EXPECT_NE(std::string(error.what()).find(out), std::string::npos) << error.what();
        }
      }
      EXPECT_EQ(thrown, !c.commits);
      if (c.commits) {
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(out)));
        EXPECT_EQ(read_file(out), bytes("new"));
        EXPECT_EQ(modification_time(out).tv_sec, 1000000000);
#ifndef _WIN32
        struct stat st {};
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
#endif
      } else {
        EXPECT_EQ(dir.entries(), before);  // and no temporary file left
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(out))) {
          EXPECT_EQ(read_file(out), bytes("old"));
        }
      }
      if (std::filesystem::exists(dir / "target")) {
        EXPECT_EQ(read_file(dir / "target"), bytes("target"));
      }
      EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    }
  }
}

// On the in-memory host ---------------------------------------------------

constexpr FileTime STAMP{1000000000, 5};

// The ways a host names an output file.
struct Naming {
  const char* what;
  OutputFile::Naming asked;
  bool unnamed_files;
  bool hard_links;
};
constexpr Naming NAMINGS[] = {
    {"unnamed", OutputFile::Naming::unnamed_if_possible, true, true},
    {"named, hard links", OutputFile::Naming::named, true, true},
    {"named, no hard links", OutputFile::Naming::named, true, false},
    {"no unnamed files on the host", OutputFile::Naming::unnamed_if_possible, false, false},
};

// A host with the working folder /w and a file outside it, /elsewhere/T,
// that links in /w may lead to.
struct World {
  explicit World(const Naming& naming) : host("/w") {
    host.unnamed_files = naming.unnamed_files;
    host.hard_links = naming.hard_links;
    host.add_folder("/w");
    outside = host.add_file("/elsewhere/T", bytes("outside"));
  }
  MemoryHost host;
  MemoryNodePtr outside;
};

// The tree as it was, with /w/out what the output file became.
MemoryNodePtr with_output(const MemoryNode& before) {
  MemoryNodePtr expected = copy_tree(before);
  auto out = std::make_shared<MemoryNode>();
  out->content.bytes = bytes("new");
  out->permissions = 0640;
  out->time = STAMP;
  expected->names.at("w")->names["out"] = out;
  return expected;
}

// An existing target is kept without replace (a dangling link too), and only
// a file or a link is replaced with it, the link itself, never what it leads
// to; a folder is never replaced.
TEST(VeskOutputFileInMemory, CommitKeepsOrReplacesWhatHasTheName) {
  struct Case {
    const char* what;
    std::function<void(MemoryHost&)> plant;  // what has /w/out before the commit
    bool replace;
    const char* refused;  // the reason when the commit fails; null when it names the file
  };
  const std::string exists = std::strerror(EEXIST);
  const std::string eperm = std::strerror(EPERM);
  const Case cases[] = {
      {"nothing", [](MemoryHost&) {}, false, nullptr},
      {"nothing, replacing", [](MemoryHost&) {}, true, nullptr},
      {"a file", [](MemoryHost& h) { h.add_file("/w/out", bytes("old")); }, false, exists.c_str()},
      {"a file, replaced", [](MemoryHost& h) { h.add_file("/w/out", bytes("old")); }, true, nullptr},
      {"a link to a file", [](MemoryHost& h) { h.add_link("/w/out", "/elsewhere/T"); }, false, exists.c_str()},
      {"a link to a file, replaced", [](MemoryHost& h) { h.add_link("/w/out", "/elsewhere/T"); }, true, nullptr},
      {"a dangling link", [](MemoryHost& h) { h.add_link("/w/out", "/nowhere"); }, false, exists.c_str()},
      {"a dangling link, replaced", [](MemoryHost& h) { h.add_link("/w/out", "/nowhere"); }, true, nullptr},
      {"a folder", [](MemoryHost& h) { h.add_folder("/w/out"); }, false, exists.c_str()},
      {"a folder, replacing", [](MemoryHost& h) { h.add_folder("/w/out"); }, true,
       "not a regular file or a symlink; not replaced"},
      // A rename over it fails (an immutable file): the hidden name goes too.
      {"a file that will not go, replacing", [](MemoryHost& h) { h.add_file("/w/out", bytes("old"))->pinned = true; },
       true, eperm.c_str()},
  };
  for (const Naming& naming : NAMINGS) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + naming.what);
      World world(naming);
      c.plant(world.host);
      const MemoryNodePtr before = copy_tree(*world.host.root());
      std::string refused;
      {
        const auto folder = world.host.open_directory("/w");
        ASSERT_NE(folder, nullptr);
        OutputFile file(*folder, "out", "/w/out", 0640, naming.asked);
        EXPECT_EQ(file.unnamed(), naming.unnamed_files && naming.asked == OutputFile::Naming::unnamed_if_possible);
        write_text(file, "new");
        try {
          file.commit(STAMP, c.replace);
        } catch (const Failure& error) {
          refused = error.what();
        }
      }
      if (c.refused == nullptr) {
        EXPECT_EQ(refused, "");
        EXPECT_EQ(compare_trees(*with_output(*before), *world.host.root()), "");
      } else {
        EXPECT_EQ(refused, "/w/out: " + std::string(c.refused));
        // Untouched, and no temporary left beside it.
        EXPECT_EQ(compare_trees(*before, *world.host.root()), "");
      }
      EXPECT_EQ(world.outside->writes, 0);
    }
  }
}

// A write that fails (a full disk) is reported with its reason, and the
// file given up leaves nothing: no temporary, the old target as it was.
TEST(VeskOutputFileInMemory, AFailedWriteLeavesNothing) {
  for (const Naming& naming : NAMINGS) {
    for (const bool old_target : {false, true}) {
      SCOPED_TRACE(std::string(naming.what) + (old_target ? ", over an old file" : ""));
      World world(naming);
      if (old_target) world.host.add_file("/w/out", bytes("old"));
      world.host.write_fault = {.offset = 2, .kind = FaultKind::short_else_error};
      const MemoryNodePtr before = copy_tree(*world.host.root());
      {
        const auto folder = world.host.open_directory("/w");
        ASSERT_NE(folder, nullptr);
        OutputFile file(*folder, "out", "/w/out", 0640, naming.asked);
        const std::string text = "new";
        EXPECT_EQ(file.write_at(0, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 2);
        EXPECT_EQ(file.write_errno(), ENOSPC);
        EXPECT_EQ(file.write_at(2, reinterpret_cast<const std::uint8_t*>(text.data()) + 2, 1), -1);
      }
      EXPECT_EQ(compare_trees(*before, *world.host.root()), "");
    }
  }
}

// The folder of a path the user gives, relative ones from the working
// folder, links followed as in any path given; a path that leads nowhere
// fails with the system's reason and names the path as given.
TEST(VeskOutputFileInMemory, TheFolderOfAGivenPath) {
  struct Case {
    const char* path;
    const char* lands;  // where the file is named; null when the folder cannot be opened
    int error;          // the reason then
  };
  const Case cases[] = {
      {"out.pak", "/w/out.pak", 0},           {"sub/out.pak", "/w/sub/out.pak", 0},
      {"/w/sub/../out.pak", "/w/out.pak", 0}, {"link/out.pak", "/elsewhere/out.pak", 0},
      {"missing/out.pak", nullptr, ENOENT},   {"file/out.pak", nullptr, ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    World world(NAMINGS[0]);
    world.host.add_folder("/w/sub");
    world.host.add_file("/w/file", bytes("a file"));
    world.host.add_link("/w/link", "/elsewhere");
    try {
      const cli::FolderOf place = cli::open_folder_of(c.path, world.host);
      ASSERT_NE(c.lands, nullptr);
      OutputFile file(*place.folder, place.name, c.path, std::nullopt);
      write_text(file, "new");
      file.commit(std::nullopt, false);
      const MemoryNodePtr made = world.host.resolve(c.lands);
      ASSERT_NE(made, nullptr);
      EXPECT_EQ(made->content.bytes, bytes("new"));
    } catch (const Failure& error) {
      EXPECT_EQ(c.lands, nullptr) << error.what();
      EXPECT_EQ(std::string(error.what()), std::string(c.path) + ": " + std::strerror(c.error));
    }
  }
}

// A named temporary without termination cleanup (the library's) does not
// wait for the tool's, whose name the signal handler holds: the library's
// calls run side by side. Uncommitted, it is removed all the same.
TEST(VeskOutputFile, WithoutTerminationCleanupNamedFilesRunSideBySide) {
  const TempDir dir;
  const auto folder = cli::system_files().open_directory(dir.path().string());
  ASSERT_TRUE(folder);
  OutputFile tool(*folder, "tool", dir / "tool", std::nullopt, OutputFile::Naming::named);
  write_text(tool, "tool");
  auto library = std::async(std::launch::async, [&] {
    {
      OutputFile dropped(*folder, "dropped", dir / "dropped", std::nullopt, OutputFile::Naming::named,
                         OutputFile::Cleanup::none);
      write_text(dropped, "dropped");
    }
    OutputFile file(*folder, "library", dir / "library", std::nullopt, OutputFile::Naming::named,
                    OutputFile::Cleanup::none);
    write_text(file, "library");
    file.commit(std::nullopt, false);
  });
  // Waited on at most so long: the tool's file, committed next, lets a waiting one go on.
  EXPECT_EQ(library.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  tool.commit(std::nullopt, false);
  library.get();
  EXPECT_EQ(entry_names(dir.path()), (std::vector<std::string>{"library", "tool"}));
  EXPECT_EQ(read_file(dir / "library"), bytes("library"));
}

#ifndef _WIN32
// Wine makes no links.
TEST(VeskOutputFile, StaysInItsFolderWhenThePathIsSwappedForALink) {
  for (const auto naming : BOTH_NAMINGS) {
    for (const bool replace : {false, true}) {
      SCOPED_TRACE(std::string(naming == OutputFile::Naming::named ? "named" : "unnamed") +
                   (replace ? ", replacing" : ""));
      const TempDir dir;
      std::filesystem::create_directories(dir / "sub");
      std::filesystem::create_directories(dir / "elsewhere");
      if (replace) {
        write_file(dir / "sub/out", bytes("old"));
        write_file(dir / "elsewhere/out", bytes("elsewhere"));
      }
      const auto folder = cli::system_files().open_directory(dir / "sub");
      ASSERT_TRUE(folder);
      {
        OutputFile file(*folder, "out", dir / "sub/out", std::nullopt, naming);
        write_text(file, "new");
        std::filesystem::rename(dir / "sub", dir / "moved");
        std::filesystem::create_directory_symlink("elsewhere", dir / "sub");
        file.commit(std::nullopt, replace);
      }
      EXPECT_EQ(entry_names(dir / "moved"), std::vector<std::string>{"out"});
      if (std::filesystem::exists(dir / "moved/out")) {
        EXPECT_EQ(read_file(dir / "moved/out"), bytes("new"));
      }
      EXPECT_EQ(entry_names(dir / "elsewhere"), replace ? std::vector<std::string>{"out"} : std::vector<std::string>{});
      if (replace) {
        EXPECT_EQ(read_file(dir / "elsewhere/out"), bytes("elsewhere"));
      }
    }
  }
}

// Signals, and fork for the child they stop: POSIX only.

// A child that has its output file half written, ready to be killed.
struct Child {
  pid_t pid;
  int ready;  // reads one byte once the file exists
};

Child start_writer(const std::string& destination, OutputFile::Naming naming, std::optional<int> ignored) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (ignored) ::signal(*ignored, SIG_IGN);  // as nohup leaves it
    host::remove_temporary_on_termination();
    try {
      const cli::FolderOf place = cli::open_folder_of(destination);
      OutputFile file(*place.folder, place.name, destination, std::nullopt, naming);
      const std::uint8_t some[] = {1, 2, 3};
      if (file.write_at(0, some, sizeof some) != 3) ::_exit(3);
      if (::write(pipe_fds[1], "r", 1) != 1) ::_exit(4);
      for (;;) ::pause();
    } catch (...) {
      ::_exit(5);
    }
  }
  ::close(pipe_fds[1]);
  return {pid, pipe_fds[0]};
}

TEST(VeskOutputFile, SignalsRemoveTheTemporaryFile) {
  const int signals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1,  SIGUSR2,
                         SIGXCPU, SIGVTALRM, SIGPROF, SIGABRT, SIGPOLL, SIGPWR,  SIGRTMIN, SIGRTMAX};
  for (const auto naming : BOTH_NAMINGS) {
    for (const int signal_number : signals) {
      SCOPED_TRACE(std::string(strsignal(signal_number)) + (naming == OutputFile::Naming::named ? ", named" : ""));
      const TempDir dir;
      const Child child = start_writer(dir / "out.pak", naming, std::nullopt);
      char byte = 0;
      ASSERT_EQ(::read(child.ready, &byte, 1), 1);
      ::close(child.ready);
      if (naming == OutputFile::Naming::named) {
        // Hidden and private while it is written.
        const auto entries = dir.entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].rfind(".out.pak.", 0), 0u) << entries[0];
        struct stat st {};
        ASSERT_EQ(::stat((dir / entries[0]).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
      } else {
        EXPECT_EQ(dir.entries(), std::vector<std::string>{});
      }
      ASSERT_EQ(::kill(child.pid, signal_number), 0);
      const std::optional<int> status = test::wait_for_end(child.pid);
      ASSERT_TRUE(status && WIFSIGNALED(*status)) << status.value_or(-1);
      EXPECT_EQ(WTERMSIG(*status), signal_number);
      EXPECT_EQ(dir.entries(), std::vector<std::string>{});
    }
  }
}

// The hidden temporary is removed from the folder it was made in, not
// through whatever its path leads to when the signal comes.
TEST(VeskOutputFile, ASignalRemovesTheTemporaryFromItsMovedFolder) {
  const TempDir dir;
  std::filesystem::create_directories(dir / "sub");
  std::filesystem::create_directories(dir / "elsewhere");
  const Child child = start_writer(dir / "sub/out.pak", OutputFile::Naming::named, std::nullopt);
  char byte = 0;
  ASSERT_EQ(::read(child.ready, &byte, 1), 1);
  ::close(child.ready);
  std::filesystem::rename(dir / "sub", dir / "moved");
  std::filesystem::create_directory_symlink("elsewhere", dir / "sub");
  const auto hidden = entry_names(dir / "moved");
  ASSERT_EQ(hidden.size(), 1u);
  // A file of the same name where the path now leads is not the one made.
  write_file(dir / ("elsewhere/" + hidden[0]), bytes("not vesk's"));
  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  const std::optional<int> status = test::wait_for_end(child.pid);
  ASSERT_TRUE(status && WIFSIGNALED(*status)) << status.value_or(-1);
  EXPECT_EQ(entry_names(dir / "moved"), std::vector<std::string>{});
  EXPECT_EQ(entry_names(dir / "elsewhere"), hidden);
}

TEST(VeskOutputFile, SignalsIgnoredAtStartStayIgnored) {
  const TempDir dir;
  const Child child = start_writer(dir / "out.pak", OutputFile::Naming::named, SIGINT);
  char byte = 0;
  ASSERT_EQ(::read(child.ready, &byte, 1), 1);
  ::close(child.ready);
  // The SIGINT is ignored, so the SIGTERM after it is what ends the child.
  ASSERT_EQ(::kill(child.pid, SIGINT), 0);
  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  const std::optional<int> status = test::wait_for_end(child.pid);
  ASSERT_TRUE(status && WIFSIGNALED(*status)) << status.value_or(-1);
  EXPECT_EQ(WTERMSIG(*status), SIGTERM);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

#endif

}  // namespace
}  // namespace vesk::test
