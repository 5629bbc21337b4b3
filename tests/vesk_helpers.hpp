// Shared by the vesk tests: sample data, dates, in-process runs of the
// command line.
#pragma once

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "host.hpp"
#include "process.hpp"
#include "temp_files.hpp"

namespace vesk::test {

inline Bytes example(std::string_view name) { return read_file(std::string(EXAMPLES_DIR) + "/" + std::string(name)); }

// Repetitive enough to compress, varied enough to need every kind of token.
inline Bytes sample_data(std::size_t size, unsigned seed = 1) {
  std::mt19937 rng(seed);
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) {
    data[i] =
        (i % 97 < 60) ? static_cast<std::uint8_t>("the quick brown fox "[i % 20]) : static_cast<std::uint8_t>(rng());
  }
  return data;
}

inline struct timespec modification_time(const std::string& path) {
  const host::Status status = host::status_of(path);
  EXPECT_NE(status.kind, host::Kind::missing) << path;
  return {static_cast<time_t>(status.modified.seconds), static_cast<long>(status.modified.nanoseconds)};
}

inline void set_modification_time(const std::string& path, std::int64_t seconds, long nanoseconds) {
  host::File file = host::open_file(path);
  ASSERT_TRUE(file.is_open()) << path;
  ASSERT_TRUE(file.set_modification_time({seconds, nanoseconds})) << path;
}

// Changes what path leads to, as someone might between a walk and the open
// that follows it: "rewritten in place" (the same file, now holding again),
// "another file" (a new file with other's bytes, renamed over it), "link"
// (to other), "folder", "fifo" (POSIX only), "removed"; "none" leaves it.
inline void change_entry(const std::string& path, const std::string& change, const Bytes& again,
                         const std::string& other) {
  namespace fs = std::filesystem;
  if (change == "none") return;
  if (change == "rewritten in place") {
    write_file(path, again);  // truncated and written: the same inode
    return;
  }
  if (change == "another file") {
    write_file(path + ".new", read_file(other));
    fs::rename(path + ".new", path);
    return;
  }
  fs::remove(path);
  if (change == "link") fs::create_symlink(other, path);
  if (change == "folder") fs::create_directory(path);
#ifndef _WIN32
  if (change == "fifo") {
    ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0) << path;
  }
#endif
}

inline Outcome vesk_run(std::vector<std::string> args, const std::string& input = {}) {
  std::vector<std::string_view> views(args.begin(), args.end());
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  const int status = run_vesk(views, in, out, err);
  return {.status = status, .out = out.str(), .err = err.str()};
}

#if defined(VESK_PROGRAM) && defined(VESKADOR_PROGRAM)
// Runs a built program (VESK_PROGRAM or VESKADOR_PROGRAM) with these
// arguments in dir, set up as given otherwise (standard input, a user,
// NAME=VALUE entries of the test's own).
inline Outcome run_in(const TempDir& dir, const char* program, std::vector<std::string> args, ProcessSetup setup = {}) {
  args.insert(args.begin(), program);
  setup.cwd = dir.path();
  return run_process(args, setup);
}
inline Outcome run_vesk_in(const TempDir& dir, std::vector<std::string> args, ProcessSetup setup = {}) {
  return run_in(dir, VESK_PROGRAM, std::move(args), std::move(setup));
}

// A test in a folder of its own, where it runs both programs.
class ProgramsInAFolder : public testing::Test {
 protected:
  Outcome vesk(std::vector<std::string> args, ProcessSetup setup = {}) {
    return run_vesk_in(dir, std::move(args), std::move(setup));
  }
  Outcome veskador(std::vector<std::string> args) { return run_in(dir, VESKADOR_PROGRAM, std::move(args)); }
  TempDir dir;
};

#ifndef _WIN32
// Runs a shell command line in dir, where VESK and VESKADOR name the built
// programs (as the setup's user can start them): for the cases that need
// pipes, FIFOs or other tools.
inline Outcome run_shell(const TempDir& dir, const std::string& command, ProcessSetup setup = {}) {
  setup.environment.push_back("VESK=" + runnable_for(setup, VESK_PROGRAM));
  setup.environment.push_back("VESKADOR=" + runnable_for(setup, VESKADOR_PROGRAM));
  return run_in(dir, "/bin/sh", {"-c", command}, std::move(setup));
}
#endif
#endif

}  // namespace vesk::test
