// Runs a built program as its users do: in a folder, optionally as an
// unprivileged user or under a file size limit, with standard input given
// and standard output and error captured.
#pragma once

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::test {

#ifdef _WIN32
// Users and file size limits have no counterpart there: a setup that asks for
// either fails the run (tests that need them are POSIX-only).
using uid_t = std::uint32_t;
using rlim_t = std::uint64_t;
#endif

// The user the tests run as where a right matters: root bypasses them.
inline constexpr uid_t NOBODY = 65534;

// What the child writes to standard error when it cannot set up the run.
inline constexpr std::string_view NO_USER = "child: cannot switch user\n";
inline constexpr std::string_view NO_EXEC = "child: cannot exec\n";
inline constexpr std::string_view NO_CHDIR = "child: cannot enter the folder\n";

struct ProcessSetup {
  std::filesystem::path cwd = {};              // empty: the test's own
  std::optional<uid_t> user = {};              // setuid (and setgid, no groups) to this before exec; needs root
  std::optional<rlim_t> file_size_limit = {};  // RLIMIT_FSIZE, with SIGXFSZ at its default action
  std::string input = {};                      // standard input, then its end
  std::vector<std::string> environment = {};   // NAME=VALUE entries added to the test's own
  std::optional<int> ignored_signal = {};      // ignored in the child, as nohup leaves it; all others at their default
  // Sent to the child this long after its start if it is still running then:
  // a run cut short mid-way.
  std::optional<std::chrono::milliseconds> signal_after = {};
  int signal = SIGTERM;
};

// The same setup as NOBODY when running as root, so that rights apply. On
// Windows the setup as it is: the tests run as an ordinary user there.
ProcessSetup unprivileged(ProcessSetup setup = {});

struct Outcome {
  int status = -1;  // exit status, -1 when killed
  int signal = 0;   // the signal that killed it
  std::string out;
  std::string err;
};

// argv[0] is the program's path; on POSIX the child runs it as
// runnable_for(setup, argv[0]) gives it, so that setup.user can start it.
// The child starts with every signal at its default action and none
// blocked, but for setup.ignored_signal. On Windows the arguments reach the
// program as UTF-16, quoted as its run-time library splits them.
Outcome run_process(const std::vector<std::string>& argv, const ProcessSetup& setup = {});

#ifndef _WIN32
// The same child, not waited for: for a test that signals it and then waits
// for it itself. Its standard input, output and error are the null device,
// and setup.input is not used.
pid_t start_process(const std::vector<std::string>& argv, const ProcessSetup& setup = {});

// Waits for the child to end, through interruptions: its wait status, or
// nothing when it cannot be waited for. usage, when given, gets what the
// child used.
std::optional<int> wait_for_end(pid_t pid, rusage* usage = nullptr);

// The exit status or the signal that ended a child, from its wait status.
void set_ending(Outcome& outcome, int wait_status);

// The program at path as setup's user can start it: when the setup names a
// user, path itself if every user may enter each folder on the way and run
// it, else a copy in a folder every user can reach (made once a program and
// removed when the test program ends: a build tree in a folder only its
// owner may enter, a clone under /root, is out of that user's reach
// otherwise); without a user, path. For a program named to the child in an
// argument or the environment (a shell's); argv[0] goes through it already.
std::string runnable_for(const ProcessSetup& setup, const std::string& path);
#endif

}  // namespace vesk::test
