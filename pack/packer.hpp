// The encoder: writes a packed file that the decoder restores byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "io.hpp"
#include "pack_error.hpp"
#include "thread_pool.hpp"

namespace vesk {

using host::MAX_THREAD_COUNT;

struct PackOptions {
  int level = 6;            // 1 (fastest) to 9 (smallest)
  std::string stored_name;  // one check_stored_name takes
  // Bytes parsed per block (0: the default). Small blocks only serve tests
  // of the block edges; they cost compression.
  std::int32_t block_bytes = 0;
  // Memory for keeping the parse until the codes are known, 4 bytes a
  // token, in place of what memory_limit leaves (0: that; tests of the
  // parts that do not fit set it). The parts of a parse that do not fit are
  // made again while writing: slower, the same bytes. A sixteenth more
  // holds the lists of where long raw runs could start (8 bytes each); the
  // chunks whose list does not fit are read again to plan the runs, with
  // the same result.
  std::int64_t parse_memory = 0;
  // Threads that parse, up to MAX_THREAD_COUNT (0: one a processor). The
  // packed file is the same whatever the number.
  int threads = 0;
  // Bytes parsed apart, each with the 16 KB before it (0: the default, 1
  // MiB). Small chunks only serve tests of the chunk edges.
  std::int32_t chunk_bytes = 0;
  // The most memory the packer takes for its work (0: default_memory_limit;
  // below minimum_memory_limit: refused). What it needs whatever the input
  // (pack_memory_need) is set aside; the rest keeps the parse.
  std::int64_t memory_limit = 0;
};

struct PackResult {
  std::int64_t packed_size = 0;
  std::int64_t literals = 0;  // tokens written, by kind
  std::int64_t matches = 0;
  std::int64_t raw_runs = 0;
  std::int64_t raw_bytes = 0;  // bytes carried by raw runs
};

// What the packer needs on `threads` threads (0: one a processor) for an
// input of `size` bytes besides the parse it keeps: 20.75 MiB (the windows for
// planning and writing, the planner at its bound), 12 MiB for each window a thread parses
// in (one on one thread, two more than the threads on several: a parser, its
// window and the encoded chunk), and 4 bytes for each KiB of input (the
// costs the planner prices the long raw runs with).
std::int64_t pack_memory_need(int threads, std::int64_t size);
// The default memory limit: the need at the largest input and 24 MiB more
// for the parse (64 MiB on one thread, 52 MiB + 12 MiB a window otherwise).
std::int64_t default_memory_limit(int threads);
// The least limit the packer works in: the need at the largest input and 1
// MiB for the parse (a parse that does not fit is made again while writing).
std::int64_t minimum_memory_limit(int threads);
// Why pack() refuses this limit on these threads, or "" when it takes it.
std::string memory_limit_problem(std::int64_t limit, int threads);

// Packs the first `size` bytes of input (0 <= size < 2^31) into out from
// offset 0. The input is read through positioned reads, possibly more than
// once, all on the calling thread; memory stays within the options' limit
// whatever the size.
// Throws StoredNameError when the name is one no packed file should store
// (stored_name_fault with PACKED_FILE_DEVICES), the message giving the name
// as shown_name shows it.
void check_stored_name(std::string_view name);

// Throws PackError (StoredNameError for the stored name), for threads
// beyond MAX_THREAD_COUNT too.
PackResult pack(Reader& input, std::int64_t size, Writer& out, const PackOptions& options);

}  // namespace vesk
