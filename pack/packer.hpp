// The encoder: writes a packed file that the decoder restores byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "io.hpp"
#include "pack_error.hpp"

namespace vesk {

struct PackOptions {
  int level = 6;            // 1 (fastest) to 9 (smallest)
  std::string stored_name;  // one check_stored_name takes
  // Bytes parsed per block (0: the default). Small blocks only serve tests
  // of the block edges; they cost compression.
  std::int32_t block_bytes = 0;
  // Memory for keeping the parse until the codes are known (0: 256 MiB, 4
  // bytes a token). The parts of a parse that do not fit are made again
  // while writing: slower, the same bytes. A sixteenth more holds the lists
  // of where long raw runs could start (8 bytes each); the chunks whose
  // list does not fit are read again to plan the runs, with the same result.
  std::int64_t parse_memory = 0;
  // Threads that parse (0: one a processor). The packed file is the same
  // whatever the number.
  int threads = 0;
  // Bytes parsed apart, each with the 16 KB before it (0: the default, 1
  // MiB). Small chunks only serve tests of the chunk edges.
  std::int32_t chunk_bytes = 0;
};

struct PackResult {
  std::int64_t packed_size = 0;
  std::int64_t literals = 0;  // tokens written, by kind
  std::int64_t matches = 0;
  std::int64_t raw_runs = 0;
  std::int64_t raw_bytes = 0;  // bytes carried by raw runs
};

// Packs the first `size` bytes of input (0 <= size < 2^31) into out from
// offset 0. The input is read through positioned reads, possibly more than
// once, all on the calling thread; memory stays bounded whatever the size.
// Throws StoredNameError when the name is one no packed file should store
// (stored_name_fault with PACKED_FILE_DEVICES), the message giving the name
// as shown_name shows it.
void check_stored_name(std::string_view name);

// Throws PackError (StoredNameError for the stored name).
PackResult pack(Reader& input, std::int64_t size, Writer& out, const PackOptions& options);

}  // namespace vesk
