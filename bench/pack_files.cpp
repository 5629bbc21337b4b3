// Packs each file given at one level, checks that it restores exactly, and
// prints one line per file: name, size, packed size, seconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode.hpp"
#include "memory_io.hpp"
#include "packer.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: pack_files LEVEL FILE...\n");
    return 2;
  }
  const int level = std::atoi(argv[1]);
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    vesk::MemoryReader reader(data);
    vesk::MemoryWriter packed;
    const auto start = std::chrono::steady_clock::now();
    try {
      vesk::pack(reader, static_cast<std::int64_t>(data.size()), packed, {level, "FILE.BIN"});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", argv[i], e.what());
      status = 1;
      continue;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    vesk::MemoryReader packed_reader(packed.bytes);
    vesk::MemoryWriter restored;
    bool ok = false;
    try {
      const auto result = vesk::decode_packed(packed_reader, restored);
      ok = result.output_size == static_cast<std::int64_t>(data.size()) && restored.bytes == data;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: decode failed: %s\n", argv[i], e.what());
    }
    if (!ok) {
      std::fprintf(stderr, "%s: round trip FAILED\n", argv[i]);
      status = 1;
    }
    std::string name = argv[i];
    name = name.substr(name.find_last_of('/') + 1);
    std::printf("%s %zu %zu %.6f %s\n", name.c_str(), data.size(), packed.bytes.size(), seconds, ok ? "ok" : "FAILED");
    std::fflush(stdout);
  }
  return status;
}
