/*
 * Starts a program in a forked child and, in run_process, feeds its input and collects its outputs
 * until they end. ChildPlan gathers the arguments and environment before the fork, exec_child
 * applies the setup and replaces the child, and one poll loop in the parent serves all three pipes
 * and the timed signal. Only after that loop is the child reaped, through wait_for_end, and its
 * wait status turned into an Outcome. On Windows the included file takes the place of all this.
 */
#include "process.hpp"

#ifdef _WIN32
#include "windows_process.inc"
#else
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

#include "temp_files.hpp"

namespace vesk::test {

namespace {

// _exit skips exit handlers and stdio flushing, which would otherwise run a second time on the
// state copied from the parent.
[[noreturn]] void child_fail(std::string_view why, int status) {
  [[maybe_unused]] const auto n = ::write(2, why.data(), why.size());
  ::_exit(status);
}

// Everything the child needs, made before fork: from there to exec it may
// only make async-signal-safe calls.
struct ChildPlan {
  ChildPlan(const std::vector<std::string>& args, const ProcessSetup& setup) : strings(args), dir(setup.cwd.string()) {
    if (args.empty()) throw std::invalid_argument("no program to run");
    // May copy the program to another folder, which is work for the parent, before the fork.
    strings[0] = runnable_for(setup, strings[0]);
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    environment.insert(environment.end(), setup.environment.begin(), setup.environment.end());
    // Pointers are taken only once the vector has stopped growing: a reallocation would move the
    // strings and leave envp dangling. For the same reason a plan must stay where it was built.
    for (auto& s : environment) envp.push_back(s.data());
    envp.push_back(nullptr);
  }
  std::vector<std::string> strings;
  std::vector<char*> argv;
  std::vector<std::string> environment;
  std::vector<char*> envp;
  std::string dir;
};

// In the child: the three standard descriptors first, so that a set-up
// failure is told on the child's own standard error; every signal at its
// default action and none blocked, but for the one the setup ignores; then
// the limit, the user, the folder, and the program.
[[noreturn]] void exec_child(const ChildPlan& plan, const ProcessSetup& setup, int in, int out, int err) {
  // dup2 clears close-on-exec on the copies only.
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(125);
  // Ignored signals stay ignored across exec, and run_process ignores SIGPIPE in the parent.
  // SIGKILL and SIGSTOP refuse the call, which does no harm.
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) ::signal(signal_number, SIG_DFL);
  if (setup.ignored_signal) ::signal(*setup.ignored_signal, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (setup.file_size_limit) {
    // Set while the child may still be root, since raising a hard limit needs that right.
    const rlimit limit{*setup.file_size_limit, *setup.file_size_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) child_fail("child: setrlimit\n", 125);
  }
  if (setup.user) {
    // The user goes last: after setuid the child no longer has the right to change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(*setup.user) != 0 || ::setuid(*setup.user) != 0) {
      child_fail(NO_USER, 126);
    }
  }
  // After the switch, so the folder is entered with the new user's rights.
  if (!plan.dir.empty() && ::chdir(plan.dir.c_str()) != 0) child_fail(NO_CHDIR, 125);
  ::execve(plan.argv[0], plan.argv.data(), plan.envp.data());
  // Reached only when execve failed.
  child_fail(NO_EXEC, 127);
}

}  // namespace

ProcessSetup unprivileged(ProcessSetup setup) {
  if (::geteuid() == 0) setup.user = NOBODY;
  return setup;
}

pid_t start_process(const std::vector<std::string>& args, const ProcessSetup& setup) {
  const ChildPlan plan(args, setup);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) throw std::runtime_error("open /dev/null");
  const pid_t pid = ::fork();
  if (pid == 0) exec_child(plan, setup, null, null, null);
  ::close(null);
  if (pid < 0) throw std::runtime_error("fork");
  return pid;
}

Outcome run_process(const std::vector<std::string>& args, const ProcessSetup& setup) {
  const ChildPlan plan(args, setup);
  // A child that stops reading its input must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);

  int in_pipe[2];
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the parent's ends out of the program: if it held the write end of its own
  // input, it would never see that input end.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) exec_child(plan, setup, in_pipe[0], out_pipe[1], err_pipe[1]);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // Writing standard input while reading the outputs: a child that fills a
  // pipe before reading all its input must not stall the run.
  ::fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  Outcome run;
  std::size_t written = 0;
  int input_fd = in_pipe[1];
  if (setup.input.empty()) {
    ::close(input_fd);
    // poll skips an entry with a negative descriptor and clears its revents.
    input_fd = -1;
  }
  pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {input_fd, POLLOUT, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_outputs = 2;
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> signal_at;
  if (setup.signal_after) signal_at = Clock::now() + *setup.signal_after;
  // Runs until both outputs have ended and the input is closed, not until the child exits: a
  // grandchild that inherited an output keeps the loop going.
  while (open_outputs > 0 || fds[2].fd >= 0) {
    int wait_ms = -1;
    if (signal_at) {
      // Rounded up, because a timeout sends the signal without another look at the clock: 0.4 ms
      // left waits 1 ms, not 0. The floor of 0 matters as a negative wait would mean forever.
      wait_ms = static_cast<int>(
          std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(*signal_at - Clock::now()).count()));
    }
    const int ready = ::poll(fds, 3, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll");
    }
    // Not reaped yet, so the pid still names the child.
    if (ready == 0 && signal_at) {
      ::kill(pid, setup.signal);
      // Sends it once; later polls wait without limit.
      signal_at.reset();
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN: a hang-up is reported too, and the read then returns 0
      // and closes this end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_outputs;
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      // The pipe may take only part: if 65536 of 100000 bytes fit, the other 34464 wait for a
      // later round. Closing it afterwards is what tells the child its input has ended.
      const ssize_t n = ::write(fds[2].fd, setup.input.data() + written, setup.input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // Done, or the child closed its end: it reads no more.
      if (written == setup.input.size() || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        ::close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  // If the child cannot be waited for, run keeps status -1 and signal 0.
  if (const std::optional<int> status = wait_for_end(pid)) set_ending(run, *status);
  return run;
}

std::optional<int> wait_for_end(pid_t pid, rusage* usage) {
  int status = 0;
  pid_t waited = -1;
  while ((waited = ::wait4(pid, &status, 0, usage)) < 0 && errno == EINTR) {
  }
  if (waited != pid) return std::nullopt;
  return status;
}

void set_ending(Outcome& outcome, int wait_status) {
  // Exit status 3 gives status 3 and signal 0; death by SIGTERM leaves status at -1 and sets
  // signal to 15.
  if (WIFEXITED(wait_status)) outcome.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) outcome.signal = WTERMSIG(wait_status);
}

namespace {

std::string runnable_by_all(const std::string& path) {
  namespace fs = std::filesystem;
  const auto open_to_all = [](const fs::path& p) {
    // Only the right of others counts: 0755 passes, 0750 does not.
    return (fs::status(p).permissions() & fs::perms::others_exec) != fs::perms::none;
  };
  const fs::path program = fs::absolute(path);
  bool reachable = open_to_all(program);
  // Climbs until a folder is its own parent, so the root itself is not checked. For
  // /root/build/tool a 0700 on /root is enough to need a copy.
  for (fs::path folder = program.parent_path(); reachable && folder != folder.parent_path();
       folder = folder.parent_path()) {
    reachable = open_to_all(folder);
  }
  if (reachable) return path;
  static std::mutex lock;
  static std::map<std::string, std::string> copies;
  static TempDir folder("vesk-programs");  // mkdtemp's 0700, opened below
  // Held through the copying, so a second caller for the same program waits for the finished file.
  const std::lock_guard hold(lock);
  // Inserts an empty entry at once, so size() below already counts it: two programs named tool
  // become 1-tool and 2-tool. The path is stored last, so an attempt that throws is made again on
  // the next call.
  auto& copy = copies[program.string()];
  if (copy.empty()) {
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                       fs::perms::group_read | fs::perms::others_read);
    const std::string to = folder / (std::to_string(copies.size()) + "-" + program.filename().string());
    fs::copy_file(program, to, fs::copy_options::overwrite_existing);
    // copy_file carries over the source's mode, which may be what kept others out.
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
    copy = to;
  }
  return copy;
}

}  // namespace

std::string runnable_for(const ProcessSetup& setup, const std::string& path) {
  return setup.user ? runnable_by_all(path) : path;
}

}  // namespace vesk::test
#endif
