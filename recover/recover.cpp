#include "recover.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <string>

#include "code_tree.hpp"
#include "decode_tables.hpp"
#include "little_endian.hpp"
#include "memory_io.hpp"

namespace vesk {

namespace {

// Output values while a stretch is decoded: a byte (0-255); REF + k, the byte
// k places into the WINDOW_SIZE bytes before the stretch's start, not known
// until the stretch is placed; or UNKNOWN for good.
using Value = std::uint16_t;
constexpr Value REF = 0x100;
constexpr Value UNKNOWN = 0xFFFF;
static_assert(REF + WINDOW_SIZE < UNKNOWN);

// Past the end of the packed bytes: enough zero bytes for a table lookup's
// 8-byte load at the last bit.
constexpr std::size_t PADDING = 16;
// The first stretch goes to the target in pieces of this size.
constexpr std::size_t STREAM_PIECE = std::size_t{1} << 20;
// A read that fails is tried again in pieces of this size, a sector.
constexpr std::int64_t UNREADABLE_PIECE = 512;
// Walkers that have not met after this many bits are given up: the stretch
// they were looking for is lost with the region.
constexpr std::int64_t GIVE_UP_BITS = std::int64_t{1} << 20;

struct BitSpan {
  std::int64_t begin = 0, end = 0;  // bits of the packed file
};

// The shallowest leaf of a tree: its shortest code.
int shortest_code(const TreeNode* node) {
  if (node->zero == nullptr) return 0;
  return 1 + std::min(shortest_code(node->zero), shortest_code(node->one));
}

// The most output bytes a bit of the stream can make, over every kind of
// token the trees allow: what bounds the output of a region's bits.
void most_per_bit(const TreeNode* node, int depth, int distance_bits, double& most) {
  if (node->zero != nullptr) {
    most_per_bit(node->zero, depth + 1, distance_bits, most);
    most_per_bit(node->one, depth + 1, distance_bits, most);
    return;
  }
  const unsigned code = node->value & 0xFFu;
  const double fields = FLAG_BITS + depth + DISTANCE_LOW_BITS + distance_bits;
  double rate = 0;
  if (code == LENGTH_CODE_RAW) {
    rate = 1.0 / BYTE_FIELD_BITS;  // 12 head bytes in 96 bits and more, then a byte a byte
  } else if (code == LENGTH_CODE_LONG) {
    rate = static_cast<double>(MAX_MATCH_LENGTH) / (fields + LONG_LENGTH_BITS);
  } else {
    rate = code / fields;
  }
  most = std::max(most, rate);
}

bool has_leaf(const TreeNode* node, unsigned value) {
  if (node->zero == nullptr) return node->value == value;
  return has_leaf(node->zero, value) || has_leaf(node->one, value);
}

// One token as the stream holds it at some bit.
struct Token {
  enum class Kind : std::uint8_t { literal, match, raw, past_end } kind = Kind::past_end;
  std::int64_t next = 0;     // the bit after it
  std::int64_t head = 0;     // raw: the bit its 12-byte head starts at
  std::uint32_t length = 0;  // bytes it puts out
  std::uint32_t back = 0;    // match: how far back it copies from
  std::uint8_t literal = 0;  // literal: the byte
  std::int64_t fixed_end() const { return kind == Kind::raw ? head + 8 * std::int64_t{RAW_RUN_HEAD_SIZE} : next; }
};

// Reads tokens at any bit of the packed bytes, with the fast decoder's
// tables for the codes they hold and a walk down the tree past them.
class TokenReader {
 public:
  TokenReader(const std::uint8_t* data, std::int64_t size, const UnpackState& trees)
      : data_(data),
        end_(8 * size),
        literal_(trees.literal_tree.get()),
        length_(trees.length_tree.get()),
        distance_(trees.distance_tree.get()) {
    fast::build_tables(tables_, literal_, length_, distance_, false);
  }

  std::int64_t end() const { return end_; }

  Token read(std::int64_t at) const {
    Token t;
    if (at >= end_) return t;
    const std::uint32_t e = tables_.main[peek(at) & fast::MAIN_MASK];
    std::int64_t p = at;
    unsigned code = 0;
    if ((e & fast::E_LITERAL) != 0) {
      t.kind = Token::Kind::literal;
      t.length = 1;
      t.literal = static_cast<std::uint8_t>(e >> 8);
      t.next = at + (e & 0xFFu);
      if (t.next > end_) t.kind = Token::Kind::past_end;
      return t;
    }
    if ((e & fast::E_SLOW_LITERAL) != 0) {
      p = at + FLAG_BITS;
      if (!walk(literal_, p, code)) return t;
      t.kind = Token::Kind::literal;
      t.length = 1;
      t.literal = static_cast<std::uint8_t>(code);
      t.next = p;
      return t;
    }
    if ((e & fast::E_SLOW_LENGTH) != 0) {
      p = at + FLAG_BITS;
      if (!walk(length_, p, code)) return t;
    } else {
      code = (e >> 8) & 0xFFu;
      p = at + (e & 0xFFu);
    }
    if (code == LENGTH_CODE_RAW) {
      p = (p + 7) / 8 * 8;
      if (p + 8 * std::int64_t{RAW_RUN_HEAD_SIZE} > end_) return t;
      t.head = p;
      const std::int64_t run = raw_run_size(data_ + p / 8);
      t.next = p + 8 * run;
      t.length = static_cast<std::uint32_t>(run);
      if (t.next <= end_) t.kind = Token::Kind::raw;
      return t;
    }
    std::uint32_t length = code;
    if (code == LENGTH_CODE_LONG) {
      length = field(p, LONG_LENGTH_BITS);
      p += LONG_LENGTH_BITS;
    }
    const std::uint32_t low = field(p, DISTANCE_LOW_BITS);
    p += DISTANCE_LOW_BITS;
    if (p > end_) return t;
    const std::uint32_t d = tables_.dist[peek(p) & fast::DIST_MASK];
    unsigned high = 0;
    if ((d & fast::T_LINK) != 0) {
      if (!walk(distance_, p, high)) return t;
    } else {
      high = (d >> 8) & 0xFFu;
      p += d & 0xFFu;
    }
    if (p > end_) return t;
    t.kind = Token::Kind::match;
    t.next = p;
    t.length = length;
    t.back = static_cast<std::uint32_t>(distance_back(match_distance(high, low)));
    return t;
  }

  // The count field of a raw run whose head starts at byte-aligned `head`.
  std::int64_t raw_size_at(std::int64_t head) const { return raw_run_size(data_ + head / 8); }

 private:
  // At least 57 bits from `at` (zeros past the end).
  std::uint64_t peek(std::int64_t at) const { return load_le64(data_ + (at >> 3)) >> (at & 7); }
  std::uint32_t field(std::int64_t at, unsigned n) const {
    return static_cast<std::uint32_t>(peek(at) & ((std::uint64_t{1} << n) - 1));
  }
  bool walk(const TreeNode* node, std::int64_t& p, unsigned& value) const {
    while (node->zero != nullptr) {
      if (p >= end_) return false;
      node = ((data_[p >> 3] >> (p & 7)) & 1u) != 0 ? node->one : node->zero;
      ++p;
    }
    value = node->value & 0xFFu;
    return true;
  }

  const std::uint8_t* data_;
  std::int64_t end_;
  const TreeNode* literal_;
  const TreeNode* length_;
  const TreeNode* distance_;
  fast::Tables tables_;
};

// The damaged regions in bits, sorted and apart.
class Regions {
 public:
  explicit Regions(std::vector<BitSpan> spans) : spans_(std::move(spans)) {}
  bool empty() const { return spans_.empty(); }
  // The first region that ends after `bit`, or none.
  const BitSpan* after(std::int64_t bit) const {
    const auto it =
        std::upper_bound(spans_.begin(), spans_.end(), bit, [](std::int64_t b, const BitSpan& s) { return b < s.end; });
    return it == spans_.end() ? nullptr : &*it;
  }
  // Whether [begin, end) touches a region.
  bool touches(std::int64_t begin, std::int64_t end) const {
    const BitSpan* s = after(begin);
    return s != nullptr && s->begin < end;
  }

 private:
  std::vector<BitSpan> spans_;
};

// The output of one stretch of tokens as values, and how it ended.
struct Stretch {
  enum class End : std::uint8_t { region, stream_end, size_reached, cap } end = End::stream_end;
  std::int64_t start_bit = 0, end_bit = 0;  // its tokens
  std::vector<Value> values;                // from values_base on (the first stretch drops what it has streamed)
  std::int64_t values_base = 0;
  std::int64_t length = 0;  // values produced in all
  // (output length, end bit) of each token that ends in the last byte of
  // the packed file that is not zero, or in the zero bytes after it (a
  // packer's padding may be zeros): the candidates for the stream's end.
  std::vector<std::pair<std::int64_t, std::int64_t>> last_byte_ends;
  bool doubtful = false;  // found by a sync that holds only if the file was not cut short
};

// The state of each output byte, built range by range in order.
class MapBuilder {
 public:
  void add(std::int64_t begin, std::int64_t end, ByteState state) {
    if (end <= begin) return;
    if (!map.empty() && map.back().state == state && map.back().end == begin) {
      map.back().end = end;
    } else {
      map.push_back({begin, end, state});
    }
  }
  std::vector<StateRange> map;
};

ByteState value_state(Value v, ByteState known) { return v < REF ? known : ByteState::unknown; }

class Recoverer {
 public:
  Recoverer(Reader& in, std::int64_t size, Writer& out, const RecoverOptions& options)
      : in_(in), size_(size), out_(out), options_(options) {}
  Recovery run();

 private:
  void read_all();
  std::vector<BitSpan> find_regions(std::int64_t body_bit);
  // Decodes tokens from `at` into s until a token touches a region, the
  // stream ends, the output reaches `stop` (first stretch: the unpacked
  // size) or `cap` values.
  void decode(const TokenReader& reader, std::int64_t at, Stretch& s, bool first, std::int64_t stop, std::int64_t cap);
  // The first bit after the region ending at `from` where decoding is in
  // step again, if walkers find one before the next region.
  struct Sync {
    std::int64_t at = 0;
    bool doubtful = false;  // a walker was dropped that is true only in a file cut short
  };
  std::optional<Sync> resync(const TokenReader& reader, std::int64_t from);
  void write(std::int64_t offset, const std::uint8_t* bytes, std::size_t count);
  void write_fill(std::int64_t begin, std::int64_t end);
  // Writes values as bytes at `offset`, noting their states.
  void emit(std::int64_t offset, const Value* values, std::size_t count, ByteState known);
  void charge(std::int64_t bytes);
  [[noreturn]] void over_limit() const;
  // Charges the first stretch for holding `values` values, if more than it
  // has held before.
  void hold_first(std::size_t values);
  // No region found: the plain restore, or what it decoded before failing.
  // state has read the head and trees.
  void clean(UnpackState& state, const TokenReader& reader, Recovery& recovery, std::int64_t body_bit,
             std::int64_t unpacked);
  // The first stretch, which reached the unpacked size, or failed where no
  // region explains it.
  // written: how far a plain decode wrote the target before failing.
  void finish_first(Stretch& first, Recovery& recovery, std::int64_t unpacked, std::int64_t written = 0);
  // The first stretch stopped at a region: the stretches after it, placed
  // or as fragments.
  void place(const TokenReader& reader, Stretch& first, Recovery& recovery, std::int64_t unpacked);
  // Whether a stream whose tokens ended at end_bit, having put out `length`
  // bytes, ends as a packer ends it: at the unpacked size, the last token in
  // the last byte or only zero padding after it.
  bool ends_cleanly(std::int64_t end_bit, std::int64_t length, std::int64_t unpacked) const;

  Reader& in_;
  std::int64_t size_;
  Writer& out_;
  const RecoverOptions& options_;
  std::vector<std::uint8_t> data_;
  std::vector<DamageRegion> damage_;
  std::optional<Regions> regions_;
  MapBuilder map_;
  std::int64_t held_ = 0;        // bytes held against the memory limit
  std::int64_t first_held_ = 0;  // of held_, the first stretch's values at their most
  std::int64_t longest_token_ = 0;
  std::int64_t raw_head_reach_ = 0;
  bool raw_runs_ = false;
  std::int64_t room_ = 0;       // output bytes the stretches after the first can hold at most
  std::int64_t tail_from_ = 0;  // the first bit of the last byte that is not zero
  double most_per_bit_ = 0;     // output bytes a bit of the stream makes at most
};

void Recoverer::over_limit() const {
  throw RecoverError("recovering this file needs more than the memory limit of " +
                     std::to_string(options_.memory_limit) + " bytes");
}

void Recoverer::charge(std::int64_t bytes) {
  held_ += bytes;
  if (held_ > options_.memory_limit) over_limit();
}

void Recoverer::hold_first(std::size_t values) {
  const auto bytes = static_cast<std::int64_t>(values * (sizeof(Value) + 1));
  if (bytes <= first_held_) return;
  charge(bytes - first_held_);
  first_held_ = bytes;
}

void Recoverer::read_all() {
  if (size_ < 0) size_ = 0;
  charge(size_);
  data_.assign(static_cast<std::size_t>(size_) + PADDING, 0);
  std::int64_t at = 0;
  constexpr auto piece = static_cast<std::int64_t>(READ_BLOCK_SIZE);
  while (at < size_) {
    const std::int64_t want = std::min(piece, size_ - at);
    const std::int64_t n = in_.read_at(at, data_.data() + at, static_cast<std::size_t>(want));
    if (n == 0) {  // shorter than said: what is there is the file
      size_ = at;
      break;
    }
    if (n < 0) {
      // Unreadable bytes are damage like any other, as zeros: found sector
      // by sector, as a disk fails.
      for (std::int64_t piece_at = at; piece_at < at + want; piece_at += UNREADABLE_PIECE) {
        const std::int64_t m = std::min(UNREADABLE_PIECE, at + want - piece_at);
        if (in_.read_at(piece_at, data_.data() + piece_at, static_cast<std::size_t>(m)) != m) {
          if (!damage_.empty() && damage_.back().bytes.end == piece_at) {
            damage_.back().bytes.end = piece_at + m;
          } else {
            damage_.push_back({{piece_at, piece_at + m}, FoundBy::map});
          }
          std::fill(data_.begin() + piece_at, data_.begin() + piece_at + m, 0);
        }
      }
      at += want;
      continue;
    }
    at += n;
  }
}

// Damage among the first `end` bytes, the header and trees, is a RecoverError.
void refuse_damage_before(const std::vector<DamageRegion>& damage, std::int64_t end) {
  for (const DamageRegion& d : damage) {
    if (d.bytes.begin < end) {
      throw RecoverError("bytes " + std::to_string(d.bytes.begin) + " to " + std::to_string(d.bytes.end - 1) +
                         " are damaged, within the header and code trees (the first " + std::to_string(end) +
                         " bytes): nothing can be decoded without them");
    }
  }
}

std::vector<BitSpan> Recoverer::find_regions(std::int64_t body_bit) {
  std::vector<DamageRegion> found = damage_;  // unreadable
  for (const ByteRange& r : options_.bad) {
    const ByteRange clipped{std::max<std::int64_t>(r.begin, 0), std::min(r.end, size_)};
    if (clipped.begin < clipped.end) found.push_back({clipped, FoundBy::map});
  }
  // From the end of the fixed header: a zeroed sector may begin among the
  // trees, and the trees read from it are wrong.
  if (options_.find_zero_runs) {
    std::int64_t run = 0;
    for (auto i = static_cast<std::int64_t>(HEADER_SIZE); i <= size_; ++i) {
      if (i < size_ && data_[static_cast<std::size_t>(i)] == 0) {
        ++run;
        continue;
      }
      if (run >= ZERO_RUN_BYTES) found.push_back({{i - run, i}, FoundBy::zero_run});
      run = 0;
    }
  }
  // Damage among the header and trees (the byte the trees end in counts as
  // theirs): nothing can be decoded without them.
  const std::int64_t trees_end = (body_bit + 7) / 8;
  refuse_damage_before(found, trees_end);
  std::sort(found.begin(), found.end(),
            [](const DamageRegion& a, const DamageRegion& b) { return a.bytes.begin < b.bytes.begin; });
  damage_.clear();
  for (const DamageRegion& d : found) {
    if (!damage_.empty() && d.bytes.begin <= damage_.back().bytes.end) {
      DamageRegion& last = damage_.back();
      last.bytes.end = std::max(last.bytes.end, d.bytes.end);
      if (d.found == FoundBy::map) last.found = FoundBy::map;
    } else {
      damage_.push_back(d);
    }
  }
  std::vector<BitSpan> spans;
  for (const DamageRegion& d : damage_) spans.push_back({std::max(8 * d.bytes.begin, body_bit), 8 * d.bytes.end});
  return spans;
}

void Recoverer::write(std::int64_t offset, const std::uint8_t* bytes, std::size_t count) {
  if (count == 0) return;
  const IoResult r = write_at(out_, offset, bytes, count);
  if (!r.ok || r.n != static_cast<std::int64_t>(count)) throw UnpackError(MSG_WRITE_ERROR);
}

void Recoverer::write_fill(std::int64_t begin, std::int64_t end) {
  if (end <= begin) return;
  map_.add(begin, end, ByteState::unknown);
  const std::vector<std::uint8_t> fill(std::min<std::int64_t>(end - begin, STREAM_PIECE), options_.fill);
  for (std::int64_t at = begin; at < end;) {
    const std::int64_t n = std::min<std::int64_t>(end - at, static_cast<std::int64_t>(fill.size()));
    write(at, fill.data(), static_cast<std::size_t>(n));
    at += n;
  }
}

void Recoverer::emit(std::int64_t offset, const Value* values, std::size_t count, ByteState known) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Value v = values[i];
    bytes[i] = v < REF ? static_cast<std::uint8_t>(v) : options_.fill;
    map_.add(offset + static_cast<std::int64_t>(i), offset + static_cast<std::int64_t>(i) + 1, value_state(v, known));
  }
  write(offset, bytes.data(), count);
}

void Recoverer::decode(const TokenReader& reader, std::int64_t at, Stretch& s, bool first, std::int64_t stop,
                       std::int64_t cap) {
  s.start_bit = at;
  s.end_bit = at;
  const BitSpan* next = regions_->after(at);
  for (;;) {
    if (s.length >= stop) {
      s.end = Stretch::End::size_reached;
      return;
    }
    const Token t = reader.read(at);
    if (t.kind == Token::Kind::past_end) {
      s.end = Stretch::End::stream_end;
      return;
    }
    while (next != nullptr && next->end <= at) next = regions_->after(at);
    if (next != nullptr && next->begin < t.fixed_end()) {
      s.end = Stretch::End::region;
      return;
    }
    if (s.length + t.length > cap) {
      s.end = Stretch::End::cap;
      return;
    }
    // The first stretch holds its last values (a raw run's all at once) and
    // emit()'s copy of them: charged at its most, before they are made.
    if (first) hold_first(s.values.size() + t.length);
    const std::int64_t base = s.values_base;
    switch (t.kind) {
      case Token::Kind::literal: s.values.push_back(t.literal); break;
      case Token::Kind::match:
        for (std::uint32_t i = 0; i < t.length; ++i) {
          const std::int64_t from = s.length + i - t.back;
          Value v;
          if (from >= 0) {
            v = s.values[static_cast<std::size_t>(from - base)];
          } else if (first) {
            v = 0;  // before the start of the output: a zero byte
          } else {
            v = static_cast<Value>(REF + (from + static_cast<std::int64_t>(WINDOW_SIZE)));
          }
          s.values.push_back(v);
        }
        break;
      case Token::Kind::raw: {
        const std::int64_t data_bit = t.head;
        const std::uint8_t* bytes = data_.data() + data_bit / 8;
        const std::size_t n = t.length;
        const std::size_t old = s.values.size();
        s.values.resize(old + n);
        for (std::size_t i = 0; i < n; ++i) s.values[old + i] = bytes[i];
        // Bytes of the run inside a region are unknown; the run's head says
        // where it ends, so the stream stays in step.
        for (const BitSpan* r = regions_->after(data_bit); r != nullptr && r->begin < t.next;
             r = regions_->after(r->end)) {
          const std::int64_t b = std::max(r->begin, data_bit), e = std::min(r->end, t.next);
          for (std::int64_t bit = b / 8 * 8; bit < e; bit += 8) {
            s.values[old + static_cast<std::size_t>((bit - data_bit) / 8)] = UNKNOWN;
          }
          if (r->end >= t.next) break;
        }
        break;
      }
      case Token::Kind::past_end: break;
    }
    s.length += t.length;
    at = t.next;
    s.end_bit = at;
    if (at > tail_from_) s.last_byte_ends.emplace_back(s.length, at);
    if (first && s.values.size() >= STREAM_PIECE + WINDOW_SIZE) {
      const std::size_t n = s.values.size() - WINDOW_SIZE;
      emit(s.values_base, s.values.data(), n, ByteState::recovered);
      s.values.erase(s.values.begin(), s.values.begin() + static_cast<std::ptrdiff_t>(n));
      s.values_base += static_cast<std::int64_t>(n);
    }
  }
}

std::optional<Recoverer::Sync> Recoverer::resync(const TokenReader& reader, std::int64_t from) {
  const BitSpan* next = regions_->after(from);
  const std::int64_t limit = next != nullptr ? next->begin : reader.end();
  Sync sync;
  // A walker at every bit that the first token after the region could start
  // at, so one of them is on the true chain of tokens...
  std::set<std::int64_t> walkers;
  const std::int64_t reach = std::max(longest_token_, raw_head_reach_) + 1;
  for (std::int64_t b = from; b < std::min(from + reach, limit); ++b) walkers.insert(b);
  // ...and, as a raw run's token may begin inside the region with its count
  // after it, one at the end of every such run.
  if (raw_runs_) {
    const auto head_bits = 8 * static_cast<std::int64_t>(RAW_RUN_HEAD_SIZE);
    constexpr std::int64_t count_bits = 32;
    for (std::int64_t h = std::max<std::int64_t>(0, (from - head_bits) / 8 * 8); h <= from + 8; h += 8) {
      const std::int64_t count = h + head_bits - count_bits;
      // Where the count lies in a region the run's end is not known: the
      // case that makes what follows unverified.
      if (count < from || h + head_bits > limit || regions_->touches(count, h + head_bits)) continue;
      const std::int64_t e = h + 8 * reader.raw_size_at(h);
      if (e - h > 8 * room_) continue;  // more than the output has room for
      if (e > reader.end()) {
        sync.doubtful = true;  // only a stream cut short has such a run
      } else if (e > limit) {
        return std::nullopt;  // it would go on past the next region
      } else {
        walkers.insert(e);
      }
    }
  }
  while (walkers.size() > 1) {
    const std::int64_t at = *walkers.begin();
    if (at - from > GIVE_UP_BITS) return std::nullopt;
    walkers.erase(walkers.begin());
    const Token t = reader.read(at);
    if (t.kind == Token::Kind::past_end) {
      // A raw run past the end of the file is false unless the file was cut
      // short inside it; a walker that meets the end of the stream or the
      // next region might have been the true one, and the rest cannot be
      // trusted to meet it.
      if (t.head != 0 && t.head + 8 * std::int64_t{RAW_RUN_HEAD_SIZE} <= limit) {
        // More than the output has room for: false whatever the file.
        if (static_cast<std::int64_t>(t.length) > room_) continue;
        sync.doubtful = true;
        continue;
      }
      return std::nullopt;
    }
    if (t.fixed_end() > limit) return std::nullopt;
    walkers.insert(t.next);
  }
  if (walkers.empty()) return std::nullopt;
  sync.at = *walkers.begin();
  return sync;
}

bool Recoverer::ends_cleanly(std::int64_t end_bit, std::int64_t length, std::int64_t unpacked) const {
  if (!options_.end_known) return true;
  if (length != unpacked) return false;
  // Bad bytes there say nothing.
  for (std::int64_t i = (end_bit + 7) / 8; i < size_; ++i) {
    if (data_[static_cast<std::size_t>(i)] != 0 && !regions_->touches(8 * i, 8 * i + 8)) return false;
  }
  return true;
}

void Recoverer::clean(UnpackState& state, const TokenReader& reader, Recovery& recovery, std::int64_t body_bit,
                      std::int64_t unpacked) {
  // A failing plain decode may already have written past where the
  // recovery's own decode of the same bits stops (a raw run's blocks, written
  // before the input ran out): the target must not keep bytes the map does
  // not cover.
  struct EndKept : Writer {
    explicit EndKept(Writer& to) : to(to) {}
    std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override {
      const std::int64_t n = to.write_at(offset, buffer, count);
      if (n > 0) end = std::max(end, offset + n);
      return n;
    }
    Writer& to;
    std::int64_t end = 0;
  } kept(out_);
  try {
    state.target = &kept;
    const DecodeResult result = decode_body(state, recovery.head);
    recovery.size = result.output_size;
    recovery.signs = result.signs;
    const bool trusted = ends_cleanly(result.consumed_bits, result.output_size, unpacked);
    map_.add(0, recovery.size, trusted ? ByteState::recovered : ByteState::unverified);
    recovery.packed_end = (result.consumed_bits + 7) / 8;
    return;
  } catch (const UnpackError& e) {
    if (e.code() == UnpackCode::write_error) throw;
    recovery.failure = e;
  }
  // Nothing explains the failure: the damage is where no sign shows it, and
  // the decoder may have made wrong bytes from there on for as long as it
  // went (a zeroed sector throws it out of step with every later offset
  // shifted, and it fails only at the end). So none of what it decoded is
  // taken as recovered.
  recovery.damage.push_back({{body_bit / 8, size_}, FoundBy::failure});
  Stretch first;
  decode(reader, body_bit, first, true, unpacked, std::numeric_limits<std::int64_t>::max());
  finish_first(first, recovery, unpacked, kept.end);
}

void Recoverer::finish_first(Stretch& first, Recovery& recovery, std::int64_t unpacked, std::int64_t written) {
  const bool failed = first.end != Stretch::End::size_reached;
  const bool trusted = !failed && !recovery.failure && ends_cleanly(first.end_bit, first.length, unpacked);
  const ByteState known = trusted ? ByteState::recovered : ByteState::unverified;
  // What was streamed was noted as recovered.
  for (StateRange& r : map_.map) {
    if (r.state == ByteState::recovered) r.state = known;
  }
  emit(first.values_base, first.values.data(), first.values.size(), known);
  recovery.size = std::max(failed ? std::max(first.length, unpacked) : first.length, written);
  write_fill(first.length, recovery.size);
  if (!failed) recovery.packed_end = (first.end_bit + 7) / 8;
}

void Recoverer::place(const TokenReader& reader, Stretch& first, Recovery& recovery, std::int64_t unpacked) {
  const std::int64_t first_length = first.length;
  room_ = unpacked - first_length;
  emit(first.values_base, first.values.data(), first.values.size(), ByteState::recovered);
  // The last WINDOW_SIZE bytes (or all) of the first stretch, for the
  // markers of a stretch placed after it.
  const std::vector<Value> tail = std::move(first.values);
  const std::int64_t tail_base = first.values_base;

  std::vector<Stretch> later;
  std::int64_t at = first.end_bit;
  for (bool stopped_at_region = true; stopped_at_region;) {
    const BitSpan* region = regions_->after(at);
    std::optional<Sync> sync;
    while (region != nullptr) {
      sync = resync(reader, region->end);
      if (sync) break;
      region = regions_->after(region->end);
    }
    if (!sync) break;
    Stretch s;
    const std::int64_t affordable = (options_.memory_limit - held_) / static_cast<std::int64_t>(sizeof(Value));
    s.doubtful = sync->doubtful;
    decode(reader, sync->at, s, false, std::numeric_limits<std::int64_t>::max(), std::min(affordable, room_));
    if (s.end == Stretch::End::cap && affordable < room_) over_limit();
    charge(s.length * static_cast<std::int64_t>(sizeof(Value)));
    stopped_at_region = s.end == Stretch::End::region;
    at = s.end_bit;
    later.push_back(std::move(s));
  }

  // The last stretch is placed by the end of the stream: its last token must
  // end in the last byte with the output at the unpacked size. This takes
  // the stream to end with the file (but for zero padding) and its last
  // token not to run past the unpacked size, as packers write it: bytes
  // after the end other than zeros, or such a last token, cannot be told
  // once a region hides the stream before them. Where two ends fit, neither
  // is taken.
  std::optional<std::int64_t> start;
  if (options_.end_known && !later.empty() && later.back().end == Stretch::End::stream_end && !later.back().doubtful) {
    std::int64_t before = first_length;
    for (std::size_t i = 0; i + 1 < later.size(); ++i) before += later[i].length;
    for (const auto& [length, end_bit] : later.back().last_byte_ends) {
      const std::int64_t s = unpacked - length;
      if (s < before) continue;
      if (start && *start != s) {  // two ends fit: neither is sure
        start.reset();
        break;
      }
      start = s;
    }
    // The bits between the stretches cannot have made more than their
    // most: a start that needs more is no place.
    if (start) {
      double gap_bits = 0;
      std::int64_t gap_bytes = *start - first_length;
      std::int64_t end_bit = first.end_bit;
      for (std::size_t i = 0; i < later.size(); ++i) {
        gap_bits += static_cast<double>(later[i].start_bit - end_bit);
        end_bit = later[i].end_bit;
        if (i + 1 < later.size()) gap_bytes -= later[i].length;
      }
      if (static_cast<double>(gap_bytes) > gap_bits * most_per_bit_ + 1) start.reset();
    }
    if (start) recovery.packed_end = size_;
  }
  // After a region, a raw run whose head the region holds may go on past
  // where the walkers start, its end unknown: then they may meet on a chain
  // read from its bytes. Where the trees allow raw runs, nothing after a
  // region is sure.
  const ByteState known = raw_runs_ ? ByteState::unverified : ByteState::recovered;
  recovery.size = unpacked;
  if (start) {
    write_fill(first_length, *start);
    const Stretch& last = later.back();
    // The stretch may have read on past the chosen end (through padding
    // that decodes as tokens): only what reaches the unpacked size is its.
    const std::int64_t count = unpacked - *start;
    std::vector<Value> piece;
    for (std::int64_t i = 0; i < count; i += static_cast<std::int64_t>(STREAM_PIECE)) {
      const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(STREAM_PIECE), count - i);
      piece.assign(last.values.begin() + i, last.values.begin() + i + n);
      for (Value& v : piece) {
        if (v < REF || v == UNKNOWN) continue;
        const std::int64_t from = *start - static_cast<std::int64_t>(WINDOW_SIZE) + (v - REF);
        if (from < 0) {
          v = 0;  // before the start of the output: a zero byte
        } else if (from < first_length) {
          v = tail[static_cast<std::size_t>(from - tail_base)];
        } else {
          v = UNKNOWN;  // made by the region's tokens
        }
      }
      emit(*start + i, piece.data(), piece.size(), known);
    }
    later.pop_back();
  } else {
    write_fill(first_length, unpacked);
  }
  // The last stretch, when not placed, ran to the end or stopped at a region after it.
  const Unplaced last_why = !later.empty() && !start && later.back().end != Stretch::End::region
                                ? (options_.end_known ? Unplaced::end_did_not_place : Unplaced::end_unknown)
                                : Unplaced::between_regions;

  // The rest have a length but no place.
  std::int64_t total = 0;
  for (const Stretch& s : later) total += s.length;
  std::int64_t earliest = first_length;
  const std::int64_t room_end = start ? *start : unpacked;
  for (std::size_t k = 0; k < later.size(); ++k) {
    const Stretch& s = later[k];
    total -= s.length;
    if (s.length == 0) continue;
    Fragment f;
    f.why = k + 1 == later.size() ? last_why : Unplaced::between_regions;
    f.bytes.resize(static_cast<std::size_t>(s.length));
    MapBuilder map;
    for (std::size_t i = 0; i < f.bytes.size(); ++i) {
      const Value v = s.values[i];
      f.bytes[i] = v < REF ? static_cast<std::uint8_t>(v) : options_.fill;
      map.add(static_cast<std::int64_t>(i), static_cast<std::int64_t>(i) + 1,
              value_state(v, s.doubtful ? ByteState::unverified : known));
    }
    f.map = std::move(map.map);
    f.earliest_start = earliest;
    f.latest_start = room_end - total - s.length;
    // More than the size has room for (the header's size is wrong): no
    // start is claimed.
    if (f.latest_start < f.earliest_start) f.earliest_start = f.latest_start = -1;
    f.packed = {s.start_bit / 8, (s.end_bit + 7) / 8};
    earliest += s.length;
    recovery.fragments.push_back(std::move(f));
  }
}

Recovery Recoverer::run() {
  read_all();
  MemoryReader memory(std::span<const std::uint8_t>(data_.data(), static_cast<std::size_t>(size_)));
  UnpackState state;
  state.source = &memory;
  Recovery recovery;
  // An unreadable header reads as zeros: not a packed file, which it is.
  refuse_damage_before(damage_, static_cast<std::int64_t>(HEADER_SIZE));
  recovery.head = read_packed_head(state);
  const std::int64_t body_bit = consumed_bits(state);
  regions_.emplace(find_regions(body_bit));
  recovery.damage = damage_;

  const TreeInfo literal = tree_info(state.literal_tree.get());
  const TreeInfo length = tree_info(state.length_tree.get());
  const TreeInfo distance = tree_info(state.distance_tree.get());
  raw_runs_ = has_leaf(state.length_tree.get(), LENGTH_CODE_RAW);
  const bool long_matches = has_leaf(state.length_tree.get(), LENGTH_CODE_LONG);
  longest_token_ = FLAG_BITS + std::max<std::int64_t>(literal.longest_code,
                                                      length.longest_code + (long_matches ? LONG_LENGTH_BITS : 0) +
                                                          DISTANCE_LOW_BITS + distance.longest_code);
  most_per_bit_ = 1.0 / (FLAG_BITS + shortest_code(state.literal_tree.get()));
  most_per_bit(state.length_tree.get(), 0, shortest_code(state.distance_tree.get()), most_per_bit_);
  raw_head_reach_ = raw_runs_ ? FLAG_BITS + length.longest_code + 7 + 8 * std::int64_t{RAW_RUN_HEAD_SIZE} : 0;
  const TokenReader reader(data_.data(), size_, state);
  for (std::int64_t i = size_ - 1; i >= 0; --i) {
    if (data_[static_cast<std::size_t>(i)] != 0) {
      tail_from_ = 8 * i;
      break;
    }
  }
  const std::int64_t unpacked = std::max<std::int64_t>(recovery.head.unpacked_size, 0);

  if (regions_->empty()) {
    clean(state, reader, recovery, body_bit, unpacked);
  } else {
    // The first stretch, from offset 0, streamed to the target.
    Stretch first;
    decode(reader, body_bit, first, true, unpacked, std::numeric_limits<std::int64_t>::max());
    if (first.end == Stretch::End::region) {
      place(reader, first, recovery, unpacked);
    } else {
      finish_first(first, recovery, unpacked);
    }
  }
  recovery.map = std::move(map_.map);
  for (const StateRange& r : recovery.map) {
    const std::int64_t n = r.end - r.begin;
    switch (r.state) {
      case ByteState::recovered: recovery.recovered += n; break;
      case ByteState::unknown: recovery.unknown += n; break;
      case ByteState::unverified: recovery.unverified += n; break;
    }
  }
  recovery.whole = recovery.recovered == recovery.size && recovery.fragments.empty();
  return recovery;
}

}  // namespace

ByteState state_at(const std::vector<StateRange>& map, std::int64_t offset) {
  const auto after = std::upper_bound(map.begin(), map.end(), offset,
                                      [](std::int64_t at, const StateRange& range) { return at < range.begin; });
  if (after == map.begin()) return ByteState::unknown;
  const StateRange& range = *(after - 1);
  return offset < range.end ? range.state : ByteState::unknown;
}

Recovery recover_packed(Reader& in, std::int64_t size, Writer& out, const RecoverOptions& options) {
  return Recoverer(in, size, out, options).run();
}

}  // namespace vesk
