// The built vesk and veskador programs run on real files in a temporary
// folder, as a user runs them: exit status, standard output and error, bytes
// and dates on disk.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#endif

#include <cerrno>
#include <cstring>
#include <optional>

#include "paths.hpp"
#include "vesk_helpers.hpp"

namespace vesk::test {
namespace {

class VeskProgram : public ProgramsInAFolder {
 protected:
#ifndef _WIN32
  // Runs a shell command line in the folder; VESK and VESKADOR name the
  // programs, NULL_DEVICE a character device that discards what it is given.
  Outcome shell(const std::string& command) {
    return run_shell(dir, command, {.environment = {"NULL_DEVICE=" + null_device()}});
  }
  // The system's /dev/null only when not root: a regressed pack that renames
  // over its OUT would replace the machine's own device as root, so root
  // gets one of its own, in a folder apart so that the test folder holds
  // only what the commands make.
  std::string null_device() {
    if (::geteuid() != 0) return "/dev/null";
    const std::string path = devices / "null";
    if (::access(path.c_str(), F_OK) != 0 && ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
      ADD_FAILURE() << "mknod " << path << ": " << std::strerror(errno);
    }
    return path;
  }
  TempDir devices{"vesk-devices"};
#endif
};

TEST_F(VeskProgram, PackThenVeskadorRestoresBytesAndDate) {
  std::filesystem::create_directory(dir / "out");
  const std::pair<const char*, std::size_t> files[] = {
      {"EMPTY.TXT", 0}, {"ONE.BIN", 1}, {"BLOCK.DAT", 8193}, {"LARGE.DAT", 100000}};
  long nanoseconds = 1;
  for (const auto& [name, size] : files) {
    SCOPED_TRACE(name);
    const Bytes data = sample_data(size, static_cast<unsigned>(size));
    write_file(dir / name, data);
    set_modification_time(dir / name, 1000000000 + static_cast<std::int64_t>(size), nanoseconds);
    nanoseconds = nanoseconds * 10 + 7;

    Outcome r = vesk({"pack", name});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    r = veskador({std::string(name) + ".pak", "out"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string restored = dir / ("out/" + std::string(name));
    EXPECT_EQ(read_file(restored), data);
    const struct timespec original = modification_time(dir / name);
    const struct timespec stamp = modification_time(restored);
    EXPECT_EQ(stamp.tv_sec, original.tv_sec);
    EXPECT_EQ(stamp.tv_nsec, original.tv_nsec);
  }
}

TEST_F(VeskProgram, Pipelines) {
  const Bytes data = sample_data(70000, 5);
  write_file(dir / "in.bin", data);
  // pack from a pipe to a pipe, then test, info and cat from pipes.
  const Outcome packed = vesk({"pack", "-", "-o", "-", "--name", "IN.BIN"}, {.input = text(data)});
  ASSERT_EQ(packed.status, 0) << packed.err;
  write_file(dir / "in.pak", bytes(packed.out));
  Outcome r = vesk({"cat", "-"}, {.input = packed.out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == text(data)) << r.out.size() << " bytes";
  r = vesk({"test", "-"}, {.input = packed.out});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "-: OK, 0 bytes after the last token\n");
  r = vesk({"info", "in.pak"});
  EXPECT_NE(r.out.find("\nname: IN.BIN\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nunpacked-size: 70000\n"), std::string::npos) << r.out;
#ifndef _WIN32
  // A file name that is a pipe is read like standard input (POSIX: FIFOs).
  r = shell("mkfifo fifo && (cat in.pak > fifo &) && \"$VESK\" cat fifo | cmp - in.bin 2>&1 || echo differ");
  EXPECT_EQ(r.out, "");
#endif
}

TEST_F(VeskProgram, StatusAndStreams) {
  write_file(dir / "AB.PAK", example("AB.PAK"));
  Bytes cut = example("AB.PAK");
  cut.pop_back();
  write_file(dir / "CUT.PAK", cut);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // standard output, or its start when head is set
    bool err_empty;
    bool head = false;
  };
  const Case cases[] = {
      {{}, 2, "", false},
      {{"pack"}, 2, "", false},
      {{"pack", "AB.PAK", "--level", "0"}, 2, "", false},
      {{"--version"}, 0, "vesk ", true, true},
      {{"test", "AB.PAK"}, 0, "AB.PAK: OK, 0 bytes after the last token\n", true},
      {{"test", "CUT.PAK", "AB.PAK"},
       1,
       "CUT.PAK: FAILED: Read Past end of Read Buffer\nAB.PAK: OK, 0 bytes after the last token\n",
       true},
      {{"cat", "AB.PAK"}, 0, "ABABABAB", true},
      {{"cat", "CUT.PAK"}, 1, "", false},
      {{"info", "AB.PAK"}, 0, "file: AB.PAK\nname: AB.TXT\nversion: 1.10\n", true, true},
      {{"info", "nothing.pak"}, 1, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome r = vesk(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(c.head ? r.out.substr(0, c.out.size()) : r.out, c.out);
    EXPECT_EQ(r.err.empty(), c.err_empty) << r.err;
  }
}

#ifndef _WIN32
// The rest needs the shell, FIFOs, sockets, signals, other users, terminals
// or /dev/full: POSIX only.

// Where it exists, /dev/full: every write fails with ENOSPC.
bool have_full_device() {
  struct stat st {};
  return ::stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode);
}

// FIFOs, /dev/zero, TMPDIR and the shell's pipes: POSIX only.
TEST_F(VeskProgram, NonSeekableInputIsStreamedNotSpooled) {
  const Bytes data = sample_data(1500000, 8);
  write_file(dir / "in.bin", data);
  ASSERT_EQ(shell("\"$VESK\" pack in.bin --name IN.BIN").status, 0);
  const std::string too_long = " is 2^31 bytes or more; a packed file holds at most 2147483647 bytes\n";
  // The writer goes on after the packed file until the reader leaves.
  const std::string fifo = "mkfifo f && ({ cat in.bin.pak && exec cat /dev/zero; } > f 2>/dev/null &) && ";
  struct Case {
    std::string command;
    int status;
    std::string out;  // "=in.bin": the bytes of in.bin
    std::string err;
    bool reads_2_gib = false;
  };
  const Case cases[] = {
      {"\"$VESK\" info /dev/zero", 1, "", "vesk info: /dev/zero: not a packed file\n"},
      {"\"$VESK\" test /dev/zero", 1, "/dev/zero: FAILED: not a packed file\n", ""},
      {"\"$VESK\" cat /dev/zero", 1, "", "vesk cat: /dev/zero: not a packed file\n"},
      {"yes | \"$VESK\" test -", 1, "-: FAILED: not a packed file\n", ""},
      {"{ cat in.bin.pak && exec yes; } | \"$VESK\" test -", 1, "", "vesk test: -" + too_long, true},
      {"cat in.bin.pak | \"$VESK\" test -", 0, "-: OK, 0 bytes after the last token\n", ""},
      {fifo + "\"$VESK\" info f", 1, "", "vesk info: f" + too_long, true},
      {fifo + "\"$VESK\" test f", 1, "", "vesk test: f" + too_long, true},
      {fifo + "\"$VESK\" cat f", 0, "=in.bin", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // A fresh, empty folder for temporary files, and one that does not exist:
    // a spool needs one beyond a megabyte, streaming never does. (Reading
    // 2 GiB once is enough.)
    for (const char* tmpdir : {"tmp", "missing"}) {
      if (c.reads_2_gib && std::string_view(tmpdir) == "tmp") continue;
      std::filesystem::create_directory(dir / "tmp");
      const Outcome r = shell(std::string("export VESK TMPDIR=\"$PWD/") + tmpdir + "\"; timeout 60 sh -c '" +
                              c.command + "'; s=$?; rm -f f; exit $s");
      EXPECT_EQ(r.status, c.status) << tmpdir;
      if (c.out == "=in.bin") {
        EXPECT_TRUE(r.out == text(data)) << r.out.size() << " bytes";
      } else {
        EXPECT_EQ(r.out, c.out);
      }
      EXPECT_EQ(r.err, c.err);
      EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
      EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    }
  }
}

// A spool beyond a megabyte needs a temporary folder; one that cannot be
// used is named escaped, like every path, whichever input needed it.
TEST_F(VeskProgram, UnusableTemporaryFolderIsNamedEscaped) {
  write_file(dir / "in.bin", sample_data(1500000));
  const std::string tmpdir = "export TMPDIR=\"$PWD/no\001where\"; ";
  const std::string missing = "/no\\x01where: No such file or directory\n";
  const std::pair<std::string, std::string> cases[] = {
      {"cat in.bin | \"$VESK\" pack - -n A -o a.pak", "vesk pack: temporary file in " + dir.path().string() + missing},
      {"mkfifo f && (cat in.bin > f &) && \"$VESK\" pack f -n A -o a.pak",
       "vesk pack: f: temporary file in " + dir.path().string() + missing},
  };
  for (const auto& [command, err] : cases) {
    SCOPED_TRACE(command);
    const Outcome r = shell(tmpdir + command + "; s=$?; rm -f f; exit $s");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err);
    EXPECT_FALSE(std::filesystem::exists(dir / "a.pak"));
  }
}

TEST_F(VeskProgram, WriteErrorsGiveTheReason) {
  if (!have_full_device()) GTEST_SKIP() << "no /dev/full on this system";
  write_file(dir / "AB.PAK", example("AB.PAK"));
  write_file(dir / "big.bin", sample_data(300000));
  ASSERT_EQ(shell("\"$VESK\" pack big.bin").status, 0);
  const std::pair<std::string, std::string> cases[] = {
      // Restored bytes kept in the stream's buffer until the end, and more
      // than it holds.
      {"\"$VESK\" cat AB.PAK > /dev/full", "vesk cat: standard output: write error: No space left on device\n"},
      {"\"$VESK\" cat big.bin.pak > /dev/full", "vesk cat: standard output: write error: No space left on device\n"},
      {"\"$VESK\" pack big.bin -o - > /dev/full", "vesk pack: standard output: write error: No space left on device\n"},
      {"\"$VESK\" pack big.bin -o /dev/full", "vesk pack: /dev/full: write error: No space left on device\n"},
  };
  for (const auto& [command, err] : cases) {
    SCOPED_TRACE(command);
    const Outcome r = shell(command);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err);
  }
}

// Output that cannot be written is a failure of every command.
TEST_F(VeskProgram, EveryCommandFailsOnAFullOutput) {
  if (!have_full_device()) GTEST_SKIP() << "no /dev/full on this system";
  write_file(dir / "AB.PAK", example("AB.PAK"));
  for (const char* command :
       {"\"$VESK\" info AB.PAK > /dev/full", "\"$VESK\" test AB.PAK > /dev/full", "\"$VESK\" --help > /dev/full",
        "\"$VESK\" help unpack > /dev/full", "\"$VESK\" unpack --help > /dev/full"}) {
    SCOPED_TRACE(command);
    const Outcome r = shell(command);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vesk: standard output: write error: No space left on device\n");
  }
}

TEST_F(VeskProgram, OutputsThatAreNotRegularFiles) {
  write_file(dir / "in.bin", sample_data(50000));
  // A socket, which no shell command makes.
  const std::string socket_path = dir / "sock";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  struct Case {
    std::string command;  // in a folder of its own holding in.bin
    int status;
    std::string out;
    std::string err;
    bool needs_root = false;
  };
  const Case cases[] = {
      // Written in place, in order, without -f; the device stays a device.
      {"\"$VESK\" pack in.bin -o \"$NULL_DEVICE\" && test -c \"$NULL_DEVICE\" && echo ok", 0, "ok\n", ""},
      {"mknod null c 1 3 && \"$VESK\" pack -f in.bin -o null && test -c null && echo ok", 0, "ok\n", "", true},
      // (A failed pack still opens the FIFO, so that the reader ends.)
      {"mkfifo f && { cat f > got & } && { \"$VESK\" pack in.bin -o f || : > f; } && wait && test -p f && "
       "\"$VESK\" pack in.bin -o - | cmp - got && echo ok",
       0, "ok\n", ""},
      {"ln -s \"$NULL_DEVICE\" n && \"$VESK\" pack in.bin -o n && test -L n && echo ok", 0, "ok\n", ""},
      // Refused, and left as they are.
      {"\"$VESK\" pack -f in.bin -o ../sock; echo $?; test -S ../sock && echo ok", 0, "1\nok\n",
       "vesk pack: ../sock: is a socket; OUT must be a file, a character device or a FIFO\n"},
      {"mkdir d && \"$VESK\" pack -f in.bin -o d; echo $?; test -d d && echo ok", 0, "1\nok\n",
       "vesk pack: d: is a directory\n"},
      // A symlink is an existing OUT even when it leads nowhere; -f replaces
      // the link itself, never what it leads to.
      {"ln -s nowhere l && \"$VESK\" pack in.bin -o l; echo $?; test -L l && echo ok", 0, "1\nok\n",
       "vesk pack: l already exists; use -f to replace it\n"},
      {"ln -s nowhere l && \"$VESK\" pack -f in.bin -o l && test -f l && ! test -L l && ! test -e nowhere && echo ok",
       0, "ok\n", ""},
      {"echo keep > t && ln -s t l && \"$VESK\" pack -f in.bin -o l && ! test -L l && test \"$(cat t)\" = keep && "
       "echo ok",
       0, "ok\n", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::string folder = "c";  // (operator+ here upsets g++ 12's -Wrestrict)
    folder += std::to_string(n++);
    if (c.needs_root && ::geteuid() != 0) continue;
    const Outcome r = shell("mkdir " + folder + " && cp in.bin " + folder + " && cd " + folder + " && " + c.command);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  ::close(sock);
}

TEST_F(VeskProgram, NoBinaryOutputToATerminal) {
  write_file(dir / "AB.PAK", example("AB.PAK"));
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const std::string tty = ::ptsname(terminal);
  const std::string packed_refused = "vesk pack: packed data not written to a terminal; use -f to force it\n";
  const std::pair<std::string, std::string> cases[] = {
      {"\"$VESK\" cat AB.PAK > \"$TTY\"", "vesk cat: restored data not written to a terminal; use -f to force it\n"},
      {"\"$VESK\" pack AB.PAK -o - > \"$TTY\"", packed_refused},
      {"\"$VESK\" pack AB.PAK -o \"$TTY\"", packed_refused},
      {"\"$VESK\" cat -f AB.PAK > \"$TTY\"", ""},
      {"\"$VESK\" pack -f AB.PAK -o - > \"$TTY\"", ""},
      {"\"$VESK\" pack --force AB.PAK -o \"$TTY\"", ""},
      {"\"$VESK\" cat AB.PAK | cat > \"$TTY\"", ""},
  };
  for (const auto& [command, err] : cases) {
    SCOPED_TRACE(command);
    const Outcome r = shell("TTY='" + tty + "' && " + command);
    EXPECT_EQ(r.status, err.empty() ? 0 : 1);
    EXPECT_EQ(r.err, err);
  }
  ::close(terminal);
}

// The descriptor through which the process writes a file in folder other
// than input, once it has one; empty if it ended first.
std::string output_descriptor(pid_t pid, const std::string& folder, const std::string& input) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (int tries = 0; tries < 60000; ++tries) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
      const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
      if (!error && target.rfind(folder + "/", 0) == 0 && target != input) return entry.path().string();
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return {};
    ::usleep(1000);
  }
  return {};
}

TEST_F(VeskProgram, PackAsAnOrdinaryUser) {
  // Linking the finished file into place needs no privilege.
  const ProcessSetup as_user = unprivileged({.cwd = dir.path()});
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  write_file(dir / "in.txt", sample_data(20000));
  ASSERT_EQ(::chmod((dir / "in.txt").c_str(), 0644), 0);
  for (const auto& args :
       {std::vector<std::string>{"pack", "in.txt"}, std::vector<std::string>{"pack", "-f", "in.txt"}}) {
    SCOPED_TRACE(args[1]);
    std::vector<std::string> argv = {VESK_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    const Outcome run = run_process(argv, as_user);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.txt", "in.txt.pak"}));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "in.txt.pak").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, as_user.user.value_or(::geteuid()));
  }
  EXPECT_EQ(shell("\"$VESK\" cat in.txt.pak | cmp - in.txt && echo same").out, "same\n");
}

TEST_F(VeskProgram, InterruptedPackLeavesNoFile) {
  // Big enough to take a few seconds, and sparse, so it costs no space.
  const std::string input = dir / "big.bin";
  write_file(input, {});
  std::filesystem::resize_file(input, 300u << 20);
  const std::string folder = std::filesystem::canonical(dir.path()).string();  // as /proc shows it
  struct Case {
    int signal_number;
    std::optional<int> ignored;
    int ends_by;
  };
  const Case cases[] = {
      {SIGHUP, {}, SIGHUP},
      {SIGINT, {}, SIGINT},
      {SIGQUIT, {}, SIGQUIT},
      {SIGTERM, {}, SIGTERM},
      {SIGPIPE, {}, SIGPIPE},
      {SIGALRM, {}, SIGALRM},
      {SIGUSR1, {}, SIGUSR1},
      {SIGUSR2, {}, SIGUSR2},
      {SIGXCPU, {}, SIGXCPU},
      {SIGVTALRM, {}, SIGVTALRM},
      {SIGPROF, {}, SIGPROF},
      {SIGKILL, {}, SIGKILL},
      // Ignored at start: the SIGTERM sent after it is what ends vesk.
      {SIGINT, SIGINT, SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal_number)) + (c.ignored ? ", ignored at start" : ""));
    const pid_t pid =
        start_process({VESK_PROGRAM, "pack", "big.bin", "-o", "out.pak"}, {.cwd = folder, .ignored_signal = c.ignored});
    ASSERT_GT(pid, 0);
    const std::string output = output_descriptor(pid, folder, folder + "/big.bin");
    if (output.empty()) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      FAIL() << "vesk ended before it was stopped";
    }
    // Only its owner can read it while it is written.
    struct stat st {};
    EXPECT_EQ(::stat(output.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    ASSERT_EQ(::kill(pid, c.signal_number), 0);
    if (c.ends_by != c.signal_number) {
      ASSERT_EQ(::kill(pid, c.ends_by), 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.ends_by);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"big.bin"});
    for (const auto& name : dir.entries()) {
      if (name != "big.bin") std::filesystem::remove(dir / name);  // so that the next case starts clean
    }
  }
}

#endif

#ifdef _WIN32
// Either separator is typed, and '\' shown as it is; the folders of -d are
// made whatever separates them; an -o that starts at a root or a drive is
// not put under -d.
TEST_F(VeskProgram, WindowsPathsTakeBothSeparators) {
  const Bytes data = sample_data(3000, 4);
  std::filesystem::create_directories(dir / "in/sub");
  write_file(dir / "in/sub/A.TXT", data);
  Outcome r = vesk({"pack", "in\\sub/A.TXT", "-o", "in/sub\\A.PAK"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = vesk({"info", "in\\sub/A.PAK"});
  EXPECT_TRUE(r.out.starts_with("file: in\\sub/A.PAK\nname: A.TXT\n")) << r.out;
  r = vesk({"info", "in\\missing.pak"});
  EXPECT_EQ(r.err, "vesk info: in\\missing.pak: No such file or directory\n");
  r = vesk({"unpack", "-v", "-d", "out\\deep/er", "in/sub\\A.PAK"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "in/sub\\A.PAK -> out\\deep/er\\A.TXT\nrestored 1 file, 3.0 kB\n");
  EXPECT_EQ(read_file(dir / "out/deep/er/A.TXT"), data);
  // Arguments reach the program whole: spaces, a trailing '\' before the
  // closing quote, and letters beyond ASCII (UTF-16 on the command line).
  r = vesk({"unpack", "-v", "-d", "out dir\\", "-o", "new file.txt", "in/sub/A.PAK"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "in/sub/A.PAK -> out dir\\new file.txt\nrestored 1 file, 3.0 kB\n");
  EXPECT_EQ(read_file(dir / "out dir/new file.txt"), data);
  r = vesk({"unpack", "-q", "-d", "caf\xc3\xa9", "-o", "\xc3\xa9t\xc3\xa9.txt", "in/sub/A.PAK"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir.path() / utf8_path("caf\xc3\xa9/\xc3\xa9t\xc3\xa9.txt")), data);

  const std::string absolute = dir.path().string();  // "C:\...\vesk-test.N"
  const std::pair<std::string, std::string> outputs[] = {
      {absolute + "\\B.TXT", "B.TXT"},
      {dir.path().generic_string() + "/C.TXT", "C.TXT"},
      {absolute.substr(2) + "\\D.TXT", "D.TXT"},   // from the root of the working drive
      {absolute.substr(0, 2) + "E.TXT", "E.TXT"},  // from the drive's current folder, the working one
      {"F.TXT", "out\\F.TXT"},
  };
  for (const auto& [output, written] : outputs) {
    SCOPED_TRACE(output);
    r = vesk({"unpack", "-q", "-d", "out", "-o", output, "in/sub/A.PAK"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / written), data);
  }
}

// The same-file test goes by volume and file number: the input under
// another spelling is still the input.
TEST_F(VeskProgram, TheInputUnderAnotherSpellingIsRefusedAsOutput) {
  const Bytes data = sample_data(5000, 6);
  write_file(dir / "in.bin", data);
  for (const std::string& output : {std::string("IN.BIN"), std::string(".\\In.Bin"),
                                    dir.path().generic_string() + "/IN.bin", dir.path().string() + "/x\\..\\in.BIN"}) {
    SCOPED_TRACE(output);
    const Outcome r = vesk({"pack", "-f", "in.bin", "-o", output});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vesk pack: " + output + " is the input file itself\n");
    EXPECT_EQ(read_file(dir / "in.bin"), data);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.bin"});
  }
}

// A target with the read-only attribute: without -f it is an existing file
// like any other; -f replaces it as the system's rename does.
TEST_F(VeskProgram, AReadOnlyTarget) {
  namespace fs = std::filesystem;
  const auto read_only = [](const fs::path& path, bool on) {
    fs::permissions(path, on ? fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read : fs::perms::all);
  };
  const Bytes data = sample_data(5000, 7);
  write_file(dir / "in.bin", data);
  write_file(dir / "in.bin.pak", bytes("old"));
  read_only(dir / "in.bin.pak", true);
  Outcome r = vesk({"pack", "in.bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vesk pack: in.bin.pak already exists; use -f to replace it\n");
  EXPECT_EQ(read_file(dir / "in.bin.pak"), bytes("old"));
  r = vesk({"pack", "-f", "in.bin"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.bin", "in.bin.pak"}));
  read_only(dir / "in.bin.pak", false);

  write_file(dir / "old.txt", bytes("old"));
  ASSERT_EQ(vesk({"pack", "in.bin", "-o", "A.PAK", "--name", "old.txt"}).status, 0);
  read_only(dir / "old.txt", true);
  r = vesk({"unpack", "A.PAK"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vesk unpack: A.PAK: old.txt exists; use -f\n");
  r = vesk({"unpack", "-f", "A.PAK"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "old.txt"), data);
  read_only(dir / "old.txt", false);
}
#endif

}  // namespace
}  // namespace vesk::test
