// The inspector: what a packed file holds (its head and trees) and whether
// it decodes cleanly, as plain results over a reader, for `vesk info` and
// `vesk test`, the C library's vesk_inspect, the tests and the fuzzers; no
// file system needed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "code_tree.hpp"
#include "decode.hpp"
#include "hashing_writer.hpp"
#include "io.hpp"

namespace vesk {

struct InfoReport {
  std::string stored_name;  // as stored: up to its first zero byte, at most 12 bytes
  Version version{};
  std::int64_t unpacked_size = 0;  // the header's signed 32-bit value
  std::int64_t packed_size = 0;    // the size the caller gives once the trees are read
  double ratio = 0;                // packed_size / unpacked_size; 0 when unpacked_size <= 0
  TreeInfo literal_tree;
  TreeInfo length_tree;
  TreeInfo distance_tree;
};

// packed / unpacked, 0 when the unpacked size is 0 or less.
double packed_ratio(std::int64_t packed_size, std::int64_t unpacked_size);

// Gives the report its packed size and the ratio that size makes.
void set_size(InfoReport& report, std::int64_t size);

// The packed file's size, asked for once the reading is done, so that it can
// be taken from what was read (a stream's length is known only at its end,
// and a file may grow while it is read).
using SizeAtEnd = std::function<std::int64_t()>;

// Reads the header and the three trees, nothing of the tokens, then asks for
// the size. Throws NotPackedError or UnpackError (the decoder's own message),
// or what size_at_end throws.
InfoReport inspect_packed(Reader& in, const SizeAtEnd& size_at_end);
InfoReport inspect_packed(Reader& in, std::int64_t size);

struct TestReport {
  bool ok = false;
  std::string message;              // empty when ok; else the decoder's own message, byte for byte
  UnpackCode code{};                // when not ok: why
  std::optional<PackedHead> head;   // set once the header and trees were read
  std::optional<InfoReport> info;   // set with head: what inspect_packed finds (the size and ratio when ok)
  std::int64_t output_size = 0;     // bytes the tokens produced (or, after a failure, reached the sink)
  std::int64_t overshoot = 0;       // output_size - unpacked_size when positive: the last token runs past the end
  std::int64_t consumed_bits = 0;   // bits taken from the stream, header included (when ok)
  std::int64_t trailing_bytes = 0;  // size - ceil(consumed_bits / 8): bytes after the last token (when ok)
  HexDigests digests;               // when ok: of the output_size bytes restored, for each kind asked
  DamageSigns signs;                // what else the decoder saw of damage (when ok)
  std::string warning;              // damage_warning of the signs, trailing bytes and overshoot: empty when none
};

// Decodes the whole stream, once and front to back, into a counting sink
// that hashes the bytes for the kinds asked (none costs nothing), and asks
// for the size when the decoding succeeded. Never throws for a bad stream:
// failures come back in the report. What size_at_end throws passes.
TestReport test_packed(Reader& in, const SizeAtEnd& size_at_end, DigestSet hashes = {});
TestReport test_packed(Reader& in, std::int64_t size, DigestSet hashes = {});

}  // namespace vesk
