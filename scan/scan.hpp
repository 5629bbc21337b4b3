// Finding packed files inside any file: disk images, installers, tar files,
// memory dumps, deleted files still on an image. A find is a place that holds
// the magic, a header and three trees that decode; the body is then decoded
// into a counting sink (or, to look inside, a spool) for its packed length and
// its status. Only the decoders of unpack/ read the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "decode.hpp"
#include "io.hpp"

namespace vesk {

// The bytes [start, start + length) of a reader, read as a reader of its own
// from offset 0: a find's span of its container, for the decoders. A failed
// read of the base is remembered, to tell it from damage.
class SpanReader final : public Reader {
 public:
  SpanReader(Reader& base, std::int64_t start, std::int64_t length) : base_(base), start_(start), length_(length) {}
  std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override;
  bool read_failed() const { return read_failed_; }
  std::int64_t length() const { return length_; }

 private:
  Reader& base_;
  std::int64_t start_;
  std::int64_t length_;
  bool read_failed_ = false;
};

// The magic is searched for in pieces this large, each overlapping the last
// by the magic's length less one, so that one across two pieces is found once.
inline constexpr std::size_t SCAN_BLOCK_SIZE = std::size_t{1} << 17;

enum class FindStatus {
  whole,    // decodes cleanly and shows no sign of damage
  suspect,  // decodes, but shows what a sound packer never writes (message: damage_warning's text)
  damaged,  // the body does not decode, or its bytes end before it does (a cut)
};

// Why a damaged find's own bytes end where they do, when the decoder did
// not fail there: another packed file begins, which it does not restore
// (the rest of a fragmented file lies elsewhere); or ZERO_RUN_BYTES zero
// bytes in a row, which no packer writes (a sector never written, where a
// file was cut, or wiped).
enum class FindCut { none, other_file, zero_run };

struct Find {
  std::int64_t offset = 0;  // of the magic, in the bytes this find was found in (see container)
  // Bytes the decode took from offset on, the last token's byte included;
  // for a damaged find, up to where the decoder failed, or to the cut.
  std::int64_t packed_length = 0;
  // False for a damaged find: where its true end lies is not known.
  bool end_known = true;
  // The bytes from offset that may be its own, for restoring it
  // (find_span): its packed length when it decodes; for one the decoder
  // fails on, all to the end of the reader; for one with a cut, up to the
  // cut.
  std::int64_t span = 0;
  PackedHead head;  // stored name (as stored), version, unpacked size
  FindStatus status = FindStatus::whole;
  // Empty for a whole find; for a suspect one damage_warning's text; for a
  // damaged one the decoder's own message or, with a cut, why its bytes end
  // there.
  std::string message;
  std::optional<UnpackCode> code;  // for a damaged find the decoder failed on, why
  FindCut cut = FindCut::none;
  std::int64_t output_size = 0;  // bytes the tokens produced (before the failure, when damaged)

  // Where it lies. Without container, in the scanned reader. With one (the
  // number of an earlier find, counted from 0 in the order they are
  // reported): inside that find's packed bytes (a raw run holds it; offset
  // is then in the same bytes as the container's) or, with in_restored, in
  // the bytes that find restores (a deep scan; offset is in those bytes).
  std::optional<std::size_t> container;
  bool in_restored = false;
  unsigned depth = 0;  // restored layers between the scanned reader and this find
};

// The most restored layers a scan is asked for (vesk scan --deep, the C
// library's depth): each layer decodes again every find above it.
inline constexpr unsigned SCAN_MAX_DEPTH = 99;

struct ScanOptions {
  // Restored layers to scan as well: 0 scans the reader alone, 1 also the
  // bytes each find restores, and so on (callers allow at most SCAN_MAX_DEPTH).
  unsigned depth = 0;
  // Restored bytes are kept in memory up to this much, the rest in a
  // temporary file.
  std::size_t spool_memory = std::size_t{1} << 20;
  // Of what each find restores, at most this many bytes are kept and
  // scanned: a few packed bytes can claim 2 GiB of restored bytes at each
  // layer.
  std::int64_t deep_bytes = std::int64_t{1} << 31;
  // Of what all the finds restore together, at most this many bytes are
  // kept and scanned: a disk image of thousands of packed files, each
  // restoring its deep_bytes, would otherwise take days. A find met once
  // they are spent is not looked into (the one that spends them, in part).
  std::int64_t deep_total = std::int64_t{1} << 32;
};

struct ScanSummary {
  std::size_t found = 0;      // finds, at every depth
  std::size_t damaged = 0;    // of them, damaged
  std::size_t suspect = 0;    // of them, suspect
  std::int64_t rejected = 0;  // places with the magic whose header or trees do not decode
  std::int64_t scanned = 0;   // bytes searched for the magic, restored layers included
  // Decodes of a find to tell whether the finds in its packed bytes are
  // held in a raw run of it (one for all of them, as a rule).
  std::int64_t holder_decodes = 0;
  // Finds whose restored bytes a deep scan did not look into: deep_total
  // was spent.
  std::size_t not_looked_into = 0;
};

// The scanned reader failed at offset (a find's restored bytes could not be
// kept: offset -1). The finds already handed on stand; summary counts
// them and what was searched before the failure.
class ScanReadError : public std::runtime_error {
 public:
  ScanReadError(std::int64_t offset, const std::string& what) : std::runtime_error(what), offset_(offset) {}
  ScanReadError(const ScanReadError& failure, const ScanSummary& summary) : ScanReadError(failure) {
    summary_ = summary;
  }
  std::int64_t offset() const noexcept { return offset_; }
  const ScanSummary& summary() const noexcept { return summary_; }

 private:
  std::int64_t offset_;
  ScanSummary summary_;
};

// Handed each find as it is made, in order of offset; the finds in a
// find's restored bytes (a deep scan) come right after it. Returning false
// stops the scan.
using FindSink = std::function<bool(const Find& find)>;

// Scans size bytes of in for packed files. A place with the magic is a find
// when its header holds the expected version and a name a packer stores, and
// its trees decode; any other is a reject. Throws ScanReadError.
ScanSummary scan_packed(Reader& in, std::int64_t size, const ScanOptions& options, const FindSink& sink);

struct ScanResult {
  std::vector<Find> finds;
  ScanSummary summary;
};
// The same, the finds collected.
ScanResult scan_packed(Reader& in, std::int64_t size, const ScanOptions& options = {});

// The bytes of the scanned reader that a find of depth 0 may take (its
// span, within the reader).
SpanReader find_span(Reader& in, std::int64_t size, const Find& find);

}  // namespace vesk
