// The built vesk and veskador programs run on real files in a temporary
// folder, as a user runs them: exit status, standard output and error, bytes
// and dates on disk.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "vesk_helpers.hpp"

namespace vesk::test {
namespace {

class VeskProgram : public testing::Test {
 protected:
  // Runs a shell command line in the folder; VESK and VESKADOR name the programs.
  RunResult shell(const std::string& command) {
    const std::string line = "cd '" + dir.path().string() + "' && VESK='" VESK_PROGRAM "' VESKADOR='" VESKADOR_PROGRAM
                             "' && { " + command + "; } >'" + (dir / ".out") + "' 2>'" + (dir / ".err") + "'";
    const int raw = std::system(line.c_str());
    RunResult r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text(read_file(dir / ".out")), text(read_file(dir / ".err"))};
    std::filesystem::remove(dir / ".out");
    std::filesystem::remove(dir / ".err");
    return r;
  }
  TempDir dir;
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

    RunResult r = shell(std::string("\"$VESK\" pack ") + name);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    r = shell(std::string("\"$VESKADOR\" ") + name + ".pak out");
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
  RunResult r = shell("cat in.bin | \"$VESK\" pack - -o - --name IN.BIN | tee in.pak | \"$VESK\" cat - > back.bin");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "back.bin"), data);
  r = shell("\"$VESK\" test - < in.pak");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "-: OK, 0 bytes after the last token\n");
  r = shell("\"$VESK\" info in.pak | grep -E '^(name|unpacked-size):'");
  EXPECT_EQ(r.out, "name: IN.BIN\nunpacked-size: 70000\n");
  // A file name that is a pipe is read like standard input.
  r = shell("mkfifo fifo && (cat in.pak > fifo &) && \"$VESK\" cat fifo | cmp - in.bin 2>&1 || echo differ");
  EXPECT_EQ(r.out, "");
}

TEST_F(VeskProgram, StatusAndStreams) {
  write_file(dir / "AB.PAK", example("AB.PAK"));
  Bytes cut = example("AB.PAK");
  cut.pop_back();
  write_file(dir / "CUT.PAK", cut);
  struct Case {
    std::string command;
    int status;
    std::string out;
    bool err_empty;
  };
  const Case cases[] = {
      {"\"$VESK\"", 2, "", false},
      {"\"$VESK\" pack", 2, "", false},
      {"\"$VESK\" pack AB.PAK --level 0", 2, "", false},
      {"\"$VESK\" --version | head -c 5", 0, "vesk ", true},
      {"\"$VESK\" test AB.PAK", 0, "AB.PAK: OK, 0 bytes after the last token\n", true},
      {"\"$VESK\" test CUT.PAK AB.PAK", 1,
       "CUT.PAK: FAILED: Read Past end of Read Buffer\nAB.PAK: OK, 0 bytes after the last token\n", true},
      {"\"$VESK\" cat AB.PAK", 0, "ABABABAB", true},
      {"\"$VESK\" cat CUT.PAK", 1, "", false},
      {"\"$VESK\" info AB.PAK | head -n 3", 0, "file: AB.PAK\nname: AB.TXT\nversion: 1.10\n", true},
      {"\"$VESK\" info nothing.pak", 1, "", false},
      // Output that cannot be written is a failure of every command.
      {"\"$VESK\" cat AB.PAK > /dev/full", 1, "", false},
      {"\"$VESK\" info AB.PAK > /dev/full", 1, "", false},
      {"\"$VESK\" test AB.PAK > /dev/full", 1, "", false},
      {"\"$VESK\" pack AB.PAK -o - > /dev/full", 1, "", false},
      {"\"$VESK\" --help > /dev/full", 1, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const RunResult r = shell(c.command);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err.empty(), c.err_empty) << r.err;
  }
}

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
      const RunResult r = shell(std::string("export VESK TMPDIR=\"$PWD/") + tmpdir + "\"; timeout 60 sh -c '" + c.command +
                                "'; s=$?; rm -f f; exit $s");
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

TEST_F(VeskProgram, InterruptedPackLeavesNoFile) {
  // Stopped while it writes its temporary file: neither OUT nor the
  // temporary file remains.
  const RunResult r = shell(
      "yes 'some text to pack, some more text' | head -c 30000000 > big.txt && "
      "\"$VESK\" pack -9 big.txt -o stopped.pak & pid=$!; "
      "n=0; while [ $n -lt 1000 ] && ! ls -A | grep -q '^[.]stopped[.]pak[.]'; do sleep 0.01; n=$((n+1)); done; "
      "if ls -A | grep -q '^[.]stopped[.]pak[.]'; then kill -TERM $pid; wait $pid; echo $?; else wait $pid; echo late; fi; "
      "rm big.txt");
  if (r.out == "late\n") GTEST_SKIP() << "the pack ended before it could be stopped";
  EXPECT_EQ(r.out, "143\n") << r.err;
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vesk::test
