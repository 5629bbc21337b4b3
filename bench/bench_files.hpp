// What the benchmark programs share: a corpus file read whole, and a file
// packed in memory at the default level.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "memory_io.hpp"
#include "packer.hpp"

namespace vesk::bench {

using Bytes = std::vector<std::uint8_t>;

inline Bytes read_whole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline Bytes packed_in_memory(const Bytes& data) {
  MemoryReader input(data);
  MemoryWriter out;
  PackOptions options;
  options.stored_name = "FILE.BIN";
  pack(input, static_cast<std::int64_t>(data.size()), out, options);
  return out.bytes;
}

}  // namespace vesk::bench
