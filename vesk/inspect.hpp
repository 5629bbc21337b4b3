// What `vesk info` and `vesk test` find in a packed file, as plain results
// over a reader, so that tests and fuzzers need no file system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "decode.hpp"
#include "io.hpp"

namespace vesk {

struct TreeInfo {
  std::size_t leaves = 0;
  int longest_code = 0;  // bits; 0 for a tree that is a single leaf
};

struct InfoReport {
  std::string stored_name;  // as stored: up to its first zero byte, at most 12 bytes
  Version version{};
  std::int64_t unpacked_size = 0;  // the header's signed 32-bit value
  std::int64_t packed_size = 0;    // the size given by the caller
  double ratio = 0;                // packed_size / unpacked_size; 0 when unpacked_size <= 0
  TreeInfo literal_tree;
  TreeInfo length_tree;
  TreeInfo distance_tree;
};

// Reads the header and the three trees, nothing of the tokens. Throws
// NotPackedError or UnpackError (the decoder's own message).
InfoReport inspect_packed(Reader& in, std::int64_t size);

struct TestReport {
  bool ok = false;
  std::string message;              // empty when ok; else the decoder's own message, byte for byte
  std::optional<PackedHead> head;   // set once the header and trees were read
  std::int64_t output_size = 0;     // bytes the tokens produced (or, after a failure, reached the sink)
  std::int64_t overshoot = 0;       // output_size - unpacked_size when positive: the last token runs past the end
  std::int64_t consumed_bits = 0;   // bits taken from the stream, header included (when ok)
  std::int64_t trailing_bytes = 0;  // size - ceil(consumed_bits / 8): bytes after the last token (when ok)
};

// Decodes the whole stream into a counting sink. Never throws for a bad
// stream: failures come back in the report.
TestReport test_packed(Reader& in, std::int64_t size);

}  // namespace vesk
