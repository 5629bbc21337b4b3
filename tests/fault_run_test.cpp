// Read and write failures injected under the whole run sequence, on real
// files in a temporary folder: the message, status 1, and what is on disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "faulty_io.hpp"
#include "host_files.hpp"
#include "packed_format.hpp"
#include "packed_streams.hpp"
#include "run.hpp"
#include "schedule.hpp"
#include "temp_files.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::FaultKind;
using test::read_file;
using test::TempDir;
using test::write_file;

// One run's faults, written as plain values so that a table row can name just the side it breaks.
// A side left at {} is meant to let its calls through.
struct Faults {
  test::Fault read = {};   // on every file the run opens, shared: a spared read counts once
  test::Fault write = {};  // likewise for writes
};

// The live form of Faults. Each FaultyHostFiles builds its own and every wrapped file refers to
// it, so spared calls are counted across one run and do not carry over into the next.
struct FaultRules {
  explicit FaultRules(const Faults& faults) : read(faults.read), write(faults.write) {}
  test::FaultRule read;
  test::FaultRule write;
};

// The real file, with failures put in front of it.
class FaultyFile final : public HostFile {
 public:
  FaultyFile(std::unique_ptr<HostFile> real, FaultRules& rules) : real_(std::move(real)), rules_(rules) {}
  std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override {
    const std::int64_t n = rules_.read.allowed(reads_++, offset, count);
    return n <= 0 ? n : real_->read_at(offset, buffer, static_cast<std::size_t>(n));
  }
  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override {
    const std::int64_t n = rules_.write.allowed(writes_++, offset, count);
    return n <= 0 ? n : real_->write_at(offset, buffer, static_cast<std::size_t>(n));
  }
  std::optional<FileTime> modification_time() override { return real_->modification_time(); }
  bool set_modification_time(FileTime time) override { return real_->set_modification_time(time); }
  bool set_permissions(unsigned permissions) override { return real_->set_permissions(permissions); }
  bool truncate(std::int64_t size) override { return real_->truncate(size); }
  bool sync() override { return real_->sync(); }
  bool close() override { return real_->close(); }
  int last_error() const override { return real_->last_error(); }

 private:
  std::unique_ptr<HostFile> real_;
  FaultRules& rules_;
  std::size_t reads_ = 0;
  std::size_t writes_ = 0;
};

// Takes over the file but keeps only a reference to the rules, which must outlive it. Null stays
// null, so a failed open or create still looks like one to the run.
std::unique_ptr<HostFile> with_faults(std::unique_ptr<HostFile> file, FaultRules& faults) {
  return file ? std::make_unique<FaultyFile>(std::move(file), faults) : nullptr;
}

// The real folder; the files it creates get the failures.
class FaultyDirectory final : public HostDirectory {
 public:
  FaultyDirectory(std::unique_ptr<HostDirectory> real, FaultRules& faults) : real_(std::move(real)), faults_(faults) {}
  void remove_file(const std::string& name) override { real_->remove_file(name); }
  std::unique_ptr<HostFile> create_new(const std::string& name) override {
    return with_faults(real_->create_new(name), faults_);
  }
  // The rest as the real folder has it: the run sequence calls none of them.
  int make_directory(const std::string& name) override { return real_->make_directory(name); }
  std::unique_ptr<HostDirectory> open_directory(const std::string& relative, bool follow_links) override {
    return real_->open_directory(relative, follow_links);
  }
  host::Kind kind_of(const std::string& name) override { return real_->kind_of(name); }
  std::unique_ptr<HostFile> create_unnamed() override { return real_->create_unnamed(); }
  bool link_unnamed(HostFile& file, const std::string& name) override { return real_->link_unnamed(file, name); }
  std::unique_ptr<HostFile> create_temporary(std::string& pattern, bool remember) override {
    return real_->create_temporary(pattern, remember);
  }
  bool link_new(const std::string& from, const std::string& to) override { return real_->link_new(from, to); }
  bool rename_replacing(const std::string& from, const std::string& to) override {
    return real_->rename_replacing(from, to);
  }

 private:
  std::unique_ptr<HostDirectory> real_;
  FaultRules& faults_;
};

// Everything goes to the real host services; only opened or created files get the faults. Folders
// and files handed out refer to faults_ here, so this object must outlive them.
class FaultyHostFiles final : public HostFiles {
 public:
  explicit FaultyHostFiles(const Faults& faults) : faults_(faults) {}
  std::optional<std::string> absolute_path(std::string_view path) override { return real_->absolute_path(path); }
  std::string join_path(std::string_view d, std::string_view n) override { return real_->join_path(d, n); }
  bool exists(const std::string& path) override { return real_->exists(path); }
  std::unique_ptr<HostFile> open_existing(const std::string& path) override {
    return with_faults(real_->open_existing(path), faults_);
  }
  std::unique_ptr<HostDirectory> open_directory(const std::string& path) override {
    auto directory = real_->open_directory(path);
    return directory ? std::make_unique<FaultyDirectory>(std::move(directory), faults_) : nullptr;
  }

 private:
  std::unique_ptr<HostFiles> real_ = make_host_files();
  FaultRules faults_;
};

// One failing run and what it must leave behind. The message is compared with the end of the
// output, since progress text may come before it.
struct RunFault {
  const char* name;
  Faults faults;
  std::string_view message;
  std::int64_t kept;  // bytes of the output on disk afterwards; -1: no target made
};

// Read faults are given as stream offsets but kept counts output bytes, so the 35 bytes ahead of
// the output are subtracted: a failure at 3 * 4096 comes after 12253 output bytes.
constexpr std::int64_t BODY = test::RAW_STREAM_BODY;
// The output is 25576 bytes: three blocks of 8192 and a last write of 1000. A short write keeps
// the bytes below the fault, while a failed one keeps nothing of its block: a fault at 9000 loses
// the whole write that starts at 8192. In the first row the spared read is the magic check, so the
// run fails at the next read of offset 0.
const RunFault RUN_FAULTS[] = {
    {"first read of the bit reader", {.read = {.offset = 0, .spared = 1}}, MSG_READ_ERROR, -1},
    {"read error at block 3", {.read = {.offset = 3 * 4096}}, MSG_READ_ERROR, flush_due(3 * 4096 - BODY)},
    {"no bytes at block 4",
     {.read = {.offset = 4 * 4096, .kind = FaultKind::empty}},
     MSG_READ_ERROR,
     flush_due(4 * 4096 - BODY)},
    {"short write at 20000", {.write = {.offset = 20000, .kind = FaultKind::short_count}}, MSG_WRITE_ERROR, 20000},
    {"short write of nothing at 8192",
     {.write = {.offset = 8192, .kind = FaultKind::short_count}},
     MSG_WRITE_ERROR,
     8192},
    {"failed write at 8192", {.write = {.offset = 8192}}, MSG_WRITE_ERROR, 8192},
    {"failed write inside block 2", {.write = {.offset = 9000}}, MSG_WRITE_ERROR, 8192},
    {"failed final write", {.write = {.offset = 3 * 8192 + 999}}, MSG_WRITE_ERROR, 3 * 8192},
};

TEST(RunFaults, MessageStatusAndTarget) {
  // The 12 bytes taken off are the run's head (8) and its count (4), which are output too.
  const Bytes stream = test::raw_stream(3 * 8192 + 1000 - 12);
  const Bytes output = test::raw_stream_output(stream);
  for (const RunFault& fault : RUN_FAULTS) {
    SCOPED_TRACE(fault.name);
    TempDir dir;
    write_file(dir.path() / "IN.PAK", stream);
    const Bytes old_target = {'o', 'l', 'd'};
    // An old file under the target's name shows whether the run got as far as replacing it.
    write_file(dir.path() / "RAW.BIN", old_target);
    FaultyHostFiles files(fault.faults);
    const std::string source = (dir.path() / "IN.PAK").string();
    const std::string dest = dir.path().string();
    const std::string_view args[] = {source, dest};
    std::ostringstream out;
    EXPECT_EQ(run_unpacker(args, files, out), 1);
    EXPECT_TRUE(out.str().ends_with(fault.message)) << out.str();
    if (fault.kept < 0) {
      // Failed before the target's turn: the old file of its name survives.
      EXPECT_EQ(read_file(dir.path() / "RAW.BIN"), old_target);
      EXPECT_EQ(out.str().find("Unpacking"), std::string::npos);
    } else {
      EXPECT_NE(out.str().find("Unpacking"), std::string::npos);
      // Comparing the whole file also proves that nothing of the old target is left and nothing
      // follows the kept bytes.
      EXPECT_EQ(read_file(dir.path() / "RAW.BIN"), test::prefix(output, fault.kept));
    }
  }
}

}  // namespace
}  // namespace vesk
