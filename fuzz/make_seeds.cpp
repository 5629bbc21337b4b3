// Writes the seed corpora of the fuzzers.
//
//   make_seeds SEEDS_DIR FILE...
//
// A FILE that is already a packed stream is copied into SEEDS_DIR/packed; any
// other is packed into packed/ (its first 16 KB) and copied into plain/ (the
// same 16 KB, for the round trip). Hand-built streams that reach the paths a
// small packer never takes (raw runs, long matches, deep trees, huge sizes)
// are added to packed/. Then host/ gets each packed seed behind a few host
// scenarios, sizes/ each one claiming 2^31 - 1 bytes, decoded near the
// top, and each plain seed as the end of a file of that size, and scan/ each
// packed seed inside other bytes, followed by its first half.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "bit_writer.hpp"
#include "header.hpp"
#include "memory_io.hpp"
#include "packed_format.hpp"
#include "packed_streams.hpp"
#include "packer.hpp"
#include "temp_files.hpp"

namespace fs = std::filesystem;
using vesk::test::BitWriter;
using vesk::test::Bytes;
using vesk::test::read_file;
using vesk::test::single_leaf_trees;
using vesk::test::write_file;

namespace {

// A mix of every token kind over small trees; returns the bytes produced.
std::int64_t random_tokens(BitWriter& w, std::uint32_t seed, int tokens) {
  std::mt19937 rng(seed);
  w.tree({{"00", 'a'}, {"01", 'b'}, {"10", 'c'}, {"11", '\n'}});
  w.tree({{"0", 3}, {"10", 254}, {"110", 255}, {"111", 0}});
  w.tree({{"0", 0}, {"1", 1}});
  static const char* const literal_codes[] = {"00", "01", "10", "11"};
  std::int64_t produced = 0;
  for (int t = 0; t < tokens; ++t) {
    switch (rng() % 6) {
      case 0:
      case 1:
      case 2:
        w.bit(1).code(literal_codes[rng() % 4]);
        ++produced;
        break;
      case 3:
        w.bit(0).code("0").bits(rng() % 32, 5).code(rng() % 2 ? "1" : "0");
        produced += 3;
        break;
      case 4: {
        const std::uint32_t length = rng() % 9000 < 8191 ? rng() % 8192 : 8191;
        w.bit(0).code("10").bits(length, 13).bits(rng() % 32, 5).code(rng() % 2 ? "1" : "0");
        produced += length;
        break;
      }
      default: {
        const std::int32_t count = static_cast<std::int32_t>(rng() % 50) - 2;
        w.bit(0).code("110").align();
        for (int i = 0; i < 8; ++i) w.byte(static_cast<std::uint8_t>('A' + i));
        w.bits(static_cast<std::uint32_t>(count), 16).bits(static_cast<std::uint32_t>(count) >> 16, 16);
        for (std::int32_t i = 0; i < count; ++i) w.byte(static_cast<std::uint8_t>(rng()));
        produced += static_cast<std::int64_t>(vesk::RAW_RUN_HEAD_SIZE) + std::max(count, 0);
        break;
      }
    }
  }
  return produced;
}

Bytes token_mix(std::uint32_t seed, int tokens) {
  BitWriter count;
  count.header("MIX.TXT", 0);
  const std::int64_t produced = random_tokens(count, seed, tokens);
  BitWriter w;
  w.header("MIX.TXT", produced);
  random_tokens(w, seed, tokens);
  return w.finish();
}

// A literal tree of 259 inner nodes down the zero side: the deepest the
// format allows.
Bytes deep_tree() {
  BitWriter w;
  w.header("DEEP.BIN", 3);
  for (int i = 0; i < 259; ++i) w.bit(0);
  for (int i = 0; i < 260; ++i) w.bit(1).byte(static_cast<std::uint8_t>(i));
  w.bit(1).byte(0).bit(1).byte(0);
  w.bit(1).code(std::string(259, '0'));
  w.bit(1).code(std::string(258, '0') + "1");
  w.bit(1).code("1");
  return w.finish();
}

void write_derived(const fs::path& dir) {
  const fs::path host_dir = dir / "host";
  const fs::path sizes_dir = dir / "sizes";
  const fs::path scan_dir = dir / "scan";
  fs::create_directories(host_dir);
  fs::create_directories(sizes_dir);
  fs::create_directories(scan_dir);
  // Empty folder; an old file to replace; a link planted under the name; a
  // folder in its way; a disk that fills up early; the source in the
  // destination, named relative to it. Then vesk's output file, where the host
  // has unnamed files and links, over an old file: kept (no replacing),
  // replaced by an unnamed file, replaced by a hidden temporary linked into
  // place; and over a planted link, replaced.
  const std::vector<Bytes> scenarios = {{0x00, 0xFF, 0xFF, 0xFF}, {0x01, 0xFF, 0xFF, 0xFF}, {0x03, 0xFF, 0xFF, 0xFF},
                                        {0x10, 0xFF, 0xFF, 0xFF}, {0x05, 0xFF, 0xFF, 0xFF}, {0x00, 0xFF, 0x05, 0xFF},
                                        {0x00, 0xFF, 0xFF, 0xC8}, {0x00, 0x04, 0xFF, 0xFF}, {0x01, 0xF0, 0xFF, 0xFF},
                                        {0x01, 0xF1, 0xFF, 0xFF}, {0x01, 0xF3, 0xFF, 0xFF}, {0x03, 0xF1, 0xFF, 0xFF}};
  for (const auto& entry : fs::directory_iterator(dir / "packed")) {
    const Bytes packed = read_file(entry.path());
    const std::string name = entry.path().filename().string();
    for (std::size_t i = 0; i < scenarios.size(); ++i) {
      Bytes seed = scenarios[i];
      seed.insert(seed.end(), packed.begin(), packed.end());
      write_file(host_dir / (name + "-" + std::to_string(i)), seed);
    }
    // For the scan: behind other bytes, then again cut short, in 4 KB.
    Bytes image(100, 0xF6);
    image.insert(image.end(), packed.begin(), packed.end());
    image.insert(image.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
    image.resize(std::min<std::size_t>(image.size(), 4096));
    write_file(scan_dir / name, image);
    if (packed.size() < vesk::HEADER_SIZE) continue;
    Bytes seed = {0x00, 0x00, 0x40, 0x00};  // 16384 bytes below the top
    seed.insert(seed.end(), packed.begin(), packed.end());
    const std::size_t size_at = 4 + vesk::UNPACKED_SIZE_OFFSET;  // behind the prefix
    for (int i = 0; i < 4; ++i) seed[size_at + i] = i == 3 ? 0x7F : 0xFF;
    write_file(sizes_dir / name, seed);
  }
  for (const auto& entry : fs::directory_iterator(dir / "plain")) {
    Bytes seed = {0x01, 0x00, 0x00, 0x04};
    const Bytes plain = read_file(entry.path());
    seed.insert(seed.end(), plain.begin(), plain.end());
    write_file(sizes_dir / ("end-of-" + entry.path().filename().string()), seed);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: make_seeds SEEDS_DIR FILE...\n";
    return 2;
  }
  const fs::path dir = argv[1];
  const fs::path packed_dir = dir / "packed";
  const fs::path plain_dir = dir / "plain";
  fs::create_directories(packed_dir);
  fs::create_directories(plain_dir);

  for (int i = 2; i < argc; ++i) {
    const fs::path path = argv[i];
    Bytes data = read_file(path);
    data.resize(std::min<std::size_t>(data.size(), 16384));
    const std::string stem = std::to_string(i) + "-" + path.filename().string();
    if (vesk::starts_with_magic(data)) {
      write_file(packed_dir / stem, data);
      continue;
    }
    write_file(plain_dir / stem, data);
    vesk::MemoryReader input(data);
    vesk::MemoryWriter out;
    vesk::pack(input, static_cast<std::int64_t>(data.size()), out, {6, "SEED.BIN"});
    write_file(packed_dir / (stem + ".pak"), out.bytes);
  }

  write_file(packed_dir / "mix-short", token_mix(1, 40));
  write_file(packed_dir / "mix-blocks", token_mix(2, 3000));  // several 4 KB blocks and 8 KB flushes
  write_file(packed_dir / "deep-tree", deep_tree());
  write_file(packed_dir / "raw-five", vesk::test::raw_stream(5, 17, 5));
  write_file(packed_dir / "raw-minus-one", vesk::test::raw_stream(-1, 12, 0));
  write_file(packed_dir / "raw-claims-max", vesk::test::raw_stream(0x7FFFFFFF, 0x7FFFFFFF, 300));
  write_file(packed_dir / "size-max-tiny-body", [] {
    BitWriter w = single_leaf_trees("BIG.BIN", 0x7FFFFFFF, vesk::LENGTH_CODE_LONG);
    for (int i = 0; i < 8; ++i) w.bit(0).bits(8191, 13).bits(1, 5);
    return w.finish();
  }());
  write_file(packed_dir / "size-negative", single_leaf_trees("NEG.BIN", -5, 3).finish());
  write_derived(dir);
  std::cout << "seeds written to " << dir << "\n";
  return 0;
}
