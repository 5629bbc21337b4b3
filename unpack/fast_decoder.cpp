#include "fast_decoder.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "code_tree.hpp"

#if defined(__GNUC__)
#define VESK_INLINE inline __attribute__((always_inline))
#define VESK_NOINLINE __attribute__((noinline))
#define VESK_LIKELY(x) __builtin_expect(!!(x), 1)
#define VESK_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define VESK_INLINE inline
#define VESK_NOINLINE
#define VESK_LIKELY(x) (x)
#define VESK_UNLIKELY(x) (x)
#endif

namespace vesk {

namespace {

constexpr std::int64_t BLOCK = static_cast<std::int64_t>(READ_BLOCK_SIZE);
constexpr std::int64_t FLUSH = static_cast<std::int64_t>(FLUSH_BLOCK_SIZE);
constexpr std::int64_t HISTORY = static_cast<std::int64_t>(WINDOW_SIZE);

// Input: one chunk read is this many blocks.
constexpr std::size_t IN_CHUNK = 32 * READ_BLOCK_SIZE;
// The fast loop runs while this many bytes are buffered past the cursor: one
// token other than a raw run takes at most 1 + 259 + 13 + 5 + 259 bits, plus
// the 8-byte word a refill loads.
constexpr std::ptrdiff_t IN_MARGIN = 128;
constexpr std::size_t IN_CAPACITY = IN_CHUNK + READ_BLOCK_SIZE + 2 * IN_MARGIN;

// Output: 16 KiB of history, then the bytes of one chunk, then room for the
// largest token and the overshoot of wide copies.
constexpr std::size_t OUT_CHUNK = 256 * 1024;
constexpr std::size_t OUT_SLACK = MAX_MATCH_LENGTH + 64;
constexpr std::size_t OUT_CAPACITY = WINDOW_SIZE + OUT_CHUNK + OUT_SLACK;

// Main table: the flag bit and a literal (or two) or a length code.
constexpr unsigned MAIN_BITS = 12;
constexpr std::uint32_t MAIN_MASK = (1u << MAIN_BITS) - 1;
// Entry: bits 0-7 bits to take, 8-15 first symbol, 16-23 second literal.
constexpr std::uint32_t E_LITERAL = 1u << 24;      // one or two literals
constexpr std::uint32_t E_PAIR = 1u << 25;         // two literals
constexpr std::uint32_t E_SLOW_LITERAL = 1u << 26; // flag 1, literal code longer than the table
constexpr std::uint32_t E_SLOW_LENGTH = 1u << 27;  // flag 0, length code longer than the table

// Distance table: the first bits of the distance code (after its 5 low bits).
constexpr unsigned DIST_BITS = 10;
constexpr std::uint32_t DIST_MASK = (1u << DIST_BITS) - 1;

// Entries of the distance table and the second-level tables: bits 0-7 bits
// to take, 8-15 the symbol; with T_SUB (first level) bits 8-23 index a
// second-level table, with T_WALK (second level) bits 8-30 index a node from
// which the code goes on bit by bit.
constexpr std::uint32_t T_SUB = 1u << 31;
constexpr std::uint32_t T_WALK = 1u << 31;
constexpr unsigned SUB_MAX_BITS = 10;
// Bounds the second-level tables whatever the tree (leaf values may repeat,
// so a tree can have far more nodes than symbols).
constexpr std::size_t SUB_MAX_ENTRIES = std::size_t{1} << 16;

struct Walk {
  bool found;
  unsigned value;
  unsigned depth;
  const TreeNode* node;  // where the walk stopped
};

// Follows at most max_bits bits of `bits` (first bit lowest) from the node.
Walk walk_bits(const TreeNode* node, std::uint32_t bits, unsigned max_bits) {
  unsigned depth = 0;
  while (node->zero != nullptr) {
    if (depth == max_bits) return {false, 0, depth, node};
    node = (bits & 1u) != 0 ? node->one : node->zero;
    bits >>= 1;
    ++depth;
  }
  return {true, node->value & 0xFFu, depth, node};
}

unsigned subtree_depth(const TreeNode* node, unsigned limit) {
  if (node->zero == nullptr || limit == 0) return 0;
  return 1 + std::max(subtree_depth(node->zero, limit - 1), subtree_depth(node->one, limit - 1));
}

// A code that goes on past a first-level table: a second-level table over
// its next `bits` bits, or (bits 0) a walk from the node.
struct SubTable {
  std::uint32_t offset;
  unsigned bits;
  const TreeNode* node;
};

struct Tables {
  std::uint32_t main[1u << MAIN_BITS];
  std::uint32_t dist[1u << DIST_BITS];
  std::vector<SubTable> subs;
  std::vector<std::uint32_t> second;
  std::vector<const TreeNode*> walks;

  std::uint32_t add_sub(const TreeNode* node) {
    const unsigned bits = std::min(subtree_depth(node, SUB_MAX_BITS), SUB_MAX_BITS);
    const std::size_t n = std::size_t{1} << bits;
    if (second.size() + n > SUB_MAX_ENTRIES) {
      subs.push_back({0, 0, node});
    } else {
      const auto offset = static_cast<std::uint32_t>(second.size());
      for (std::uint32_t i = 0; i < n; ++i) {
        const Walk w = walk_bits(node, i, bits);
        if (w.found) {
          second.push_back((w.value << 8) | w.depth);
        } else {
          walks.push_back(w.node);
          second.push_back(T_WALK | (static_cast<std::uint32_t>(walks.size() - 1) << 8) | bits);
        }
      }
      subs.push_back({offset, bits, node});
    }
    return static_cast<std::uint32_t>(subs.size() - 1);
  }
};

void build_tables(Tables& t, const TreeNode* literal, const TreeNode* length, const TreeNode* distance) {
  for (std::uint32_t i = 0; i <= MAIN_MASK; ++i) {
    const bool is_literal = (i & 1u) != 0;
    const Walk w = walk_bits(is_literal ? literal : length, i >> 1, MAIN_BITS - 1);
    if (!w.found) {
      t.main[i] = (is_literal ? E_SLOW_LITERAL : E_SLOW_LENGTH) | (t.add_sub(w.node) << 8) | MAIN_BITS;
      continue;
    }
    const unsigned n1 = 1 + w.depth;
    if (!is_literal) {
      t.main[i] = (w.value << 8) | n1;
      continue;
    }
    std::uint32_t entry = E_LITERAL | (w.value << 8) | n1;
    if (n1 < MAIN_BITS && ((i >> n1) & 1u) != 0) {
      const Walk w2 = walk_bits(literal, i >> (n1 + 1), MAIN_BITS - n1 - 1);
      if (w2.found) entry = E_LITERAL | E_PAIR | (w2.value << 16) | (w.value << 8) | (n1 + 1 + w2.depth);
    }
    t.main[i] = entry;
  }
  for (std::uint32_t i = 0; i <= DIST_MASK; ++i) {
    const Walk w = walk_bits(distance, i, DIST_BITS);
    t.dist[i] = w.found ? (w.value << 8) | w.depth : T_SUB | (t.add_sub(w.node) << 8) | DIST_BITS;
  }
}

VESK_INLINE std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // little-endian host
}

VESK_INLINE void copy16(std::uint8_t* to, const std::uint8_t* from) {
  std::uint8_t tmp[16];
  std::memcpy(tmp, from, 16);
  std::memcpy(to, tmp, 16);
}

VESK_INLINE void copy8(std::uint8_t* to, const std::uint8_t* from) {
  std::uint64_t v;
  std::memcpy(&v, from, 8);
  std::memcpy(to, &v, 8);
}

// Forward copy of a match; may write up to 15 bytes past the end.
VESK_INLINE void copy_match(std::uint8_t* out, std::size_t distance, std::size_t length) {
  const std::uint8_t* from = out - distance;
  if (VESK_LIKELY(distance >= 16)) {
    for (std::size_t i = 0; i < length; i += 16) copy16(out + i, from + i);
  } else if (distance >= 8) {
    for (std::size_t i = 0; i < length; i += 8) copy8(out + i, from + i);
  } else if (distance == 1) {
    std::memset(out, from[0], length);
  } else {
    // Each 8-byte copy reads only bytes already in place and adds one
    // period of the pattern.
    for (std::size_t i = 0; i < length; i += distance) copy8(out + i, from + i);
  }
}

// The rest of a code that is longer than its first-level table: a
// second-level lookup, then bit by bit for what is still longer. Runs inside
// the fast loop, whose input margin covers the longest code.
VESK_INLINE unsigned finish_code(const Tables& t, std::uint32_t sub_index, std::uint64_t& bitbuf, unsigned& bitcount,
                                 const std::uint8_t*& in) {
  const SubTable& sub = t.subs[sub_index];
  const TreeNode* node = sub.node;
  if (sub.bits != 0) {
    const std::uint32_t e = t.second[sub.offset + (bitbuf & ((1u << sub.bits) - 1))];
    bitbuf >>= (e & 0xFFu);
    bitcount -= (e & 0xFFu);
    if ((e & T_WALK) == 0) return (e >> 8) & 0xFFu;
    node = t.walks[(e >> 8) & 0x7FFFFFu];
  }
  while (node->zero != nullptr) {
    if (bitcount == 0) {
      bitbuf = load64(in);
      in += 7;
      bitcount = 56;
    }
    node = (bitbuf & 1u) != 0 ? node->one : node->zero;
    bitbuf >>= 1;
    --bitcount;
  }
  return node->value & 0xFFu;
}

// Where the 8192-byte rule would have the target written up to when
// `position` bytes have been produced.
std::int64_t flush_point(std::int64_t position) {
  if (position <= FLUSH) return 0;
  return (position - FLUSH + FLUSH - 1) / FLUSH * FLUSH;
}

class FastDecoder {
 public:
  explicit FastDecoder(UnpackState& s) : s_(s) {}
  void run();

 private:
  // ---- output
  std::int64_t position(const std::uint8_t* out) const { return base_ + (out - out_buf_.get()); }
  // Where the plain decoder made its last flush check: after each token, and
  // inside a raw run longer than the window holds, after each of its tail
  // bytes. The target may hold only what those checks wrote.
  std::int64_t check_position(const std::uint8_t* out) const {
    return in_raw_run_ && !raw_tail_checked_ ? raw_start_ : position(out);
  }
  void write_range(std::int64_t from, std::int64_t to);
  // Writes up to the flush point and moves the last 16 KiB to the front.
  std::uint8_t* flush(std::uint8_t* out);
  [[noreturn]] void fail_input(const std::uint8_t* out);

  // ---- input
  void fill_input();

  // The bit cursor, kept in locals of run() and handed in and out of the
  // slow paths by value.
  struct Bits {
    std::uint64_t buf;
    unsigned count;
    const std::uint8_t* in;
  };
  // Byte-exact paths: near the end of the input, for the last byte of
  // output, and for raw runs.
  Bits normalize(Bits b) const;
  unsigned careful_bit(Bits& b, std::uint8_t* out);
  unsigned careful_bits(Bits& b, unsigned n, std::uint8_t* out);
  unsigned careful_symbol(Bits& b, const TreeNode* node, std::uint8_t* out);
  std::uint8_t* careful_token(Bits& b, std::uint8_t* out);
  std::uint8_t* raw_run(Bits& b, std::uint8_t* out);
  std::uint8_t* raw_bytes(Bits& b, std::uint8_t* out, std::int64_t count, bool long_run);

  void finish(std::uint8_t* out, const Bits& b);

  UnpackState& s_;
  Tables tables_{};

  std::unique_ptr<std::uint8_t[]> out_buf_;
  std::int64_t base_ = 0;     // output position of out_buf_[0]
  std::int64_t written_ = 0;  // the target holds [0, written_)
  std::uint8_t* out_limit_ = nullptr;

  std::unique_ptr<std::uint8_t[]> in_buf_;
  std::uint8_t* in_end_ = nullptr;     // buffered bytes end here
  std::int64_t source_offset_ = 0;     // file offset of in_end_
  std::int64_t buffered_base_ = 0;     // file offset of in_buf_[0]
  bool block_mode_ = false;            // a chunk came back short: read block by block
  std::string_view end_error_{};       // set once nothing more can be read
  std::int64_t short_block_ = -1;      // offset of the short block, once read
  std::int64_t consumed_at_start_ = 0;

  bool in_raw_run_ = false;
  bool raw_tail_checked_ = false;  // a long run has put a tail byte
  std::int64_t raw_start_ = 0;
};

void FastDecoder::write_range(std::int64_t from, std::int64_t to) {
  if (to <= from) return;
  const std::uint8_t* data = out_buf_.get() + (from - base_);
  const auto count = static_cast<std::size_t>(to - from);
  const IoResult r = write_at(*s_.target, from, data, count);
  if (!r.ok || r.n != static_cast<std::int64_t>(count)) {
    // Replay the 8192-byte writes the window would have made, so the first
    // one that fails leaves the target as it would have been left.
    for (std::int64_t at = from; at < to; at += FLUSH) {
      const auto n = static_cast<std::size_t>(std::min(FLUSH, to - at));
      const IoResult b = write_at(*s_.target, at, out_buf_.get() + (at - base_), n);
      if (!b.ok || b.n != static_cast<std::int64_t>(n)) {
        s_.flushed_position = at;
        throw UnpackError(MSG_WRITE_ERROR);
      }
    }
  }
  written_ = to;
}

std::uint8_t* FastDecoder::flush(std::uint8_t* out) {
  write_range(written_, flush_point(check_position(out)));
  // What is still unwritten lies within the last 16 KiB.
  std::uint8_t* keep = out - HISTORY;
  std::memmove(out_buf_.get(), keep, static_cast<std::size_t>(HISTORY));
  base_ += keep - out_buf_.get();
  return out_buf_.get() + HISTORY;
}

void FastDecoder::fail_input(const std::uint8_t* out) {
  s_.output_position = position(out);
  write_range(written_, flush_point(check_position(out)));
  s_.flushed_position = written_;
  throw UnpackError(end_error_);
}

void FastDecoder::fill_input() {
  // Callers hand over the cursor first; see Bits::in.
  if (!end_error_.empty()) return;
  if (!block_mode_) {
    const IoResult r = read_at(*s_.source, source_offset_, in_end_, IN_CHUNK);
    if (r.n == static_cast<std::int64_t>(IN_CHUNK)) {
      in_end_ += IN_CHUNK;
      source_offset_ += r.n;
      return;
    }
    block_mode_ = true;
  }
  const IoResult r = read_at(*s_.source, source_offset_, in_end_, READ_BLOCK_SIZE);
  if (!r.ok) {
    end_error_ = MSG_READ_ERROR;
    return;
  }
  in_end_ += r.n;
  source_offset_ += r.n;
  if (r.n != BLOCK) {
    short_block_ = source_offset_ - r.n;
    end_error_ = MSG_READ_PAST_END;
  }
}

FastDecoder::Bits FastDecoder::normalize(Bits b) const {
  b.in -= b.count >> 3;
  b.count &= 7;
  b.buf &= (std::uint64_t{1} << b.count) - 1;
  return b;
}

unsigned FastDecoder::careful_bit(Bits& b, std::uint8_t* out) {
  if (b.count == 0) {
    while (b.in >= in_end_) {
      if (!end_error_.empty()) fail_input(out);
      // Keep the unread tail at the front, then read more after it.
      std::uint8_t* const buf = in_buf_.get();
      const std::size_t keep = static_cast<std::size_t>(in_end_ - b.in);
      buffered_base_ += b.in - buf;
      std::memmove(buf, b.in, keep);
      b.in = buf;
      in_end_ = buf + keep;
      fill_input();
    }
    b.buf = *b.in++;
    b.count = 8;
  }
  const unsigned bit = static_cast<unsigned>(b.buf & 1u);
  b.buf >>= 1;
  --b.count;
  return bit;
}

unsigned FastDecoder::careful_bits(Bits& b, unsigned n, std::uint8_t* out) {
  unsigned value = 0;
  for (unsigned i = 0; i < n; ++i) value |= careful_bit(b, out) << i;
  return value;
}

unsigned FastDecoder::careful_symbol(Bits& b, const TreeNode* node, std::uint8_t* out) {
  while (node->zero != nullptr) node = careful_bit(b, out) != 0 ? node->one : node->zero;
  return node->value & 0xFFu;
}

// One token, bit by bit like the reference; the cursor is normalized.
std::uint8_t* FastDecoder::careful_token(Bits& b, std::uint8_t* out) {
  if (careful_bit(b, out) != 0) {
    const unsigned literal = careful_symbol(b, s_.literal_tree, out);
    *out = static_cast<std::uint8_t>(literal);
    return out + 1;
  }
  const unsigned code = careful_symbol(b, s_.length_tree, out);
  if (code == LENGTH_CODE_RAW) return raw_run(b, out);
  const unsigned length = code == LENGTH_CODE_LONG ? careful_bits(b, LONG_LENGTH_BITS, out) : code;
  const unsigned low = careful_bits(b, DISTANCE_LOW_BITS, out);
  const unsigned high = careful_symbol(b, s_.distance_tree, out);
  std::size_t distance = high * 32 + low;
  if (distance == 0) distance = WINDOW_SIZE;
  const std::uint8_t* from = out - distance;
  for (unsigned i = 0; i < length; ++i) out[i] = from[i];
  return out + length;
}

std::uint8_t* FastDecoder::raw_bytes(Bits& b, std::uint8_t* out, std::int64_t count, bool long_run) {
  while (count > 0) {
    if (b.in >= in_end_) {
      if (!end_error_.empty()) fail_input(out);
      std::uint8_t* const buf = in_buf_.get();
      buffered_base_ += b.in - buf;
      b.in = buf;
      in_end_ = buf;
      fill_input();
      continue;
    }
    if (out >= out_limit_) out = flush(out);
    const auto n = std::min({count, static_cast<std::int64_t>(in_end_ - b.in),
                             static_cast<std::int64_t>(out_limit_ + OUT_SLACK / 2 - out)});
    std::memcpy(out, b.in, static_cast<std::size_t>(n));
    out += n;
    b.in += n;
    count -= n;
    raw_tail_checked_ = long_run;
  }
  return out;
}

// Skips to a byte boundary, then copies the 12-byte head and the counted
// bytes straight from the input buffer.
std::uint8_t* FastDecoder::raw_run(Bits& b, std::uint8_t* out) {
  b = normalize(b);
  b.buf = 0;
  b.count = 0;  // the partial byte is skipped
  in_raw_run_ = true;
  raw_tail_checked_ = false;
  raw_start_ = position(out);
  out = raw_bytes(b, out, static_cast<std::int64_t>(RAW_RUN_HEAD_SIZE), false);
  std::uint32_t bits = 0;
  for (int back = 1; back <= 4; ++back) bits = (bits << 8) | out[-back];
  const std::int64_t count = static_cast<std::int32_t>(bits);
  out = raw_bytes(b, out, count, count > static_cast<std::int64_t>(MAX_WINDOWED_RAW_COUNT));
  in_raw_run_ = false;
  return out;
}

void FastDecoder::finish(std::uint8_t* out, const Bits& b) {
  const std::int64_t pos = position(out);
  write_range(written_, pos);
  s_.output_position = pos;
  s_.flushed_position = pos;
  for (std::int64_t i = 0; i < HISTORY; ++i) {
    const std::int64_t p = pos - HISTORY + i;
    s_.window[static_cast<std::size_t>(p) & WINDOW_MASK] = out[i - HISTORY];
  }

  // The bit reader as the 4096-byte reader would have left it: a block is
  // read only when a bit is wanted from it.
  const std::int64_t consumed = (buffered_base_ + (b.in - in_buf_.get())) * 8 - b.count;
  if (consumed <= s_.source_offset * 8) {
    s_.bits_left = s_.source_offset * 8 - consumed;
    s_.bit_position += consumed - consumed_at_start_;
    return;
  }
  const std::int64_t block_start = (consumed - 1) / (BLOCK * 8) * BLOCK;
  std::int64_t offset = block_start + BLOCK;
  if (short_block_ >= 0 && block_start >= short_block_) {
    offset = source_offset_;
    s_.end_of_input = true;
  }
  const std::int64_t block_length = offset - block_start;
  s_.source_offset = offset;
  s_.bits_left = offset * 8 - consumed;
  s_.bit_position = block_length * 8 - s_.bits_left;
  if (block_start >= buffered_base_ && offset <= source_offset_) {
    std::memcpy(s_.block.data(), in_buf_.get() + (block_start - buffered_base_), static_cast<std::size_t>(block_length));
  }
}

void FastDecoder::run() {
  UnpackState& s = s_;
  build_tables(tables_, s.literal_tree, s.length_tree, s.distance_tree);

  out_buf_ = std::make_unique<std::uint8_t[]>(OUT_CAPACITY);  // zeroed: the history before 0
  std::uint8_t* const out_begin = out_buf_.get();
  out_limit_ = out_begin + WINDOW_SIZE + OUT_CHUNK;
  base_ = s.output_position - HISTORY;
  written_ = s.flushed_position;
  for (std::int64_t i = 0; i < HISTORY; ++i) {
    out_begin[i] = s.window[static_cast<std::size_t>(base_ + i) & WINDOW_MASK];
  }

  // The unread rest of the state's block comes first.
  in_buf_ = std::make_unique<std::uint8_t[]>(IN_CAPACITY);
  const std::int64_t block_bytes = (s.bit_position + s.bits_left) / 8;
  const std::int64_t first = s.bit_position >> 3;
  std::memcpy(in_buf_.get(), s.block.data() + first, static_cast<std::size_t>(block_bytes - first));
  in_end_ = in_buf_.get() + (block_bytes - first);
  source_offset_ = s.source_offset;
  buffered_base_ = s.source_offset - (block_bytes - first);
  if (s.end_of_input) end_error_ = MSG_READ_PAST_END;
  consumed_at_start_ = consumed_bits(s);

  Bits b{0, 0, in_buf_.get()};
  if ((s.bit_position & 7) != 0) {
    b.buf = *b.in++ >> (s.bit_position & 7);
    b.count = static_cast<unsigned>(8 - (s.bit_position & 7));
  }

  const std::uint32_t* const main = tables_.main;
  const std::uint32_t* const dist = tables_.dist;
  const std::int64_t size = s.unpacked_size;

  std::uint8_t* out = out_begin + HISTORY;
  for (;;) {
    const std::int64_t pos = position(out);
    if (pos >= size) break;
    // The fast loop stops short of the last 6 output bytes (up to six
    // literals go without a check), of the buffered input, and of the
    // buffer end.
    const std::int64_t out_room = std::min<std::int64_t>(out_limit_ - out, size - 6 - pos);
    std::uint8_t* const out_stop = out + std::max<std::int64_t>(out_room, 0);
    const std::uint8_t* const in_stop = in_end_ - std::min<std::ptrdiff_t>(IN_MARGIN, in_end_ - in_buf_.get());

    std::uint64_t bitbuf = b.buf;
    unsigned bitcount = b.count;
    const std::uint8_t* in = b.in;
    bool left_for_raw_run = false;
#define VESK_REFILL()               \
  bitbuf |= load64(in) << bitcount; \
  in += (63 - bitcount) >> 3;       \
  bitcount |= 56
    // Each token ends by loading the next one's table entry, so the lookup
    // overlaps the copy.
    if (out < out_stop && in < in_stop) {
      VESK_REFILL();
      std::uint32_t e = main[bitbuf & MAIN_MASK];
      for (;;) {
        if (VESK_LIKELY(e & E_LITERAL)) {
          out[0] = static_cast<std::uint8_t>(e >> 8);
          out[1] = static_cast<std::uint8_t>(e >> 16);
          out += 1 + ((e >> 25) & 1u);
          bitbuf >>= (e & 0xFFu);
          bitcount -= (e & 0xFFu);
          // Two more entries before the refill: at least 56 - 2 * 12 bits are
          // left for the third.
          e = main[bitbuf & MAIN_MASK];
          if (e & E_LITERAL) {
            out[0] = static_cast<std::uint8_t>(e >> 8);
            out[1] = static_cast<std::uint8_t>(e >> 16);
            out += 1 + ((e >> 25) & 1u);
            bitbuf >>= (e & 0xFFu);
            bitcount -= (e & 0xFFu);
            e = main[bitbuf & MAIN_MASK];
            if (e & E_LITERAL) {
              out[0] = static_cast<std::uint8_t>(e >> 8);
              out[1] = static_cast<std::uint8_t>(e >> 16);
              out += 1 + ((e >> 25) & 1u);
              bitbuf >>= (e & 0xFFu);
              bitcount -= (e & 0xFFu);
              e = main[bitbuf & MAIN_MASK];
            }
          }
          VESK_REFILL();
          if (VESK_LIKELY(out < out_stop && in < in_stop)) continue;
          break;
        }
        unsigned code;
        bitbuf >>= (e & 0xFFu);
        bitcount -= (e & 0xFFu);
        if (VESK_LIKELY((e & (E_SLOW_LITERAL | E_SLOW_LENGTH)) == 0)) {
          code = (e >> 8) & 0xFFu;
        } else {
          code = finish_code(tables_, (e >> 8) & 0xFFFFu, bitbuf, bitcount, in);
          VESK_REFILL();
          if ((e & E_SLOW_LITERAL) != 0) {
            *out++ = static_cast<std::uint8_t>(code);
            e = main[bitbuf & MAIN_MASK];
            if (out < out_stop && in < in_stop) continue;
            break;
          }
        }
        if (VESK_UNLIKELY(code == LENGTH_CODE_RAW)) {
          Bits rb{bitbuf, bitcount, in};
          out = raw_run(rb, out);
          bitbuf = rb.buf;
          bitcount = rb.count;
          in = rb.in;
          left_for_raw_run = true;  // the buffers may have moved: recompute the stops
          break;
        }
        std::size_t length = code;
        if (VESK_UNLIKELY(code == LENGTH_CODE_LONG)) {
          length = bitbuf & 0x1FFFu;
          bitbuf >>= LONG_LENGTH_BITS;
          bitcount -= LONG_LENGTH_BITS;
        }
        const unsigned low = bitbuf & 31u;
        bitbuf >>= DISTANCE_LOW_BITS;
        bitcount -= DISTANCE_LOW_BITS;
        const std::uint32_t d = dist[bitbuf & DIST_MASK];
        bitbuf >>= (d & 0xFFu);
        bitcount -= (d & 0xFFu);
        unsigned high = (d >> 8) & 0xFFu;
        if (VESK_LIKELY((d & T_SUB) == 0)) {
          // At least 56 - 12 - 13 - 5 - 10 bits are left: enough for the next
          // entry, which so need not wait for the refill.
          e = main[bitbuf & MAIN_MASK];
          VESK_REFILL();
        } else {
          high = finish_code(tables_, (d >> 8) & 0xFFFFu, bitbuf, bitcount, in);
          VESK_REFILL();
          e = main[bitbuf & MAIN_MASK];
        }
        std::size_t distance = (high << DISTANCE_LOW_BITS) | low;
        if (distance == 0) distance = WINDOW_SIZE;
        copy_match(out, distance, length);
        out += length;
        if (!(out < out_stop && in < in_stop)) break;
      }
    }
#undef VESK_REFILL
    b = Bits{bitbuf, bitcount, in};

    if (position(out) >= size) break;
    if (left_for_raw_run) continue;
    if (out >= out_limit_) {
      out = flush(out);
      continue;
    }
    if (b.in >= in_stop && end_error_.empty()) {
      // Move the unread bytes to the front and read more behind them. The
      // whole bytes still in the bit buffer count as unread.
      b = normalize(b);
      std::uint8_t* const buf = in_buf_.get();
      const std::size_t keep = static_cast<std::size_t>(in_end_ - b.in);
      buffered_base_ += b.in - buf;
      std::memmove(buf, b.in, keep);
      b.in = buf;
      in_end_ = buf + keep;
      fill_input();
      continue;
    }
    b = normalize(b);
    out = careful_token(b, out);
    if (out >= out_limit_) out = flush(out);
  }
  b = normalize(b);
  finish(out, b);
}

}  // namespace

void unpack_body_fast(UnpackState& state) {
  FastDecoder decoder(state);
  decoder.run();
}

}  // namespace vesk
