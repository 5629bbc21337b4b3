// Shared by the vesk tests: temporary folders, whole-file reads and writes,
// in-process runs of the command line.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "temp_files.hpp"

namespace vesk::test {

inline std::string text(const Bytes& data) { return std::string(data.begin(), data.end()); }
inline Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes example(std::string_view name) { return read_file(std::string(EXAMPLES_DIR) + "/" + std::string(name)); }

// Repetitive enough to compress, varied enough to need every kind of token.
inline Bytes sample_data(std::size_t size, unsigned seed = 1) {
  std::mt19937 rng(seed);
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) {
    data[i] = (i % 97 < 60) ? static_cast<std::uint8_t>("the quick brown fox "[i % 20]) : static_cast<std::uint8_t>(rng());
  }
  return data;
}

inline struct timespec modification_time(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

inline void set_modification_time(const std::string& path, std::int64_t seconds, long nanoseconds) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

inline RunResult vesk_run(std::vector<std::string> args, const std::string& input = {}) {
  std::vector<std::string_view> views(args.begin(), args.end());
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  const int status = run_vesk(views, in, out, err);
  return {status, out.str(), err.str()};
}

#ifdef VESK_PROGRAM
// Runs a shell command line in dir, as a user types it; VESK and VESKADOR
// name the programs. Standard output and error are kept apart.
inline RunResult run_shell(const TempDir& dir, const std::string& command) {
  const std::string line = "cd '" + dir.path().string() + "' && VESK='" VESK_PROGRAM "' VESKADOR='" VESKADOR_PROGRAM
                           "' && { " + command + "; } >'" + (dir / ".out") + "' 2>'" + (dir / ".err") + "'";
  const int raw = std::system(line.c_str());
  RunResult r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text(read_file(dir / ".out")), text(read_file(dir / ".err"))};
  std::filesystem::remove(dir / ".out");
  std::filesystem::remove(dir / ".err");
  return r;
}
#endif

}  // namespace vesk::test
