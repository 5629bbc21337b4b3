// The largest cases the format allows, generated on the fly by readers and
// checked by writers that keep nothing: memory stays constant; and the peak
// memory of packing large generated files. Slow (they move 1 to 2 GiB
// each), so their ctest label is `long`.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "decode.hpp"
#include "decoders.hpp"
#include "host_files.hpp"
#include "packed_streams.hpp"
#include "packer.hpp"
#include "process.hpp"
#include "temp_files.hpp"

namespace vesk {
namespace {

using test::BitWriter;
using test::Bytes;

constexpr std::int64_t MAX_SIZE = 0x7FFFFFFF;

// Checks every byte written against the expected output as it arrives, and
// that the writes follow each other without gap or overlap.
class CheckingWriter final : public Writer {
 public:
  // Fills `count` bytes with the expected output from `offset` on.
  using Expected = std::function<void(std::int64_t offset, std::uint8_t* out, std::size_t count)>;
  explicit CheckingWriter(Expected expected) : expected_(std::move(expected)) {}
  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override {
    if (offset != end) ++misplaced;
    want_.resize(count);
    expected_(offset, want_.data(), count);
    if (first_wrong < 0 && std::memcmp(buffer, want_.data(), count) != 0) first_wrong = offset;
    end = offset + static_cast<std::int64_t>(count);
    return static_cast<std::int64_t>(count);
  }
  std::int64_t end = 0;
  std::int64_t first_wrong = -1;  // offset of the first wrong write
  int misplaced = 0;

 private:
  Expected expected_;
  Bytes want_;
};

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A stream made of a fixed start, a unit repeated `repeats` times and a
// fixed end.
class RepeatingReader final : public Reader {
 public:
  RepeatingReader(Bytes start, Bytes unit, std::int64_t repeats, Bytes end)
      : start_(std::move(start)), unit_(std::move(unit)), repeats_(repeats), end_(std::move(end)) {}
  std::int64_t size() const {
    return static_cast<std::int64_t>(start_.size()) + repeats_ * static_cast<std::int64_t>(unit_.size()) +
           static_cast<std::int64_t>(end_.size());
  }
  std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override {
    std::size_t n = 0;
    const auto unit = static_cast<std::int64_t>(unit_.size());
    const auto body_start = static_cast<std::int64_t>(start_.size());
    const auto body_end = body_start + repeats_ * unit;
    std::int64_t o = offset;
    for (; n < count && o < body_start; ++o, ++n) buffer[n] = start_[static_cast<std::size_t>(o)];
    for (std::size_t r = static_cast<std::size_t>((o - body_start) % unit); n < count && o < body_end; ++o, ++n) {
      buffer[n] = unit_[r];
      if (++r == unit_.size()) r = 0;
    }
    for (; n < count && o < size(); ++o, ++n) buffer[n] = end_[static_cast<std::size_t>(o - body_end)];
    return static_cast<std::int64_t>(n);
  }

 private:
  Bytes start_, unit_;
  std::int64_t repeats_;
  Bytes end_;
};

// Exactly 2^31 - 1 bytes: a 5000-byte raw run sets a pattern, then long
// matches at distance 5000 repeat it. Two matches take 40 bits, so the body
// is one 5-byte unit over and over.
TEST(Largest, UnpackedSizeOf2To31Minus1InConstantMemory) {
  constexpr std::int64_t period = 5000;
  constexpr std::int32_t raw_count = period - 12;
  BitWriter start;
  start.header("MAX.BIN", MAX_SIZE);
  start.bit(1).byte('Q');
  start.tree({{"0", LENGTH_CODE_RAW}, {"1", LENGTH_CODE_LONG}});
  start.bit(1).byte(period / 32);  // distance tree: the high part
  start.bit(0).code("0").align();
  Bytes pattern;
  for (std::int64_t i = 0; i < period; ++i) pattern.push_back(test::raw_stream_byte(i));
  pattern[8] = raw_count & 0xFF;
  pattern[9] = raw_count >> 8;
  pattern[10] = pattern[11] = 0;
  start.bytes(pattern);
  auto long_match = [](BitWriter& w, std::uint32_t length) {
    w.bit(0).code("1").bits(length, 13).bits(period % 32, 5);
  };
  BitWriter unit;
  long_match(unit, 8191);
  long_match(unit, 8191);
  ASSERT_EQ(unit.bit_count(), 40u);
  const std::int64_t matches = (MAX_SIZE - period) / 8191;  // then one shorter
  const auto last = static_cast<std::uint32_t>((MAX_SIZE - period) % 8191);
  BitWriter end;
  for (std::int64_t i = 0; i < matches % 2; ++i) long_match(end, 8191);
  long_match(end, last);

  for (const BodyDecoder decoder : test::all_decoders()) {
    SCOPED_TRACE(test::decoder_name(decoder));
    RepeatingReader in(start.finish(), unit.finish(), matches / 2, end.finish());
    CheckingWriter out([&](std::int64_t p, std::uint8_t* want, std::size_t count) {
      for (std::size_t i = 0, r = static_cast<std::size_t>(p % period); i < count; ++i) {
        want[i] = pattern[r];
        if (++r == pattern.size()) r = 0;
      }
    });
    const long rss_before = peak_rss_kb();
    const DecodeResult result = decode_packed(in, out, decoder);
    EXPECT_EQ(result.head.unpacked_size, MAX_SIZE);
    EXPECT_EQ(result.output_size, MAX_SIZE);
    EXPECT_EQ(out.end, MAX_SIZE);
    EXPECT_EQ(out.first_wrong, -1);
    EXPECT_EQ(out.misplaced, 0);
    EXPECT_LT(peak_rss_kb() - rss_before, 16 * 1024) << "KB of peak memory grew";
  }
}

// Raw runs of 65536 bytes (head and data) each, one flag byte between them,
// under a size of 2^31 - 1: the stream is 2^31 + 32802 bytes long, read to
// its end. The data depends on its offset's high bytes, so a read at a
// wrong offset past 2^31 shows.
class RawRunsReader final : public Reader {
 public:
  static constexpr std::int64_t START = test::RAW_STREAM_BODY;
  static constexpr std::int64_t RUN = 65536;  // output bytes per run
  static constexpr std::int64_t UNIT = RUN + 1;
  static constexpr std::int64_t RUNS = (MAX_SIZE + RUN - 1) / RUN;
  static constexpr std::int64_t SIZE = START + RUNS * UNIT - 1;

  RawRunsReader() {
    BitWriter w;
    w.header("HUGE.BIN", MAX_SIZE);
    w.bit(1).byte('Q').bit(1).byte(LENGTH_CODE_RAW).bit(1).byte(0);
    w.bit(0).align();
    start_ = w.finish();
  }
  static std::uint8_t data(std::int64_t o) {
    return static_cast<std::uint8_t>(o ^ (o >> 8) ^ (o >> 16) ^ (o >> 24) ^ (o >> 31) * 0x5B);
  }
  // The byte at offset o (>= START), r being (o - START) % UNIT.
  static std::uint8_t at(std::int64_t o, std::int64_t r) {
    if (r >= 8 && r < 12) return static_cast<std::uint8_t>((RUN - 12) >> (8 * (r - 8)));
    if (r == UNIT - 1) return 0xFE;  // a flag of 0; the rest of the byte is skipped
    return data(o);
  }

  // The output from p on: output byte p came from offset START + p / RUN * UNIT + p % RUN.
  static void expected(std::int64_t p, std::uint8_t* want, std::size_t count) {
    std::int64_t r = p % RUN;
    std::int64_t o = START + p / RUN * UNIT + r;
    for (std::size_t i = 0; i < count; ++i) {
      want[i] = at(o, r);
      if (++r == RUN) {
        r = 0;
        o += 2;  // over the flag byte
      } else {
        ++o;
      }
    }
  }

  std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override {
    if (offset >= 1LL << 31) ++reads_past_2g;
    std::size_t n = 0;
    std::int64_t o = offset;
    for (; n < count && o < START && o < SIZE; ++o, ++n) buffer[n] = start_[static_cast<std::size_t>(o)];
    for (std::int64_t r = (o - START) % UNIT; n < count && o < SIZE; ++o, ++n) {
      buffer[n] = at(o, r);
      if (++r == UNIT) r = 0;
    }
    return static_cast<std::int64_t>(n);
  }
  int reads_past_2g = 0;

 private:
  Bytes start_;
};

TEST(Largest, PackedStreamAbove2GiBIsReadToItsEnd) {
  static_assert(RawRunsReader::SIZE > (1LL << 31) + 32768);
  for (const BodyDecoder decoder : test::all_decoders()) {
    SCOPED_TRACE(test::decoder_name(decoder));
    RawRunsReader in;
    CheckingWriter out(RawRunsReader::expected);
    const long rss_before = peak_rss_kb();
    const DecodeResult result = decode_packed(in, out, decoder);
    const std::int64_t produced = RawRunsReader::RUNS * RawRunsReader::RUN;  // the last run goes past the size
    EXPECT_EQ(result.output_size, produced);
    EXPECT_EQ(out.end, produced);
    EXPECT_EQ(out.first_wrong, -1);
    EXPECT_EQ(out.misplaced, 0);
    EXPECT_EQ(result.consumed_bits, RawRunsReader::SIZE * 8);
    EXPECT_GT(in.reads_past_2g, 0);
    EXPECT_LT(peak_rss_kb() - rss_before, 16 * 1024) << "KB of peak memory grew";
  }
}

// FNV-1a over everything written, in order; keeps nothing.
class HashingWriter final : public Writer {
 public:
  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override {
    if (offset != end) ++misplaced;
    for (std::size_t i = 0; i < count; ++i) hash = (hash ^ buffer[i]) * 0x100000001B3u;
    end = offset + static_cast<std::int64_t>(count);
    return static_cast<std::int64_t>(count);
  }
  std::uint64_t hash = 0xCBF29CE484222325u;
  std::int64_t end = 0;
  int misplaced = 0;
};

std::uint64_t hash_of(Reader& in, std::int64_t size) {
  HashingWriter hashed;
  Bytes block(1 << 20);
  for (std::int64_t at = 0; at < size;) {
    const std::int64_t n =
        in.read_at(at, block.data(), static_cast<std::size_t>(std::min<std::int64_t>(size - at, 1 << 20)));
    if (n <= 0) return 0;
    hashed.write_at(at, block.data(), static_cast<std::size_t>(n));
    at += n;
  }
  return hashed.hash;
}

// A sparse file of 2^31 - 1 bytes: holes of zeros with stretches of data at
// the start, in the middle and just before the end, where positions plus a
// block or a run's size pass 2^31. The last stretch holds raw runs that fit,
// the last one ending exactly at the end of the file.
TEST(Largest, PacksAFileOf2To31Minus1BytesAtLevels1To9) {
  test::TempDir dir("vesk-long");
  const auto files = make_host_files();
  const auto folder = files->open_directory(dir.path().string());
  ASSERT_NE(folder, nullptr);
  const std::string input_path = dir / "ZK.BIN";
  {
    const auto input = folder->create_new("ZK.BIN");
    ASSERT_NE(input, nullptr);
    std::mt19937 rng(2147);
    auto stretch = [&](std::size_t n) {
      Bytes data(n);
      for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 'a' + i % 7 : rng());
      return data;
    };
    auto put_at = [&](std::int64_t at, const Bytes& data) {
      ASSERT_EQ(input->write_at(at, data.data(), data.size()), static_cast<std::int64_t>(data.size()));
    };
    put_at(0, stretch(100000));
    put_at(1LL << 30, stretch(65536));
    const std::int64_t tail = MAX_SIZE - 300000;
    Bytes end = stretch(300000);
    auto plant = [&](std::int64_t at, std::int64_t count) {
      for (int i = 0; i < 4; ++i)
        end[static_cast<std::size_t>(at - tail + 8 + i)] = static_cast<std::uint8_t>(count >> (8 * i));
    };
    plant(MAX_SIZE - 250000, 20000);
    plant(MAX_SIZE - 100000, -1);
    plant(MAX_SIZE - 90000, MAX_SIZE - (MAX_SIZE - 90000) - 12);
    put_at(tail, end);
  }
  ASSERT_EQ(std::filesystem::file_size(input_path), static_cast<std::uintmax_t>(MAX_SIZE));
  const auto input = files->open_existing(input_path);
  ASSERT_NE(input, nullptr);
  const std::uint64_t expected = hash_of(*input, MAX_SIZE);

  for (const int level : {1, 6, 9}) {
    SCOPED_TRACE("level " + std::to_string(level));
    const std::string packed_path = dir / "ZK.PAK";
    std::filesystem::remove(packed_path);
    const long rss_before = peak_rss_kb();
    {
      const auto packed = folder->create_new("ZK.PAK");
      ASSERT_NE(packed, nullptr);
      PackOptions options;
      options.level = level;
      options.stored_name = "ZK.BIN";
      // Memory grows with the threads (each holds an input window and its
      // tables), not with the size: eight, whatever the machine has.
      options.threads = 8;
      const PackResult result = pack(*input, MAX_SIZE, *packed, options);
      EXPECT_GT(result.raw_runs, 0);
    }
    EXPECT_LT(peak_rss_kb() - rss_before, 64 * 1024) << "KB of peak memory grew while packing";
    const auto packed = files->open_existing(packed_path);
    ASSERT_NE(packed, nullptr);
    HashingWriter restored;
    const DecodeResult result = decode_packed(*packed, restored);
    EXPECT_EQ(result.head.unpacked_size, MAX_SIZE);
    EXPECT_EQ(result.output_size, MAX_SIZE) << "the last token overshoots";
    EXPECT_EQ(restored.end, MAX_SIZE);
    EXPECT_EQ(restored.misplaced, 0);
    EXPECT_EQ(restored.hash, expected);
  }
}

// Large inputs whose bytes often read as the count of a raw run that fits
// what remains, packed by the program: base64 text (its characters and line
// ends are counts of 0.17 to 1 billion) and random bytes, 1 GiB each. The
// first pass listed every such place, 16 bytes each and copied once more:
// 2 GB for the text, over 4 GB for the random bytes. And an input made to
// fill the parse's room and then the planner's lists to their limits: its
// planner took more than the share the packer set aside for it.
enum class Input { base64, random, planner_filled };

struct MemoryCase {
  const char* name;
  Input input;
  int level;
  int threads;
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

class PackingMemory : public ::testing::TestWithParam<MemoryCase> {};

// From a fixed generator: 1 GiB of base64, 76 characters a line, or of
// bytes; or the planner's filler: 150 MB of base64 without line ends (many
// short matches: a parse as large as the room for it), then blocks of 4 MiB
// of bytes 16 to 255 (no byte there starts a count that fits) with the head
// of a raw run every 16 bytes over the first MiB, each run ending 16 bytes
// before the one around it, so that each saves a little more than the one
// it encloses: every one of them is open at once, and every one makes a
// record, 2^16 a block.
// Returns the bytes written.
std::int64_t write_generated(const std::string& path, Input input) {
  static constexpr char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  constexpr std::int64_t GIB = std::int64_t{1} << 30;
  constexpr std::int64_t FILL_TEXT = 150'000'000;
  constexpr std::int64_t RUN_BLOCK = std::int64_t{4} << 20;
  constexpr std::int64_t RUN_BLOCKS = 16;
  const std::int64_t size = input == Input::planner_filled ? FILL_TEXT + RUN_BLOCK * RUN_BLOCKS : GIB;
  const std::int64_t line = input == Input::base64 ? 76 : -1;
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(RUN_BLOCK);
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::int64_t column = 0;
  for (std::int64_t written = 0; written < size;) {
    const bool text = input == Input::base64 || written < FILL_TEXT;
    const std::int64_t end = text && input == Input::planner_filled ? FILL_TEXT : size;
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(end - written, std::ssize(block)));
    for (std::size_t i = 0; i < n;) {
      std::uint64_t bits = next();
      if (!text) {
        for (int k = 0; k < 8 && i < n; ++k, bits >>= 8) {
          block[i++] = static_cast<char>(input == Input::random ? bits : 16 + (bits & 255) * 240 / 256);
        }
        continue;
      }
      for (int k = 0; k < 10 && i < n; ++k, bits >>= 6) {
        block[i++] = column == line ? '\n' : BASE64[bits & 63];
        column = column == line ? 0 : column + 1;
      }
    }
    if (input == Input::planner_filled && !text) {
      for (std::int64_t k = 0; k < (std::int64_t{1} << 20) / 16; ++k) {
        const auto count =
            static_cast<std::uint32_t>(RUN_BLOCK - 32 * k - static_cast<std::int64_t>(RAW_RUN_HEAD_SIZE));
        for (int b = 0; b < 4; ++b)
          block[static_cast<std::size_t>(16 * k + 8 + b)] = static_cast<char>(count >> (8 * b));
      }
    }
    out.write(block.data(), static_cast<std::streamsize>(n));
    written += static_cast<std::int64_t>(n);
  }
  EXPECT_TRUE(out.good()) << path;
  return size;
}

// Runs the program to its end; its exit status and its own peak resident
// set, in KiB (other children of this process left out).
struct PeakRun {
  int status = -1;
  long peak_kb = 0;
};
PeakRun run_for_peak(const std::vector<std::string>& args) {
  const pid_t pid = test::start_process(args);
  rusage usage{};
  PeakRun run;
  const std::optional<int> status = test::wait_for_end(pid, &usage);
  if (status && WIFEXITED(*status)) run.status = WEXITSTATUS(*status);
  run.peak_kb = usage.ru_maxrss;
  return run;
}

TEST_P(PackingMemory, StaysWithinItsBound) {
  const MemoryCase& c = GetParam();
  test::TempDir dir("vesk-long");
  const std::int64_t size = write_generated(dir / "BIG.IN", c.input);
  // The threads given whatever the machine: each holds a window, tables and
  // an encoded chunk.
  const PeakRun run = run_for_peak({VESK_PROGRAM, "pack", "-" + std::to_string(c.level), "-T",
                                    std::to_string(c.threads), "-o", dir / "BIG.PAK", dir / "BIG.IN"});
  ASSERT_EQ(run.status, 0);
  // The program and the packer's default limit, within which it keeps what
  // it needs whatever the input and as much of the parse as fits.
  EXPECT_LT(run.peak_kb, default_memory_limit(c.threads) / 1024) << "KiB at the peak";
  EXPECT_GT(std::filesystem::file_size(dir / "BIG.PAK"), static_cast<std::uintmax_t>(size / 2));
}

// The text's short matches make a parse larger than the limit holds (a
// fixed 256 MiB for it passed the bound); random bytes leave it nearly
// empty but fill the lists of where long raw runs could start.
INSTANTIATE_TEST_SUITE_P(Inputs, PackingMemory,
                         ::testing::Values(MemoryCase{"Base64Level1", Input::base64, 1, 8},
                                           MemoryCase{"Base64Level9", Input::base64, 9, 8},
                                           MemoryCase{"Base64Level6OneThread", Input::base64, 6, 1},
                                           MemoryCase{"RandomLevel6", Input::random, 6, 8},
                                           MemoryCase{"PlannerFilledLevel1OneThread", Input::planner_filled, 1, 1},
                                           MemoryCase{"PlannerFilledLevel6OneThread", Input::planner_filled, 6, 1}),
                         [](const ::testing::TestParamInfo<MemoryCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vesk
