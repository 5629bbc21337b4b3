// The built program against real write failures: a file system that fills
// up, and a file size limit. Both must end in the write-failure message and
// status 1, never in death by a signal, with the bytes that fit on disk.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "packed_streams.hpp"
#include "process.hpp"
#include "temp_files.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::read_file;
using test::TempDir;
using test::write_file;

// The program with a file size limit (if given) set in the child, whose
// signal the runner puts back to its default first, so only the program's
// own handling keeps it alive.
test::Outcome run_program(const std::vector<std::string>& args, std::optional<rlim_t> file_size_limit = std::nullopt) {
  std::vector<std::string> argv = {VESK_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::run_process(argv, {.file_size_limit = file_size_limit});
}

constexpr std::string_view WRITE_ERROR = "\r\nError Writing Target File\r\n";

class FileSizeLimit : public testing::TestWithParam<rlim_t> {};

TEST_P(FileSizeLimit, EndsInTheWriteMessageWithWhatFits) {
  const rlim_t limit = GetParam();
  TempDir dir;
  const Bytes stream = test::raw_stream(100000);
  const Bytes output = test::raw_stream_output(stream);
  // The packed file is written here, before the limit applies to the child.
  write_file(dir.path() / "IN.PAK", stream);
  const test::Outcome exit = run_program({(dir.path() / "IN.PAK").string(), dir.path().string()}, limit);
  EXPECT_EQ(exit.signal, 0) << "killed by signal " << exit.signal;
  EXPECT_EQ(exit.status, 1);
  EXPECT_TRUE(exit.out.ends_with(WRITE_ERROR)) << exit.out;
  // Writes stop exactly at the limit: a write across it is cut there.
  EXPECT_EQ(read_file(dir.path() / "RAW.BIN"), test::prefix(output, static_cast<std::int64_t>(limit)));
}

INSTANTIATE_TEST_SUITE_P(Bytes, FileSizeLimit, testing::Values(0, 8192, 20000));

TEST(FileSizeLimit, ALimitAboveTheOutputIsNoFailure) {
  TempDir dir;
  const Bytes stream = test::raw_stream(30000);
  write_file(dir.path() / "IN.PAK", stream);
  const test::Outcome exit = run_program({(dir.path() / "IN.PAK").string(), dir.path().string()}, 1 << 20);
  EXPECT_EQ(exit.status, 0) << exit.out;
  EXPECT_EQ(read_file(dir.path() / "RAW.BIN"), test::raw_stream_output(stream));
}

// A 64 KB tmpfs mounted for the test; needs the right to mount (root outside
// a restricted container).
class FullDisk : public testing::Test {
 protected:
  void SetUp() override {
    mount_point_ = dir_.path() / "small";
    fs::create_directory(mount_point_);
    if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
      GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                   << "); needs root and the right to mount";
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
  }
  TempDir dir_;
  fs::path mount_point_;
  bool mounted_ = false;
};

TEST_F(FullDisk, EndsInTheWriteMessageWithWhatFits) {
  const Bytes stream = test::raw_stream(200000);
  const Bytes output = test::raw_stream_output(stream);
  write_file(dir_.path() / "IN.PAK", stream);
  const test::Outcome exit = run_program({(dir_.path() / "IN.PAK").string(), mount_point_.string()});
  EXPECT_EQ(exit.signal, 0);
  EXPECT_EQ(exit.status, 1);
  EXPECT_TRUE(exit.out.ends_with(WRITE_ERROR)) << exit.out;
  const Bytes kept = read_file(mount_point_ / "RAW.BIN");
  EXPECT_LT(kept.size(), output.size());
  EXPECT_GE(kept.size(), 8192u);  // the first blocks fit
  EXPECT_EQ(kept, test::prefix(output, static_cast<std::int64_t>(kept.size())));
}

}  // namespace
}  // namespace vesk
