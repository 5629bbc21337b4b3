#include "scan.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bit_reader.hpp"
#include "memory_io.hpp"
#include "plain_words.hpp"
#include "recover.hpp"
#include "spool.hpp"

namespace vesk {

std::int64_t SpanReader::read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) {
  if (offset < 0) return -1;
  if (offset >= length_) return 0;
  const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), length_ - offset));
  const std::int64_t got = base_.read_at(start_ + offset, buffer, n);
  if (got < 0) read_failed_ = true;
  return got;
}

namespace {

// Where the system picks a function's build for the processor it runs on,
// the search has one with the wider vectors of later processors too.
#if defined(__x86_64__) && defined(__linux__)
#define VESK_SCAN_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VESK_SCAN_CLONES
#endif

// The first place in [data, data + size) where the whole magic lies, or size.
// 32 places at a time are tested for the magic's 'P' and, seven bytes on,
// its 'F' (two capitals that rarely stand so in text or code) with vector
// compares, so the search runs at memory speed whatever the data; the whole
// magic is compared only where both are.
VESK_SCAN_CLONES std::size_t find_magic(const std::uint8_t* data, std::size_t size) {
  if (size < MAGIC_SIZE) return size;
  const std::size_t last = size - MAGIC_SIZE;  // the last place a whole magic starts
  constexpr std::size_t SECOND = 7;            // the offset of the magic's 'F'
  static_assert(PACKED_MAGIC[SECOND] == 'F');
  using Vector = std::uint8_t __attribute__((vector_size(32)));
  constexpr std::size_t LANES = sizeof(Vector);
  Vector first{};
  Vector second{};
  for (std::size_t i = 0; i < LANES; ++i) {
    first[i] = PACKED_MAGIC[0];
    second[i] = PACKED_MAGIC[SECOND];
  }
  // Four vectors a step, tested together: a hit is rare.
  constexpr std::size_t STEP = 4 * LANES;
  std::size_t at = 0;
  for (; at + STEP - 1 <= last; at += STEP) {
    // No vector leaves this loop: passing one in a call would depend on
    // the processor's build.
    Vector found{};
    for (std::size_t lane = 0; lane < STEP; lane += LANES) {
      Vector a;
      Vector b;
      std::memcpy(&a, data + at + lane, LANES);
      std::memcpy(&b, data + at + lane + SECOND, LANES);
      found |= (a == first) & (b == second);
    }
    std::uint64_t words[LANES / 8];
    std::memcpy(words, &found, sizeof words);
    std::uint64_t any = 0;
    for (const std::uint64_t word : words) any |= word;
    if (any == 0) continue;
    for (std::size_t i = 0; i < STEP; ++i) {
      if (data[at + i] == PACKED_MAGIC[0] && std::memcmp(data + at + i, PACKED_MAGIC.data(), MAGIC_SIZE) == 0)
        return at + i;
    }
  }
  for (; at <= last; ++at) {
    if (std::memcmp(data + at, PACKED_MAGIC.data(), MAGIC_SIZE) == 0) return at;
  }
  return size;
}

// A head that a packer could have written: the expected version and a name
// a packer stores. Text that merely quotes the magic (a program, a manual,
// this very library) is followed by neither.
bool plausible(const PackedHead& head) {
  return head.version.expected() && stored_name_fault(head.stored_name, Devices::none) == NameFault::none;
}

std::int64_t bytes_of(std::int64_t bits) { return (bits + 7) / 8; }

// Takes what a decoder writes, in order, and looks for needle in it: a
// write fails once it is seen, which ends the decoding there.
class NeedleWriter final : public Writer {
 public:
  explicit NeedleWriter(std::vector<std::uint8_t> needle) : needle_(std::move(needle)) {}
  std::int64_t write_at(std::int64_t, const std::uint8_t* buffer, std::size_t count) override {
    if (seen_) return -1;
    tail_.insert(tail_.end(), buffer, buffer + count);
    seen_ = std::search(tail_.begin(), tail_.end(), needle_.begin(), needle_.end()) != tail_.end();
    if (tail_.size() >= needle_.size())
      tail_.erase(tail_.begin(), tail_.end() - (static_cast<std::ptrdiff_t>(needle_.size()) - 1));
    return seen_ ? -1 : static_cast<std::int64_t>(count);
  }
  bool seen() const { return seen_; }

 private:
  std::vector<std::uint8_t> needle_;
  std::vector<std::uint8_t> tail_;  // the last bytes written, too few to hold the needle
  bool seen_ = false;
};

// A packed file lies inside another's packed bytes as it is only in a raw
// run, which the other restores byte for byte: this many of its first bytes
// are looked for in what the other restores.
constexpr std::int64_t HELD_CHECK_BYTES = 64;

// Takes what a decoder writes, in order, and keeps the first
// HELD_CHECK_BYTES bytes from each place that holds the magic, distinct ones
// once: every packed file the decoded bytes hold begins at one of them, so
// one decode answers for all the finds inside. Past MAX_HEADS distinct ones
// (bytes made to be full of magics) it gives up and keeps none.
class MagicWriter final : public Writer {
 public:
  static constexpr auto KEPT = static_cast<std::size_t>(HELD_CHECK_BYTES);
  static constexpr std::size_t MAX_HEADS = std::size_t{1} << 16;
  std::int64_t write_at(std::int64_t, const std::uint8_t* buffer, std::size_t count) override {
    if (overflowed_) return -1;
    tail_.insert(tail_.end(), buffer, buffer + count);
    take(false);
    return overflowed_ ? -1 : static_cast<std::int64_t>(count);
  }
  // After the decode: a magic too near the end keeps what follows it.
  void finish() { take(true); }
  bool overflowed() const { return overflowed_; }
  // True when one of the places begins with needle.
  bool holds(const std::string& needle) const {
    const auto at = heads_.lower_bound(needle);
    return at != heads_.end() && at->starts_with(needle);
  }

 private:
  void take(bool at_end) {
    std::size_t at = 0;
    while (!overflowed_ && (at += find_magic(tail_.data() + at, tail_.size() - at)) < tail_.size()) {
      if (!at_end && tail_.size() - at < KEPT) break;  // its bytes come in the next write
      const std::size_t n = std::min(KEPT, tail_.size() - at);
      heads_.emplace(reinterpret_cast<const char*>(tail_.data() + at), n);
      overflowed_ = heads_.size() > MAX_HEADS;
      ++at;
    }
    // What is left could begin a magic, or is a magic waiting for its bytes.
    const std::size_t keep = std::min(tail_.size(), at < tail_.size() ? tail_.size() - at : MAGIC_SIZE - 1);
    tail_.erase(tail_.begin(), tail_.end() - static_cast<std::ptrdiff_t>(keep));
  }

  std::vector<std::uint8_t> tail_;
  std::set<std::string> heads_;
  bool overflowed_ = false;
};

// Keeps what is written up to a limit, then fails: the decoder stops there.
class LimitedWriter final : public Writer {
 public:
  LimitedWriter(Writer& target, std::int64_t limit) : target_(target), limit_(limit) {}
  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override {
    if (offset >= limit_) return -1;
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), limit_ - offset));
    return target_.write_at(offset, buffer, n);
  }

 private:
  Writer& target_;
  std::int64_t limit_;
};

class Scanner {
 public:
  Scanner(const ScanOptions& options, const FindSink& sink) : options_(options), sink_(sink) {}

  // Scans size bytes of in; false once the sink asked to stop.
  bool scan(Reader& in, std::int64_t size, unsigned depth, std::optional<std::size_t> restored_from) {
    Level level{in, size, depth, restored_from, {}, 0};
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(SCAN_BLOCK_SIZE, size)));
    std::int64_t position = 0;
    while (position < size) {
      // The search has passed every place before position: the finds that
      // end there are reported before a read that may fail.
      if (!settle(level, position)) return false;
      const std::size_t got = fill(in, position, buffer, size);
      if (got == 0) break;  // the reader ended early: it shrank
      std::size_t at = 0;
      while ((at += find_magic(buffer.data() + at, got - at)) < got) {
        const std::int64_t offset = position + static_cast<std::int64_t>(at);
        ++at;
        if (!settle(level, offset)) return false;
        std::optional<Find> find = examine(in, offset, size);
        if (find) place(level, std::move(*find));
      }
      summary_.scanned += static_cast<std::int64_t>(got);
      // The last MAGIC_SIZE - 1 bytes could start a magic that runs on.
      if (position + static_cast<std::int64_t>(got) >= size || got < MAGIC_SIZE) {
        position += static_cast<std::int64_t>(got);
      } else {
        position += static_cast<std::int64_t>(got - (MAGIC_SIZE - 1));
        summary_.scanned -= static_cast<std::int64_t>(MAGIC_SIZE - 1);
      }
    }
    return settle(level, std::numeric_limits<std::int64_t>::max());
  }

  const ScanSummary& summary() const { return summary_; }

 private:
  struct Placed {
    Find find;
    // The find of this level whose packed bytes hold it (its index among
    // the level's finds), and its number once that is reported.
    std::optional<std::size_t> holder;
    std::size_t holder_number = 0;
    // The places with the magic in what it restores, once a find was
    // placed in its bytes: one decode for all the finds it holds.
    std::unique_ptr<const MagicWriter> heads;
    // The decode for heads failed to read: the places past it are not known.
    bool heads_cut_short = false;
    std::int64_t end() const { return find.offset + find.packed_length; }
  };

  // The finds of one reader, the scanned one or a find's restored bytes.
  // A find is reported once the search has passed its end, so that any
  // find inside it has been seen and may have shown it not to be its own.
  struct Level {
    Reader& in;
    std::int64_t size;
    unsigned depth;
    std::optional<std::size_t> restored_from;
    std::deque<Placed> pending;  // the finds not yet reported, in order of offset
    std::size_t reported;        // the level's finds before pending, reported
  };

  // A new find: the innermost find whose packed bytes hold it is its holder,
  // once it has been shown to restore its bytes (a raw run). One that does
  // not ran into another file's bytes there (the rest of a fragmented file
  // lies elsewhere): it is damaged, its bytes end where the new one begins.
  void place(Level& level, Find find) {
    Placed placed{std::move(find), std::nullopt, 0, nullptr, false};
    const std::int64_t offset = placed.find.offset;
    for (std::size_t i = level.pending.size(); i-- > 0;) {
      Placed& outer = level.pending[i];
      if (outer.end() <= offset) continue;
      // A magic inside another find's fixed header does not end that find:
      // the header was read whole and found plausible, so its bytes are the
      // outer's own, and a find's bytes always hold at least its header.
      if (offset < outer.find.offset + static_cast<std::int64_t>(HEADER_SIZE)) continue;
      if (restores(level, outer, placed.find)) {
        placed.holder = level.reported + i;
        break;
      }
      cut(outer.find, offset, FindCut::other_file);
    }
    level.pending.push_back(std::move(placed));
  }

  // The find's own bytes end before offset, where another's begin, or
  // trusted bytes end where zeros begin. That says more than a failure of
  // the decoder further on, which it caused.
  static void cut(Find& find, std::int64_t offset, FindCut why) {
    find.status = FindStatus::damaged;
    find.code.reset();
    find.cut = why;
    find.message = why == FindCut::other_file
                       ? "runs into the packed file at offset " + std::to_string(offset) +
                             ", which it does not restore: its bytes from there on are not its own"
                       : "holds " + std::to_string(ZERO_RUN_BYTES) + " or more zero bytes in a row from offset " +
                             std::to_string(offset) +
                             " (a sector never written or wiped), which no packer writes: what it decodes from there "
                             "on is not its own";
    find.end_known = false;
    find.packed_length = offset - find.offset;
    find.span = find.packed_length;
  }

  // The first ZERO_RUN_BYTES zero bytes in a row in the find's packed bytes
  // after the header, where it has them.
  static std::optional<std::int64_t> zero_run(SpanReader& view, const Find& find) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::int64_t>(find.packed_length, 1 << 16)));
    std::int64_t run = 0;
    for (std::int64_t at = HEADER_SIZE; at < find.packed_length;) {
      const auto want = std::min<std::int64_t>(static_cast<std::int64_t>(bytes.size()), find.packed_length - at);
      const std::int64_t got = view.read_at(at, bytes.data(), static_cast<std::size_t>(want));
      if (got <= 0) {
        check_read(view, find.offset);
        return std::nullopt;
      }
      for (std::int64_t i = 0; i < got; ++i) {
        run = bytes[static_cast<std::size_t>(i)] == 0 ? run + 1 : 0;
        if (run == ZERO_RUN_BYTES) return find.offset + at + i + 1 - ZERO_RUN_BYTES;
      }
      at += got;
    }
    return std::nullopt;
  }

  // True when outer restores the first bytes of inner (as a raw run does).
  // Outer is decoded once for all the finds in its bytes; when that decode
  // could not say (a failed read, or too many magics), the find is looked
  // for alone, as far as the decoder goes until it is seen.
  bool restores(const Level& level, Placed& outer, const Find& inner) {
    std::vector<std::uint8_t> needle(
        static_cast<std::size_t>(std::min({HELD_CHECK_BYTES, inner.packed_length, level.size - inner.offset})));
    SpanReader head(level.in, inner.offset, static_cast<std::int64_t>(needle.size()));
    if (fill(head, 0, needle, static_cast<std::int64_t>(needle.size())) < needle.size()) return false;
    if (needle.size() >= MAGIC_SIZE) {
      if (!outer.heads) decode_heads(level, outer);
      if (!outer.heads->overflowed()) {
        if (outer.heads->holds(std::string(needle.begin(), needle.end()))) return true;
        if (!outer.heads_cut_short) return false;
      }
    }
    NeedleWriter writer(std::move(needle));
    SpanReader view(level.in, outer.find.offset, level.size - outer.find.offset);
    UnpackState state;
    state.target = &writer;
    ++summary_.holder_decodes;
    decode_as_far_as_it_goes(view, outer.find.offset, state);
    return writer.seen();
  }

  // Decodes outer once, as far as it goes, for the places with the magic
  // in what it restores. A failed read there is left to the decode of a
  // single find, which may not read so far.
  void decode_heads(const Level& level, Placed& outer) {
    auto heads = std::make_unique<MagicWriter>();
    SpanReader view(level.in, outer.find.offset, level.size - outer.find.offset);
    UnpackState state;
    state.target = heads.get();
    ++summary_.holder_decodes;
    try {
      decode_as_far_as_it_goes(view, outer.find.offset, state);
    } catch (const ScanReadError&) {
      outer.heads_cut_short = true;
    }
    heads->finish();
    outer.heads = std::move(heads);
  }

  // Reports, in order, every find whose end lies before position; false
  // once the sink asked to stop.
  bool settle(Level& level, std::int64_t position) {
    // In order: a holder is reported before the finds it holds.
    while (!level.pending.empty() && level.pending.front().end() <= position) {
      Placed placed = std::move(level.pending.front());
      level.pending.pop_front();
      const std::size_t index = level.reported++;
      Find& find = placed.find;
      if (placed.holder) {
        find.container = placed.holder_number;
      } else if (level.restored_from) {
        find.container = level.restored_from;
        find.in_restored = true;
      }
      find.depth = level.depth;
      const std::size_t number = summary_.found;
      for (Placed& held : level.pending) {
        if (held.holder == index) held.holder_number = number;
      }
      if (!report(find)) return false;
      // A held find lies in its holder's restored bytes as well, where what
      // it restores is scanned.
      if (level.depth < options_.depth && !placed.holder && !scan_restored(level, find, number)) return false;
    }
    return true;
  }

  // A deep scan of what find restores (up to deep_bytes of it), decoded
  // again into a spool: only the layer being scanned is kept, whatever the
  // number of finds.
  bool scan_restored(const Level& level, const Find& find, std::size_t number) {
    const std::int64_t left = options_.deep_total - restored_total_;
    if (left <= 0) {
      ++summary_.not_looked_into;
      return true;
    }
    host::Spool restored(options_.spool_memory);
    LimitedWriter kept(restored, std::min(options_.deep_bytes, left));
    SpanReader view(level.in, find.offset, find.span);
    UnpackState state;
    state.target = &kept;
    decode_as_far_as_it_goes(view, find.offset, state);
    if (restored.write_errno() != 0) throw ScanReadError(-1, std::strerror(restored.write_errno()));
    restored_total_ += restored.size();
    return scan(restored, restored.size(), level.depth + 1, number);
  }

  // Reads as much of buffer as the reader gives from position; throws
  // ScanReadError on a failed read.
  static std::size_t fill(Reader& in, std::int64_t position, std::vector<std::uint8_t>& buffer, std::int64_t size) {
    const auto want =
        static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), size - position));
    std::size_t got = 0;
    while (got < want) {
      const std::int64_t n = in.read_at(position + static_cast<std::int64_t>(got), buffer.data() + got, want - got);
      if (n < 0) throw ScanReadError(position + static_cast<std::int64_t>(got), "read error");
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  }

  static void check_read(const SpanReader& view, std::int64_t offset) {
    if (view.read_failed()) throw ScanReadError(offset, "read error");
  }

  // Decodes the packed file view holds (at offset of the scanned bytes) into
  // state's target as far as it decodes; a failed read is the scan's
  // failure, not the file's.
  static void decode_as_far_as_it_goes(SpanReader& view, std::int64_t offset, UnpackState& state) {
    state.source = &view;
    try {
      const PackedHead head = read_packed_head(state);
      decode_body(state, head);
    } catch (const UnpackError&) {
      check_read(view, offset);
    }
  }

  // A find at offset, or none (a reject).
  std::optional<Find> examine(Reader& in, std::int64_t offset, std::int64_t size) {
    SpanReader view(in, offset, size - offset);
    CountingWriter counted;
    UnpackState state;
    state.source = &view;
    state.target = &counted;
    Find find;
    find.offset = offset;
    try {
      find.head = read_packed_head(state);
    } catch (const UnpackError&) {
      check_read(view, offset);
      ++summary_.rejected;
      return std::nullopt;
    }
    if (!plausible(find.head)) {
      ++summary_.rejected;
      return std::nullopt;
    }
    try {
      const DecodeResult result = decode_body(state, find.head);
      find.packed_length = bytes_of(result.consumed_bits);
      find.span = find.packed_length;
      find.output_size = result.output_size;
      find.message = damage_warning(damage_found(result, find.packed_length));
      find.status = find.message.empty() ? FindStatus::whole : FindStatus::suspect;
    } catch (const UnpackError& error) {
      check_read(view, offset);
      find.status = FindStatus::damaged;
      find.end_known = false;
      find.message = error.what();
      find.code = error.code();
      find.span = size - offset;
      // Where the decoder stopped: the bytes up to and including the one it
      // failed in (at most to the end of the reader), and those produced.
      find.packed_length = std::min(bytes_of(consumed_bits(state)), size - offset);
      find.output_size = state.output_position;
    }
    if (const auto zeros = zero_run(view, find)) cut(find, *zeros, FindCut::zero_run);
    return find;
  }

  bool report(const Find& find) {
    ++summary_.found;
    if (find.status == FindStatus::damaged) ++summary_.damaged;
    if (find.status == FindStatus::suspect) ++summary_.suspect;
    return sink_(find);
  }

  const ScanOptions& options_;
  const FindSink& sink_;
  ScanSummary summary_;
  std::int64_t restored_total_ = 0;  // bytes the deep scan kept, summed over finds
};

}  // namespace

ScanSummary scan_packed(Reader& in, std::int64_t size, const ScanOptions& options, const FindSink& sink) {
  Scanner scanner(options, sink);
  try {
    scanner.scan(in, std::max<std::int64_t>(size, 0), 0, std::nullopt);
  } catch (const ScanReadError& failure) {
    throw ScanReadError(failure, scanner.summary());
  }
  return scanner.summary();
}

ScanResult scan_packed(Reader& in, std::int64_t size, const ScanOptions& options) {
  ScanResult result;
  result.summary = scan_packed(in, size, options, [&result](const Find& find) {
    result.finds.push_back(find);
    return true;
  });
  return result;
}

SpanReader find_span(Reader& in, std::int64_t size, const Find& find) {
  return SpanReader(in, find.offset,
                    std::clamp<std::int64_t>(find.span, 0, std::max<std::int64_t>(size - find.offset, 0)));
}

}  // namespace vesk
