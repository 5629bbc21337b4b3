// Many runs of the built programs at once, each on its own files in its own
// folder, some stopped by a signal mid-way: every run that finishes leaves
// exactly its right output, and no run leaves anything else behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "decode.hpp"
#include "memory_io.hpp"
#include "packer.hpp"
#include "process.hpp"
#include "temp_files.hpp"
#include "vesk_helpers.hpp"

namespace vesk::test {
namespace {

constexpr int JOBS = 64;

enum class Kind { pack, restore, unpack };  // vesk pack, veskador, vesk unpack

struct Job {
  Kind kind;
  std::filesystem::path folder;
  Bytes data;    // the plain file
  bool stopped;  // sent SIGTERM a few milliseconds in
  Outcome outcome;
};

Bytes packed_copy(const Bytes& data, const std::string& name) {
  MemoryReader in(data);
  MemoryWriter out;
  PackOptions options;
  options.stored_name = name;
  pack(in, static_cast<std::int64_t>(data.size()), out, options);
  return out.bytes;
}

Bytes restored(const Bytes& packed) {
  MemoryReader in(packed);
  MemoryWriter out;
  decode_packed(in, out);
  return out.bytes;
}

TEST(Stress, SixtyFourRunsAtOnceSomeStopped) {
  TempDir root("vesk-stress");
  std::vector<Job> jobs(JOBS);
  for (int i = 0; i < JOBS; ++i) {
    Job& job = jobs[static_cast<std::size_t>(i)];
    job.kind = i % 2 == 0 ? Kind::pack : i % 4 == 1 ? Kind::restore : Kind::unpack;
    job.folder = root.path() / ("job" + std::to_string(i));
    std::filesystem::create_directory(job.folder);
    // From 64 KB to a few MB, so that the stopped runs are caught at
    // different points, and some finish before the signal comes.
    job.data = sample_data(std::size_t{65536} << (i % 6), static_cast<unsigned>(i));
    job.stopped = i % 3 == 0;
    if (job.kind == Kind::pack) {
      write_file(job.folder / "IN.BIN", job.data);
    } else {
      write_file(job.folder / "IN.PAK", packed_copy(job.data, "OUT.BIN"));
    }
  }

  std::vector<std::thread> threads;
  for (int i = 0; i < JOBS; ++i) {
    threads.emplace_back([&job = jobs[static_cast<std::size_t>(i)], i] {
      ProcessSetup setup{.cwd = job.folder};
      if (job.stopped) setup.signal_after = std::chrono::milliseconds(1 + i % 20);
      switch (job.kind) {
        case Kind::pack:
          job.outcome = run_process({VESK_PROGRAM, "pack", "-n", "OUT.BIN", "-o", "OUT.PAK", "IN.BIN"}, setup);
          break;
        case Kind::restore: job.outcome = run_process({VESKADOR_PROGRAM, "IN.PAK"}, setup); break;
        case Kind::unpack: job.outcome = run_process({VESK_PROGRAM, "unpack", "IN.PAK"}, setup); break;
      }
    });
  }
  for (auto& t : threads) t.join();

  int finished = 0;
  int cut_short = 0;
  for (int i = 0; i < JOBS; ++i) {
    const Job& job = jobs[static_cast<std::size_t>(i)];
    SCOPED_TRACE("job " + std::to_string(i));
    const std::string input = job.kind == Kind::pack ? "IN.BIN" : "IN.PAK";
    const std::string output = job.kind == Kind::pack ? "OUT.PAK" : "OUT.BIN";
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(job.folder))
      entries.push_back(e.path().filename().string());
    std::sort(entries.begin(), entries.end());
    const bool has_output = std::find(entries.begin(), entries.end(), output) != entries.end();
    if (job.outcome.signal != 0) {
      ++cut_short;
      ASSERT_TRUE(job.stopped) << "killed by signal " << job.outcome.signal;
      EXPECT_EQ(job.outcome.signal, SIGTERM);
      // The input, and at most the output: no temporary file of any name.
      EXPECT_TRUE(entries == std::vector<std::string>{input} || entries == (std::vector<std::string>{input, output}) ||
                  entries == (std::vector<std::string>{output, input}))
          << testing::PrintToString(entries);
      // vesk names its output only once it is complete; veskador writes the
      // target in place, so a stopped restore may leave part of it.
      if (has_output && job.kind != Kind::restore) {
        const Bytes out = read_file(job.folder / output);
        EXPECT_EQ(job.kind == Kind::pack ? restored(out) : out, job.data);
      }
      continue;
    }
    ++finished;
    EXPECT_EQ(job.outcome.status, 0) << job.outcome.out << job.outcome.err;
    EXPECT_EQ(entries, (std::vector<std::string>{input, output})) << testing::PrintToString(entries);
    ASSERT_TRUE(has_output);
    const Bytes out = read_file(job.folder / output);
    EXPECT_EQ(job.kind == Kind::pack ? restored(out) : out, job.data);
  }
  // Both sides of the test took place.
  EXPECT_GT(finished, JOBS / 2);
  EXPECT_GT(cut_short, 0);
}

}  // namespace
}  // namespace vesk::test
