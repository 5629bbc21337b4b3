// A damaged packed file restored as far as it can be: every byte marked
// recovered is the original's at its true offset, and where that cannot be
// known the byte is unknown, never guessed.
//
// How it works, briefly. The body is decoded plainly until the first damaged
// region: bad bytes given by a map, bytes the reader cannot read, or a run
// of ZERO_RUN_BYTES or more zero bytes (a zeroed sector; none occurs in an
// intact body, and the decoder does not notice one: it falls back into step
// with every later offset shifted and fails only at the end, if at all). A
// raw run whose head is intact carries the stream across a region: only its
// bytes there are unknown. Otherwise the decoder falls back into step after
// the region by itself: a walker is started at every bit of the first bits
// after it (as many as the longest token and a raw run's head take, from the
// trees) and at the end of each raw run whose count lies after it; the one
// furthest behind steps; where all meet, the chain is the true one, since one
// walker started on it. A walker that meets the next region or the end ends
// the search. From the meeting point a stretch is decoded with markers for
// bytes whose source lies before it. The first stretch starts at offset 0;
// the last is placed by the end of the stream (its last token in the last
// byte that is not zero padding, the output then at the unpacked size, the
// gap before it no more than the region's bits can make, and no other end
// that fits); its markers are then resolved against the bytes before the
// region, and those that reach into the region's own output stay unknown.
// A stretch between two regions has no place: it is returned as a fragment
// with its length and the range of offsets it could start at.
//
// What is taken on trust: the header and trees (a region among them is a
// RecoverError), every byte outside the regions, and that the stream ends
// as packers end it (at the unpacked size, nothing but zeros after its last
// token); none of these can be checked once a region hides the middle. A
// file that may carry slack after its end (found inside an image): recover
// it with the end unknown (end_known false), or its suffix may be misplaced.
// Where the length tree holds the raw code, a region may hold the head of a
// raw run that goes on past where the walkers start: they may then meet on a
// chain read from its bytes, which nothing can tell from the true one, so
// what follows a region is marked unverified (written, not vouched for).
//
// What cannot be found without a map: damage that is neither zeros nor
// unreadable. The decoder goes on through it, making wrong bytes, and fails
// only at the end of the input, or not at all: a stream that fails with no
// region to explain it has every decoded byte unverified; one that decodes
// and ends as packers end it is taken as whole.
//
// Memory: the packed file, and the first stretch streamed to the target;
// after the first region about two bytes are held for each byte of output (a
// 16-bit marker a byte), each stretch capped at what the unpacked size
// leaves, all within options.memory_limit.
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
// map: given in RecoverOptions::bad, or bytes the reader could not read;
// zero_run: ZERO_RUN_BYTES or more zeros in the body; failure: the plain
// decoder failed with nothing else found (the region is then the whole body
// after the trees, as the damage may lie anywhere in it).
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

// Why a fragment has no place. between_regions: a damaged region before it
// and one after; end_did_not_place: it runs to the stream's end, which gave
// no one place (no end fits, two do, the bits before it could not have made
// what the place asks, or its start is in doubt); end_unknown: the stream
// may go on past its end (RecoverOptions::end_known false).
enum class Unplaced { between_regions, end_did_not_place, end_unknown };

// The output of a stretch between two damaged regions: its length is known,
// its place in the target is not.
struct Fragment {
  std::vector<std::uint8_t> bytes;  // unknown bytes as the fill byte
  std::vector<StateRange> map;      // over bytes, from 0
  // Offsets in the target it could start at; both -1 when none can (the
  // stretches hold more than the header's unpacked size).
  std::int64_t earliest_start = 0, latest_start = 0;
  ByteRange packed;  // the bits it was decoded from, in whole bytes
  Unplaced why = Unplaced::between_regions;
};

struct RecoverOptions {
  std::vector<ByteRange> bad;  // known bad bytes of the packed file (from a mapfile); any order
  bool find_zero_runs = true;  // ZERO_RUN_BYTES or more zero bytes in the body taken as damage
  // False: the stream may go on past its true end (a packed file found inside
  // a larger file), so nothing after a damaged region is placed by the end,
  // and bytes after the last token do not make a clean stream doubtful.
  bool end_known = true;
  std::uint8_t fill = 0;
  std::int64_t memory_limit = std::int64_t{1} << 30;  // bytes held at once; beyond it a RecoverError
};

struct Recovery {
  PackedHead head;
  // Bytes written to the target: the unpacked size (0 for a negative one),
  // or, where the whole stream decodes, what it decodes to (a last token
  // past the size included, as decode_packed writes it).
  std::int64_t size = 0;
  bool whole = false;                  // every byte recovered, no fragment: the target is the plain restore
  std::optional<UnpackError> failure;  // the plain decoder's failure, where no region was found and it failed
  DamageSigns signs;                   // whole: what the tokens showed of damage, as decode_packed's result tells
  std::vector<DamageRegion> damage;    // in file order
  std::vector<StateRange> map;         // over [0, size)
  std::int64_t recovered = 0, unknown = 0, unverified = 0;  // byte counts over map
  std::vector<Fragment> fragments;                          // in file order
  // Where the last token ended, in bytes of the packed file, when the end of
  // the stream was reached in step; -1 when not known.
  std::int64_t packed_end = -1;
  // Restored as a plain restore restores it: the one answer of every front
  // end. Whole, or decoded cleanly with no damage seen and no fragment: its
  // last token's overshoot and bytes after its end, which the map leaves
  // unverified, are what the plain restore gives too.
  bool plain() const { return whole || (!failure && damage.empty() && fragments.empty()); }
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
