// The toolkit's process runner, which every test of a built program goes
// through: what it captures, the child's signals, and how a child that
// cannot be set up says so.
#include "process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_files.hpp"

namespace vesk::test {
namespace {

// The command runs under /bin/sh -c, so $$ in it is the very process that run_process started, and
// a signal sent there shows up in the Outcome.
Outcome shell(const std::string& command, ProcessSetup setup = {}) {
  return run_process({"/bin/sh", "-c", command}, setup);
}

TEST(RunProcess, CapturesBothOutputsTheStatusAndASignal) {
  // An Outcome lists status, signal, output and error output. A child ended by a signal has status
  // -1. The last case dies with most of its 300000 input bytes undelivered, and its five bytes of
  // output must still come back.
  const struct {
    const char* command;
    std::string input;
    Outcome want;
  } cases[] = {
      {"cat; echo err >&2; exit 3", "line one\nline two", {3, 0, "line one\nline two", "err\n"}},
      // More than a pipe holds, both ways at once.
      {"cat", std::string(300000, 'x'), {0, 0, std::string(300000, 'x'), ""}},
      {"head -c 5; kill -TERM $$", std::string(300000, 'y'), {-1, SIGTERM, "yyyyy", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const Outcome run = shell(c.command, {.input = c.input});
    EXPECT_EQ(run.status, c.want.status);
    EXPECT_EQ(run.signal, c.want.signal);
    EXPECT_EQ(run.out, c.want.out);
    EXPECT_EQ(run.err, c.want.err);
  }
}

TEST(RunProcess, ChildSignalsAreAtTheirDefaultButTheOneIgnored) {
  // The runner itself ignores SIGPIPE; the child must not inherit that.
  EXPECT_EQ(shell("kill -PIPE $$; echo alive").signal, SIGPIPE);
  EXPECT_EQ(shell("kill -INT $$; echo alive").signal, SIGINT);
  // An ignored signal stays ignored across exec, so here the shell survives its own kill, reaches
  // the echo and exits with 0.
  const Outcome ignored = shell("kill -INT $$; echo alive", {.ignored_signal = SIGINT});
  EXPECT_EQ(ignored.status, 0);
  EXPECT_EQ(ignored.out, "alive\n");
}

TEST(RunProcess, ASetUpFailureIsToldOnTheChildsStandardError) {
  TempDir dir;
  // The exit status tells the two failures apart: 125 when the folder cannot be entered, 127 when
  // the program cannot be run.
  const Outcome no_folder = run_process({"/bin/true"}, {.cwd = dir.path() / "missing"});
  EXPECT_EQ(no_folder.err, NO_CHDIR);
  EXPECT_EQ(no_folder.status, 125);
  const Outcome no_program = run_process({(dir.path() / "missing").string()});
  EXPECT_EQ(no_program.err, NO_EXEC);
  EXPECT_EQ(no_program.status, 127);
  if (::geteuid() != 0) GTEST_SKIP() << "the user cases need root";
  const auto closed = dir.path() / "closed";
  // Root owns this folder and mode 0700 shuts others out, so NO_CHDIR shows that the child enters
  // it as the new user, not as root.
  std::filesystem::create_directory(closed);
  ASSERT_EQ(::chmod(closed.c_str(), 0700), 0);
  const Outcome as_user = run_process({"/bin/true"}, unprivileged({.cwd = closed}));
  EXPECT_EQ(as_user.err, NO_CHDIR);
  EXPECT_EQ(as_user.status, 125);
  EXPECT_EQ(shell("id -u", unprivileged()).out, std::to_string(NOBODY) + "\n");
}

// A program in a folder only its owner may enter, as the built ones are in a
// clone under /root: the user a setup names still runs it, whether started
// itself, named to a shell, or not waited for.
TEST(RunProcess, AUserRunsAProgramFromAFolderOutOfItsReach) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs as uid 65534, which needs root";
  const TempDir closed;  // mkdtemp's 0700
  const std::string id = (closed.path() / "id").string();
  std::filesystem::copy_file("/usr/bin/id", id);
  ASSERT_EQ(::chmod(id.c_str(), 0755), 0);
  const ProcessSetup as_user = unprivileged();
  const std::string user = std::to_string(NOBODY) + "\n";
  const Outcome started = run_process({id, "-u"}, as_user);
  EXPECT_EQ(started.err, "");
  EXPECT_EQ(started.out, user);
  const Outcome named = run_process({"/bin/sh", "-c", "exec \"$0\" -u", runnable_for(as_user, id)}, as_user);
  EXPECT_EQ(named.err, "");
  EXPECT_EQ(named.out, user);
  const std::optional<int> status = wait_for_end(start_process({id, "-u"}, as_user));
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  // Copied only where needed: root runs the program itself.
  EXPECT_EQ(runnable_for({}, id), id);
  EXPECT_EQ(runnable_for(as_user, "/bin/sh"), "/bin/sh");
}

TEST(StartProcess, RunsUnwaitedWithTheSameSetUp) {
  TempDir dir;
  // Nothing is captured here, so the file "where" is the evidence: it exists only if SIGTERM was
  // ignored, and it names the folder the child ran in.
  const pid_t pid =
      start_process({"/bin/sh", "-c", "kill -TERM $$; pwd > where"}, {.cwd = dir.path(), .ignored_signal = SIGTERM});
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(text(read_file(dir.path() / "where")), std::filesystem::canonical(dir.path()).string() + "\n");
}

}  // namespace
}  // namespace vesk::test
