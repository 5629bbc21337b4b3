// Packs generated and real data at every level and restores it with the
// decoder: the bytes must come back exactly, with no token past the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "decode.hpp"
#include "faulty_io.hpp"
#include "memory_io.hpp"
#include "packer.hpp"
#include "process.hpp"
#include "raw_parse.hpp"
#include "temp_files.hpp"

namespace vesk {
namespace {

using test::Bytes;
using test::random_bytes;

// Words from a small vocabulary: text-like, with matches at all distances.
Bytes text_like(std::size_t n, std::uint32_t seed) {
  static const char* const words[] = {"the ", "packed ", "file ", "window ", "of ",        "tokens ", "and ",
                                      "a ",   "raw ",    "run ",  "match\n", "distance, ", "length. "};
  std::mt19937 rng(seed);
  std::string text;
  while (text.size() < n) text += words[rng() % std::size(words)];
  return {text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n)};
}

void put_count(Bytes& data, std::size_t at, std::int32_t count) {
  for (int i = 0; i < 4; ++i)
    data[at + 8 + static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(static_cast<std::uint32_t>(count) >> (8 * i));
}

struct Packed {
  Bytes bytes;
  PackResult result;
};

Packed pack_bytes(const Bytes& data, const PackOptions& options) {
  MemoryReader input(data);
  MemoryWriter out;
  Packed p;
  p.result = pack(input, static_cast<std::int64_t>(data.size()), out, options);
  p.bytes = out.bytes;
  return p;
}

Packed pack_bytes(const Bytes& data, int level, std::int32_t block = 0, std::int64_t parse_memory = 0) {
  return pack_bytes(data, {level, "DATA.BIN", block, parse_memory});
}

// Restores and checks everything a reader of the file would see.
Packed expect_round_trip(const Bytes& data, int level, const std::string& what, std::int32_t block = 0,
                         std::int64_t parse_memory = 0) {
  SCOPED_TRACE(what + " at level " + std::to_string(level) + ", block " + std::to_string(block) + ", memory " +
               std::to_string(parse_memory));
  const Packed p = pack_bytes(data, level, block, parse_memory);
  EXPECT_EQ(p.result.packed_size, static_cast<std::int64_t>(p.bytes.size()));
  MemoryReader reader(p.bytes);
  MemoryWriter restored;
  const DecodeResult r = decode_packed(reader, restored);
  EXPECT_EQ(r.head.stored_name, "DATA.BIN");
  EXPECT_TRUE(r.head.version.expected());
  EXPECT_EQ(r.head.unpacked_size, static_cast<std::int64_t>(data.size()));
  EXPECT_EQ(r.output_size, static_cast<std::int64_t>(data.size())) << "the last token overshoots";
  EXPECT_TRUE(restored.bytes == data) << "restored bytes differ";
  // Only the padding of the last byte follows the last token.
  EXPECT_LT(static_cast<std::int64_t>(p.bytes.size()) * 8 - r.consumed_bits, 8);
  return p;
}

struct Case {
  std::string name;
  std::function<Bytes()> make;
};

std::vector<Case> cases() {
  std::vector<Case> list = {
      {"empty", [] { return Bytes{}; }},
      {"one byte", [] { return Bytes{0x41}; }},
      {"one zero byte", [] { return Bytes{0}; }},
      {"one byte repeated", [] { return Bytes(40000, 0x5A); }},
      {"zeros", [] { return Bytes(40000, 0); }},
      {"incompressible", [] { return random_bytes(40000, 7); }},
      {"two symbols", [] { return random_bytes(20000, 8, 2); }},
      {"text", [] { return text_like(30000, 9); }},
      {"short period",
       [] {
         Bytes d(30000);
         for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>("xyz"[i % 3]);
         return d;
       }},
      // A random block repeated: only distance 0 (16384 back) reaches it.
      {"period 16384",
       [] {
         const Bytes block = random_bytes(16384, 10);
         Bytes d;
         for (int i = 0; i < 4; ++i) d.insert(d.end(), block.begin(), block.end());
         return d;
       }},
      // Text, then incompressible bytes, then the text again far away.
      {"mixed",
       [] {
         Bytes d = text_like(20000, 11);
         const Bytes r = random_bytes(30000, 12);
         d.insert(d.end(), r.begin(), r.end());
         const Bytes t = text_like(20000, 11);
         d.insert(d.end(), t.begin(), t.end());
         return d;
       }},
  };
  // Around one raw run's head: the last token must end exactly at the end.
  for (std::size_t size : {11u, 12u, 13u, 24u, 25u}) {
    list.push_back(
        {"random " + std::to_string(size), [size] { return random_bytes(size, static_cast<std::uint32_t>(size)); }});
  }
  for (std::size_t size : {8191u, 8192u, 8193u, 16383u, 16384u, 16385u, 24576u, 32768u, 49153u}) {
    list.push_back(
        {"size " + std::to_string(size), [size] { return random_bytes(size, static_cast<std::uint32_t>(size), 5); }});
  }
  return list;
}

class EveryLevel : public ::testing::TestWithParam<int> {};

TEST_P(EveryLevel, RoundTrips) {
  for (const Case& c : cases()) expect_round_trip(c.make(), GetParam(), c.name);
}

// Small blocks put many block edges under every kind of token: a match or
// raw run crossing the edge, a lazy decision pending at it.
TEST_P(EveryLevel, RoundTripsAcrossBlockEdges) {
  Bytes data = text_like(60000, 30);
  const Bytes r = random_bytes(10000, 31);
  data.insert(data.begin() + 30000, r.begin(), r.end());
  data.insert(data.end(), 20000, 0);
  for (std::int32_t block : {64, 4097}) expect_round_trip(data, GetParam(), "text", block);
}

// A parse too large for its memory is made again while writing: the same
// file, with long raw runs and block edges on that path too.
TEST_P(EveryLevel, RoundTripsWhenTheParseIsNotKept) {
  Bytes data = text_like(60000, 32);
  Bytes r = random_bytes(100000, 33);
  put_count(r, 5000, 80000);
  data.insert(data.begin() + 30000, r.begin(), r.end());
  const Packed again = expect_round_trip(data, GetParam(), "text and a long run", 0, 256);
  const Packed again_in_blocks = expect_round_trip(data, GetParam(), "text and a long run", 4097, 256);
  const Packed kept = pack_bytes(data, GetParam());
  EXPECT_GE(kept.result.raw_runs, 1);
  EXPECT_TRUE(again.bytes == kept.bytes);
  EXPECT_TRUE(again_in_blocks.bytes == pack_bytes(data, GetParam(), 4097).bytes);
}

// Text and zeros with long raw runs planted across the edges of small
// chunks: the chunk edges cut matches, lazy decisions and runs.
Bytes across_chunks() {
  Bytes data = text_like(50000, 34);
  Bytes r = random_bytes(60000, 35);
  put_count(r, 18000, 30000);  // across two edges of chunks of 16000 bytes
  put_count(r, 100, 8000);     // a short one, across one
  data.insert(data.begin() + 20000, r.begin(), r.end());
  data.insert(data.end(), 30000, 0);
  const Bytes more = text_like(20000, 34);  // far from its twin: new history only
  data.insert(data.end(), more.begin(), more.end());
  return data;
}

// Where long raw runs could start, every few bytes of an incompressible
// stretch between text: the first pass lists them while the room for the
// lists lasts, and the planner reads the chunks whose list was dropped again,
// jumping over what it would refuse.
Bytes dense_run_candidates() {
  Bytes data = text_like(40000, 36);
  Bytes r = random_bytes(300000, 37);
  std::mt19937 rng(38);
  for (std::size_t at = 0; at + 20000 < r.size(); at += 1 + rng() % 40) {
    put_count(r, at, static_cast<std::int32_t>(9000 + rng() % std::min<std::size_t>(100000, r.size() - at - 20000)));
  }
  data.insert(data.begin() + 20000, r.begin(), r.end());
  return data;
}

// The file depends on the chunks, never on how many threads parse them nor
// on which chunks' parses, or lists of where long runs could start, are kept.
TEST_P(EveryLevel, SameFileWhateverTheThreads) {
  struct Input {
    const char* name;
    Bytes data;
    std::int64_t raw_bytes;  // at least, in long runs
  };
  const Input inputs[] = {{"runs across chunks", across_chunks(), 30000},
                          {"dense run candidates", dense_run_candidates(), 100000}};
  struct Case {
    int threads;
    // Parse memory: a sixteenth of it for the lists, 8 bytes a candidate,
    // taken 1024 at a time (0: the default, room for all of them).
    std::int64_t parse_memory;
  };
  const Case cases[] = {
      {2, 0}, {3, 0}, {8, 0}, {1, 4000}, {4, 4000}, {16, 256}, {8, 4000}, {1, 16 * 8192 * 3}, {4, 16 * 8192 * 3}};
  for (const Input& in : inputs) {
    SCOPED_TRACE(in.name);
    PackOptions options{GetParam(), "DATA.BIN"};
    options.chunk_bytes = 16000;
    options.threads = 1;
    const Packed one = pack_bytes(in.data, options);
    EXPECT_GE(one.result.raw_bytes, in.raw_bytes);
    for (const Case c : cases) {
      SCOPED_TRACE(std::to_string(c.threads) + " threads, memory " + std::to_string(c.parse_memory));
      options.threads = c.threads;
      options.parse_memory = c.parse_memory;
      const Packed p = pack_bytes(in.data, options);
      EXPECT_TRUE(p.bytes == one.bytes);
      EXPECT_EQ(p.result.matches, one.result.matches);
    }
    // And it restores.
    MemoryReader reader(one.bytes);
    MemoryWriter restored;
    decode_packed(reader, restored);
    EXPECT_TRUE(restored.bytes == in.data);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, EveryLevel, ::testing::Range(1, 10));

TEST(PackSize, EmptyFileIsHeaderAndThreeLeaves) {
  // 31 header bytes, three single-leaf trees of 9 bits, no token.
  EXPECT_EQ(pack_bytes({}, 6).bytes.size(), 35u);
}

TEST(PackSize, OneByteValueCostsAlmostNothing) {
  for (int level : {1, 6, 9}) {
    const Packed p = pack_bytes(Bytes(200000, 0x20), level);
    EXPECT_LT(p.bytes.size(), 120u) << level;
  }
}

TEST(PackSize, IncompressibleDataGrowsLittle) {
  const Bytes data = random_bytes(400000, 21);
  for (int level : {1, 6, 9}) {
    const Packed p = expect_round_trip(data, level, "incompressible");
    EXPECT_LT(static_cast<double>(p.bytes.size()), 1.02 * static_cast<double>(data.size())) << level;
    EXPECT_GT(p.result.raw_runs, 0) << level;
  }
}

// After a long stretch without matches the parse looks at fewer positions;
// a repeat of that stretch must still be found (the bytes it was skipping
// over taken back into the match), from the start and from the middle.
TEST(PackSize, RepeatAfterIncompressibleStretchIsFound) {
  const Bytes r = random_bytes(6000, 40);
  for (const std::size_t repeat : {6000u, 3000u}) {
    Bytes data = r;
    data.insert(data.end(), r.end() - static_cast<std::ptrdiff_t>(repeat), r.end());
    Bytes fresh = r;
    const Bytes other = random_bytes(repeat, 41);
    fresh.insert(fresh.end(), other.begin(), other.end());
    for (int level : {1, 6, 9}) {
      const Packed p = expect_round_trip(data, level, "a repeat of " + std::to_string(repeat));
      EXPECT_LT(p.bytes.size() + repeat * 9 / 10, pack_bytes(fresh, level).bytes.size())
          << repeat << " at level " << level;
    }
  }
}

// Data that is already compressed cannot shrink, and the format makes it
// grow: a raw run's count is part of its data, so most runs are 12 bytes,
// each costing its flag and the skip to the next byte. Bounds with some
// margin over what the encoder reaches; a code for every literal value
// everywhere (12.5 % and more) fails them.
double growth(const Packed& p, const Bytes& data) {
  return static_cast<double>(p.bytes.size()) / static_cast<double>(data.size()) - 1;
}

TEST(PackSize, RandomDataGrowsWithinBounds) {
  struct Case {
    std::size_t size;
    double bound;
  };
  const Case cases[] = {{1000, 0.16}, {10000, 0.10}, {100000, 0.05}, {1000000, 0.005}};
  for (const Case& c : cases) {
    const Bytes data = random_bytes(c.size, static_cast<std::uint32_t>(c.size) + 1);
    for (int level : {1, 6, 9}) {
      const Packed p = expect_round_trip(data, level, "random " + std::to_string(c.size));
      EXPECT_LT(growth(p, data), c.bound) << c.size << " bytes at level " << level;
    }
  }
}

// Our own text through gzip -9: real deflate output, headers and all.
Bytes gzipped(const Bytes& text) {
  const test::TempDir dir("vesk-gzip");
  test::write_file(dir / "text", text);
  const test::Outcome run = test::run_process({"/bin/sh", "-c", "exec gzip -9 -n -c text"}, {.cwd = dir.path()});
  return run.status == 0 ? test::bytes(run.out) : Bytes{};
}

TEST(PackSize, GzipOutputGrowsWithinBounds) {
  struct Case {
    std::size_t text;
    double bound;
  };
  // About 9 KB, 55 KB and 270 KB of deflate output.
  const Case cases[] = {{40000, 0.11}, {250000, 0.08}, {1200000, 0.04}};
  for (const Case& c : cases) {
    Bytes text = text_like(c.text, 40);
    const Bytes noise = random_bytes(c.text / 10, 41, 16);
    text.insert(text.begin() + static_cast<std::ptrdiff_t>(c.text / 2), noise.begin(), noise.end());
    const Bytes data = gzipped(text);
    if (data.empty()) GTEST_SKIP() << "no gzip";
    for (int level : {1, 6, 9}) {
      const Packed p = expect_round_trip(data, level, "gzip output of " + std::to_string(data.size()) + " bytes");
      EXPECT_LT(growth(p, data), c.bound) << data.size() << " bytes at level " << level;
    }
  }
}

TEST(PackSize, DistanceZeroReachesBack16384) {
  const Bytes block = random_bytes(16384, 22);
  Bytes data;
  for (int i = 0; i < 6; ++i) data.insert(data.end(), block.begin(), block.end());
  for (int level : {1, 6, 9}) {
    const Packed p = pack_bytes(data, level);
    EXPECT_LT(p.bytes.size(), 16384u * 105 / 100 + 4000) << level;
  }
}

// Random bytes, whose count fields mostly say "more than remains", with a
// few runs that fit planted: short ones and one far longer than a block.
TEST(PackRawRuns, PlantedRunsAreUsedAndRestore) {
  Bytes data = random_bytes(400000, 23);
  put_count(data, 1000, 3000);     // a short run
  put_count(data, 9000, 0);        // exactly twelve bytes
  put_count(data, 20000, -5);      // also twelve bytes
  put_count(data, 30001, 300000);  // longer than a block
  for (int level : {1, 6, 9}) {
    const Packed p = expect_round_trip(data, level, "planted runs");
    // The long run (or longer ones that the random counts happen to allow).
    EXPECT_GT(p.result.raw_bytes, 300000) << level;
    EXPECT_LT(static_cast<double>(p.bytes.size()), 1.03 * static_cast<double>(data.size())) << level;
  }
}

// The parse of literals and raw runs prices every token at its bit phase; a
// price off by the skip to the byte boundary would pick the wrong file.
TEST(PackRawRuns, RawOnlyParseKnowsItsExactSize) {
  for (std::size_t size : {1000u, 10000u, 30000u}) {
    const Bytes data = random_bytes(size, static_cast<std::uint32_t>(size) + 2);
    const auto parse = packing::parse_raw_only(data.data(), static_cast<std::int32_t>(size), true);
    ASSERT_TRUE(parse.has_value());
    const Packed p = expect_round_trip(data, 6, "random " + std::to_string(size));
    EXPECT_EQ(static_cast<std::int64_t>(p.bytes.size()), parse->packed_size) << size;
    EXPECT_EQ(p.result.matches, 0) << size;
  }
}

TEST(PackRawRuns, RunThatWouldPassTheEndIsNotUsed) {
  // Every count field says one byte more than remains.
  Bytes data = random_bytes(5000, 24);
  for (std::size_t at = 0; at + 12 <= data.size(); ++at) {
    put_count(data, at, static_cast<std::int32_t>(data.size() - at - 12 + 1));
  }
  for (int level = 1; level <= 9; ++level) expect_round_trip(data, level, "overlong counts");
}

TEST(PackLongRepeats, LinearTimeOnLongRuns) {
  // Megabytes of one byte and of a short pattern: quadratic work would take
  // minutes here.
  Bytes data(2000000, 0);
  for (std::size_t i = 700000; i < 1400000; ++i) data[i] = static_cast<std::uint8_t>(i % 7);
  for (int level : {1, 6, 9}) expect_round_trip(data, level, "long repeats");
}

// Short reads at arbitrary offsets, and never a read outside the input.
class ChoppyReader final : public Reader {
 public:
  explicit ChoppyReader(const Bytes& data) : data_(data) {}
  std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override {
    EXPECT_GE(offset, 0);
    EXPECT_LE(offset + static_cast<std::int64_t>(count), static_cast<std::int64_t>(data_.size()));
    const std::size_t n = std::min<std::size_t>({count, 777, data_.size() - static_cast<std::size_t>(offset)});
    std::copy_n(data_.begin() + offset, n, buffer);
    return static_cast<std::int64_t>(n);
  }

 private:
  const Bytes& data_;
};

TEST(PackInput, ShortReadsGiveTheSameFile) {
  const Bytes data = text_like(300000, 25);
  for (int level : {2, 9}) {
    ChoppyReader choppy(data);
    MemoryWriter out;
    pack(choppy, static_cast<std::int64_t>(data.size()), out, {level, "DATA.BIN"});
    EXPECT_EQ(out.bytes, pack_bytes(data, level).bytes) << level;
  }
}

// The default chunks on an input of several: threads change nothing.
TEST(PackInput, ThreadsGiveTheSameFile) {
  Bytes data = text_like(2500000, 26);
  const Bytes r = random_bytes(300000, 27);
  data.insert(data.begin() + 1000000, r.begin(), r.end());
  for (int level : {6, 9}) {
    PackOptions options{level, "DATA.BIN"};
    options.threads = 1;
    const Bytes one = pack_bytes(data, options).bytes;
    options.threads = 4;
    EXPECT_TRUE(pack_bytes(data, options).bytes == one) << level;
  }
}

// A read that fails while the threads parse: the failure, once, and no hang.
TEST(PackInput, ReadFailureStopsEveryThread) {
  const Bytes data = text_like(400000, 28);
  for (int threads : {1, 4}) {
    for (std::int64_t fail_at : {1000, 200000, 399999}) {
      test::FaultyReader input(data, {.offset = fail_at});
      MemoryWriter out;
      PackOptions options{6, "DATA.BIN"};
      options.threads = threads;
      options.chunk_bytes = 20000;
      try {
        pack(input, static_cast<std::int64_t>(data.size()), out, options);
        ADD_FAILURE() << "no failure at " << fail_at;
      } catch (const PackError& e) {
        EXPECT_STREQ(e.what(), "cannot read the input") << threads << " threads, at " << fail_at;
      }
    }
  }
}

TEST(PackInput, RepositoryFilesRoundTrip) {
  // The sources and documents, in a fixed order: the tree also holds build
  // folders and fuzz inputs, and the system's listing order differs (wine's
  // put thousands of binary corpus files first).
  std::vector<std::string> paths;
  // Build folders and .git inside the tree are not entered (other tests
  // make and remove files there meanwhile); the tree itself may lie inside
  // a build folder (a package build copies it there).
  for (auto entry = std::filesystem::recursive_directory_iterator(VESK_SOURCE_DIR);
       entry != std::filesystem::recursive_directory_iterator(); ++entry) {
    const std::string name = entry->path().filename().string();
    if (entry->is_directory() && (name.starts_with(".git") || name.starts_with("build"))) {
      entry.disable_recursion_pending();
      continue;
    }
    const std::string ext = entry->path().extension().string();
    if (entry->is_regular_file() && (ext == ".cpp" || ext == ".hpp" || ext == ".md")) {
      paths.push_back(entry->path().generic_string());
    }
  }
  std::sort(paths.begin(), paths.end());
  Bytes data;
  for (const std::string& path : paths) {
    std::ifstream in(path, std::ios::binary);
    data.insert(data.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (data.size() > 300000) break;
  }
  ASSERT_GT(data.size(), 50000u);
  for (int level : {1, 6, 9}) {
    EXPECT_LT(expect_round_trip(data, level, "repository files").bytes.size(), data.size() / 2) << level;
  }
}

}  // namespace
}  // namespace vesk
