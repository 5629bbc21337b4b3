// A whole packed stream decoded in one call, for the tools, tests and
// fuzzers: magic, header, trees and body, from any reader into any writer.
#pragma once

#include <string>

#include "bit_reader.hpp"
#include "header.hpp"

namespace vesk {

// The stream does not start with the magic (code not_packed) or is shorter
// than the check (too_short).
class NotPackedError : public UnpackError {
 public:
  explicit NotPackedError(MagicCheck why)
      : UnpackError(why == MagicCheck::short_read ? MSG_TOO_SHORT : MSG_NOT_PACKED) {}
};

struct PackedHead {
  std::string stored_name;
  Version version{};
  std::int64_t unpacked_size = 0;
};

// Checks the magic, reads the header and the three trees into state, which
// must have its source set. Throws NotPackedError or UnpackError.
PackedHead read_packed_head(UnpackState& state);

// reference: unpack_body, the plain oracle; fast: unpack_body_fast;
// pipelined: unpack_body_fast writing on a thread of its own whatever the
// size (the Writer is then called from that thread).
enum class BodyDecoder { reference, fast, pipelined };

struct DecodeResult {
  PackedHead head;
  std::int64_t output_size = 0;    // bytes written; more than unpacked_size when the last token overshoots
  std::int64_t consumed_bits = 0;  // bits of the stream taken, header included
  DamageSigns signs;               // what the tokens showed of damage
};

// Bytes of a packed file of packed_size bytes after the last token of result.
std::int64_t trailing_bytes(const DecodeResult& result, std::int64_t packed_size);
// Bytes the last token of result runs past the unpacked size, 0 when none.
std::int64_t overshoot(const DecodeResult& result);

// True for a failure of the source (it ended early, or a read failed), as
// against one of the stream or of the target.
bool source_failed(UnpackCode code);

// What a failed body leaves in the target. off: exactly what the program
// leaves on disk, the blocks its flush checks wrote. decoded: at a failure of
// the source, every byte the tokens produced before it (write_unwritten), the
// source's failure thrown all the same, also when the target takes only part
// of them: it then holds whole what flushed_position counts (a short write
// may have left more after it). A failed write before that ends it as with
// off, the target holding what it took.
enum class Salvage { off, decoded };

// Decodes the body of a stream whose head read_packed_head has just read
// into state, into state's target: the rest of decode_packed, for callers
// that look at the head first without reading the stream twice.
DecodeResult decode_body(UnpackState& state, const PackedHead& head, BodyDecoder decoder = BodyDecoder::fast,
                         Salvage salvage = Salvage::off);

// Decodes the whole stream into out. Throws NotPackedError or UnpackError; on
// failure out holds what salvage says.
DecodeResult decode_packed(Reader& in, Writer& out, BodyDecoder decoder = BodyDecoder::fast,
                           Salvage salvage = Salvage::off);

}  // namespace vesk
