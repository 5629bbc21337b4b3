// A damaged packed file restored as far as it can be: every byte marked
// recovered is the original's at its true offset, and where that cannot be
// known the byte is unknown, never guessed.
//
// How it works, briefly. The body is decoded plainly until the first damaged
// region (bad bytes given by a map, a run of ZERO_RUN_BYTES or more zero
// bytes, or the plain decoder's own failure). After a region the decoder
// falls back into step by itself: a walker is started at every bit of the
// first bits after it, and where the survivors meet the token chain is the
// true one. From there each stretch is decoded with markers for bytes whose
// source lies before the stretch; the first stretch starts at offset 0, the
// last is placed by the end of the stream (it must end at the unpacked size,
// the last token in the last byte), and once both sides of a region are
// placed the markers that reach past the region are resolved. A stretch
// between two regions has no place: it is returned as a fragment.
//
// What cannot be found without a map: damage that is neither zeros nor in
// the bad ranges. The decoder goes on through it, making wrong bytes, and
// may fail only much later or not at all; bytes decoded shortly before such
// a failure are marked unverified, and a stream that decodes cleanly is
// taken as whole.
//
// Memory: the first stretch is streamed to the target; after the first
// region about two bytes are held for each byte of output (a 16-bit marker
// a byte), within options.memory_limit.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "decode.hpp"
#include "io.hpp"

namespace vesk {

struct ByteRange {
  std::int64_t begin = 0, end = 0;  // [begin, end) of the packed file
  bool operator==(const ByteRange&) const = default;
};

// How a damaged region became known.
enum class FoundBy { map, zero_run, failure };

struct DamageRegion {
  ByteRange bytes;  // of the packed file
  FoundBy found = FoundBy::map;
};

// recovered: the original byte; unknown: the fill byte; unverified: a byte
// decoded where the stream may already have been wrong (written, not to be
// trusted).
enum class ByteState : std::uint8_t { recovered, unknown, unverified };

// A stretch of output bytes in one state. A map is sorted, with no gaps.
struct StateRange {
  std::int64_t begin = 0, end = 0;
  ByteState state = ByteState::unknown;
  bool operator==(const StateRange&) const = default;
};

// The output of a stretch between two damaged regions: its length is known,
// its place in the target is not.
struct Fragment {
  std::vector<std::uint8_t> bytes;                    // unknown bytes as the fill byte
  std::vector<StateRange> map;                        // over bytes, from 0
  std::int64_t earliest_start = 0, latest_start = 0;  // offsets in the target it could start at
  ByteRange packed;                                   // the bits it was decoded from, in whole bytes
};

struct RecoverOptions {
  std::vector<ByteRange> bad;  // known bad bytes of the packed file (from a mapfile); any order
  bool find_zero_runs = true;  // ZERO_RUN_BYTES or more zero bytes in the body taken as damage
  // False: the stream may go on past its true end (a packed file found inside
  // a larger file), so nothing after a damaged region is placed by the end.
  bool end_known = true;
  std::uint8_t fill = 0;
  std::int64_t memory_limit = std::int64_t{1} << 30;  // bytes held at once; beyond it a RecoverError
};

struct Recovery {
  PackedHead head;
  std::int64_t size = 0;               // bytes written to the target: the unpacked size
  bool whole = false;                  // decoded cleanly, nothing damaged: the target is the plain restore
  std::optional<UnpackError> failure;  // the plain decoder's failure, if it failed
  DamageSigns signs;                   // whole: what the tokens showed of damage, as decode_packed's result tells
  std::vector<DamageRegion> damage;    // in file order
  std::vector<StateRange> map;         // over [0, size)
  std::int64_t recovered = 0, unknown = 0, unverified = 0;  // byte counts over map
  std::vector<Fragment> fragments;                          // in file order
  // Where the last token ended, in bytes of the packed file, when the end of
  // the stream was reached in step; -1 when not known.
  std::int64_t packed_end = -1;
};

inline constexpr std::int64_t ZERO_RUN_BYTES = 64;

// A recovery that cannot go on for a reason other than the stream's: the
// memory limit.
class RecoverError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the packed file (size bytes) from in and writes exactly
// Recovery::size bytes to out, each at its offset. For a clean file the
// target is what decode_packed writes, the last token's overshoot included.
// Throws NotPackedError, or UnpackError when the head or the trees cannot be
// read (no body can be decoded without them), and RecoverError for the
// memory limit. Writer failures throw UnpackError (MSG_WRITE_ERROR).
Recovery recover_packed(Reader& in, std::int64_t size, Writer& out, const RecoverOptions& options = {});

// The state of output byte `offset` in a sorted, gapless map; unknown
// outside it.
ByteState state_at(const std::vector<StateRange>& map, std::int64_t offset);

}  // namespace vesk
