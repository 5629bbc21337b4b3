#include "fast_decoder.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include "code_tree.hpp"
#include "compiler_hints.hpp"
#include "decode_tables.hpp"
#include "little_endian.hpp"
#include "schedule.hpp"
#include "writer_thread.hpp"

namespace vesk {

namespace fast {
namespace {

// Input: blocks asked for in one read, fewer for a small output.
constexpr std::size_t IN_CHUNK_BLOCKS = 32;
// The fast loop runs while this many bytes are buffered past the cursor: the
// bits of one token other than a raw run, and the 8-byte word a refill loads.
constexpr std::ptrdiff_t IN_MARGIN = 128;
static_assert(IN_MARGIN * 8 >= MAX_TOKEN_BITS + 64);

// Output: the history, as far back as a match reaches, then the bytes of one
// chunk (no more than the output needs), then room for the largest token and
// the overshoot of wide copies.
constexpr std::size_t OUT_HISTORY = FAR_DISTANCE;
constexpr std::size_t OUT_CHUNK = std::size_t{256} * 1024;
constexpr std::size_t OUT_SLACK = MAX_MATCH_LENGTH + 64;

// Every byte is written before it is read, so the buffers are not cleared
// (std::make_unique_for_overwrite is missing from some standard libraries).
std::unique_ptr<std::uint8_t[]> uninitialized_bytes(std::size_t count) {
  return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[count]);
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

// Forward copy of a match; may write up to 31 bytes past the end.
VESK_INLINE void copy_match(std::uint8_t* out, std::size_t distance, std::size_t length) {
  const std::uint8_t* from = out - distance;
  if (VESK_LIKELY(distance >= 16)) {
    // Most matches are short: their copy has no loop exit to mispredict.
    copy16(out, from);
    copy16(out + 16, from + 16);
    for (std::size_t i = 32; i < length; i += 16) copy16(out + i, from + i);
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

// The bit cursor: `count` unread bits at the bottom of `buf`, taken from the
// bytes just before `in`.
struct Bits {
  std::uint64_t buf;
  unsigned count;
  const std::uint8_t* in;
};

// A refill leaves at least this many bits in the buffer: the 64 of one load
// but for the byte it may share with the bits still there.
constexpr unsigned REFILLED_BITS = 56;

// Tops the bit buffer up to at least REFILLED_BITS with one unaligned load.
VESK_INLINE void refill(Bits& b) {
  b.buf |= load_le64(b.in) << b.count;
  b.in += (63 - b.count) >> 3;
  b.count |= REFILLED_BITS;
}

// The next n bits, not taken.
VESK_INLINE unsigned peek(const Bits& b, unsigned n) { return static_cast<unsigned>(b.buf & ((1u << n) - 1)); }

VESK_INLINE void drop(Bits& b, unsigned n) {
  b.buf >>= n;
  b.count -= n;
}

// The rest of a code that is longer than its first-level table: a
// second-level lookup, then bit by bit for what is still longer. Runs inside
// the fast loop, whose input margin covers the longest code.
VESK_INLINE unsigned finish_code(const Tables& t, std::uint32_t sub_index, Bits& b) {
  const SubTable& sub = t.subs[sub_index];
  const TreeNode* node = sub.node;
  if (sub.bits != 0) {
    const std::uint32_t e = t.second[sub.offset + peek(b, sub.bits)];
    drop(b, e & 0xFFu);
    if ((e & T_LINK) == 0) return (e >> 8) & 0xFFu;
    node = t.walks[(e >> 8) & 0x7FFFFFu];
  }
  while (node->zero != nullptr) {
    if (b.count == 0) refill(b);
    node = (b.buf & 1u) != 0 ? node->one : node->zero;
    drop(b, 1);
  }
  return node->value & 0xFFu;
}

// The literal (or two) of a main-table entry.
VESK_INLINE std::uint8_t* put_literals(std::uint32_t e, Bits& b, std::uint8_t* out) {
  static_assert(E_PAIR == 1u << 25);
  out[0] = static_cast<std::uint8_t>(e >> 8);
  out[1] = static_cast<std::uint8_t>(e >> 16);
  drop(b, e & 0xFFu);
  return out + 1 + ((e >> 25) & 1u);
}

// Whole bytes in the cursor: the bytes of buf not yet used go back to the
// input.
Bits normalize(Bits b) {
  b.in -= b.count >> 3;
  b.count &= 7;
  b.buf &= (std::uint64_t{1} << b.count) - 1;
  return b;
}

// The fast loop stops this many bytes short of the unpacked size: up to six
// literals go without a check.
constexpr std::int64_t OUT_TAIL = 6;

class FastDecoder {
 public:
  FastDecoder(UnpackState& s, const FastOptions& options) : s_(s), options_(options) {}
  void run();

 private:
  Bits start();
  void finish(const Bits& b, const std::uint8_t* out);

  // ---- output: a linear buffer, OUT_HISTORY bytes of history first
  std::int64_t position(const std::uint8_t* out) const { return base_ + (out - out_buf_.get()); }
  const std::uint8_t* unflushed() const { return out_buf_.get() + (queued_ - base_); }
  // Writes (or queues) what the flush checks up to output position `checked`
  // have made due, and goes on with the history at the front of a
  // buffer: this one, or with a writer thread the other one.
  std::uint8_t* flush(std::uint8_t* out, std::int64_t checked);
  // Every write made that is due or queued, on this thread; throws the
  // first failure.
  void write_now(std::int64_t to);

  // ---- input: the unread rest of the source, read many blocks at a time
  bool input_low(const Bits& b) const { return in_end_ - b.in <= IN_MARGIN; }
  bool refill_input(Bits& b);
  // `produced` is the output position the bytes put so far reach.
  void more_input(Bits& b, std::int64_t checked, std::int64_t produced);
  void hand_over(std::int64_t produced);

  // ---- tokens
  enum class Stop { edge, raw_run };
  // Tokens by table lookups until the output passes out_stop or the input
  // passes in_stop, or the length code of a raw run has been taken.
  VESK_INLINE Stop fast_tokens(Bits& b, std::uint8_t*& out, const std::uint8_t* out_stop, const std::uint8_t* in_stop);
  // Byte-exact paths, near the ends of the input and of the output, and for
  // raw runs; the cursor is normalized. `checked` is the output position of
  // the last flush check, which a failure leaves the target at; only a raw
  // run puts bytes past it before its last bit is read.
  unsigned careful_bit(Bits& b, std::int64_t checked);
  unsigned careful_bits(Bits& b, unsigned n, std::int64_t checked);
  unsigned careful_symbol(Bits& b, const TreeNode* node, std::int64_t checked);
  VESK_NOINLINE std::uint8_t* careful_token(Bits& b, std::uint8_t* out);
  VESK_NOINLINE std::uint8_t* raw_run(Bits& b, std::uint8_t* out);
  std::uint8_t* raw_bytes(Bits& b, std::uint8_t* out, std::int64_t count, std::int64_t checked, bool check_each);

  UnpackState& s_;
  FastOptions options_;
  Tables tables_;  // every entry is set by build_tables

  std::unique_ptr<std::uint8_t[]> out_buf_;
  std::int64_t base_ = 0;  // output position of out_buf_[0]
  std::uint8_t* out_limit_ = nullptr;
  std::size_t out_capacity_ = 0;
  // Written or queued up to here; the writer thread's flushed position trails it.
  std::int64_t queued_ = 0;
  // With threaded writes: the buffer of the queued write, and the thread.
  std::unique_ptr<std::uint8_t[]> spare_buf_;
  std::optional<WriterThread> writer_;

  std::unique_ptr<std::uint8_t[]> in_buf_;
  std::size_t in_blocks_ = IN_CHUNK_BLOCKS;
  std::uint8_t* in_end_ = nullptr;  // buffered bytes end here, at the source's read offset
};

std::uint8_t* FastDecoder::flush(std::uint8_t* out, std::int64_t checked) {
  const std::int64_t due = flush_due(checked);
  if (!writer_ && s_.unpacked_size >= options_.threaded_writes_from) {
    try {
      spare_buf_ = uninitialized_bytes(out_capacity_);
      writer_.emplace(*s_.target, s_.flushed_position);
    } catch (const std::system_error&) {
      options_.threaded_writes_from = NO_THREADED_WRITES;  // no thread to be had: this one writes
    }
  }
  // What is still unwritten lies within the history.
  std::uint8_t* const keep = out - OUT_HISTORY;
  if (writer_) {
    writer_->wait();  // the spare buffer is free again
    if (due > queued_) {
      writer_->queue(unflushed(), due);
      queued_ = due;
    }
    std::memcpy(spare_buf_.get(), keep, OUT_HISTORY);
    std::swap(out_buf_, spare_buf_);
    out_limit_ = out_buf_.get() + (out_limit_ - spare_buf_.get());
  } else {
    write_now(due);
    std::memmove(out_buf_.get(), keep, OUT_HISTORY);
  }
  base_ += keep - (writer_ ? spare_buf_.get() : out_buf_.get());
  return out_buf_.get() + OUT_HISTORY;
}

// A queued write comes before anything this thread writes or reports, as
// it does in the plain decoder's order.
void FastDecoder::write_now(std::int64_t to) {
  if (writer_) writer_->wait();
  write_through(*s_.target, s_.flushed_position, unflushed(), to);
  queued_ = s_.flushed_position;
}

// Moves the unread bytes to the front and reads more behind them; false when
// the source has nothing more. The cursor is normalized.
bool FastDecoder::refill_input(Bits& b) {
  std::uint8_t* const buf = in_buf_.get();
  const auto keep = static_cast<std::size_t>(in_end_ - b.in);
  std::memmove(buf, b.in, keep);
  b.in = buf;
  in_end_ = buf + keep;
  const std::size_t n = s_.input.read(*s_.source, in_end_, in_blocks_);
  in_end_ += n;
  return n != 0;
}

// For a cursor that has used up the buffer: more input, or at the end of the
// source the target as the last flush check left it, the bytes produced
// handed over, and the end's message.
void FastDecoder::more_input(Bits& b, std::int64_t checked, std::int64_t produced) {
  if (refill_input(b)) return;
  write_now(flush_due(checked));
  hand_over(produced);
  throw UnpackError(s_.input.end_message());
}

// The state as unpack_body leaves it at a failure of the source: every bit
// read taken, the bytes produced counted, and the last window of them in its
// slots (the buffer always holds a window of history before its end).
void FastDecoder::hand_over(std::int64_t produced) {
  s_.bits_left = 0;
  s_.output_position = produced;
  const std::uint8_t* const end = out_buf_.get() + (produced - base_);
  for (std::size_t back = WINDOW_SIZE; back > 0; --back) {
    s_.window[static_cast<std::size_t>(produced - static_cast<std::int64_t>(back)) & WINDOW_MASK] = *(end - back);
  }
}

unsigned FastDecoder::careful_bit(Bits& b, std::int64_t checked) {
  if (b.count == 0) {
    if (b.in >= in_end_) more_input(b, checked, checked);
    b.buf = *b.in++;
    b.count = 8;
  }
  const auto bit = static_cast<unsigned>(b.buf & 1u);
  drop(b, 1);
  return bit;
}

unsigned FastDecoder::careful_bits(Bits& b, unsigned n, std::int64_t checked) {
  unsigned value = 0;
  for (unsigned i = 0; i < n; ++i) value |= careful_bit(b, checked) << i;
  return value;
}

unsigned FastDecoder::careful_symbol(Bits& b, const TreeNode* node, std::int64_t checked) {
  while (node->zero != nullptr) node = careful_bit(b, checked) != 0 ? node->one : node->zero;
  return node->value & 0xFFu;
}

// One token, bit by bit like the reference. Only a raw run puts bytes before
// its last bit is read, so elsewhere the last check is the token's start.
std::uint8_t* FastDecoder::careful_token(Bits& b, std::uint8_t* out) {
  const std::int64_t checked = position(out);
  if (careful_bit(b, checked) == LITERAL_FLAG) {
    *out = static_cast<std::uint8_t>(careful_symbol(b, s_.literal_tree.get(), checked));
    return out + 1;
  }
  const unsigned code = careful_symbol(b, s_.length_tree.get(), checked);
  if (code == LENGTH_CODE_RAW) return raw_run(b, out);
  const unsigned length = code == LENGTH_CODE_LONG ? careful_bits(b, LONG_LENGTH_BITS, checked) : code;
  const unsigned low = careful_bits(b, DISTANCE_LOW_BITS, checked);
  const unsigned high = careful_symbol(b, s_.distance_tree.get(), checked);
  copy_match(out, distance_back(match_distance(high, low)), length);
  return out + length;
}

// Copies raw bytes straight from the input. With check_each every byte
// copied is a flush check; otherwise the last one stays at `checked`.
std::uint8_t* FastDecoder::raw_bytes(Bits& b, std::uint8_t* out, std::int64_t count, std::int64_t checked,
                                     bool check_each) {
  while (count > 0) {
    if (b.in >= in_end_) more_input(b, checked, position(out));
    if (out >= out_limit_) out = flush(out, checked);
    const auto n = std::min({count, static_cast<std::int64_t>(in_end_ - b.in),
                             static_cast<std::int64_t>(out_limit_ + OUT_SLACK / 2 - out)});
    std::memcpy(out, b.in, static_cast<std::size_t>(n));
    out += n;
    b.in += n;
    count -= n;
    if (check_each) checked = position(out);
  }
  return out;
}

// Skips to a byte boundary, then the 12-byte head and the counted bytes.
// Until a counted byte of a long run is out, the last flush check is the one
// before the run.
std::uint8_t* FastDecoder::raw_run(Bits& b, std::uint8_t* out) {
  b = normalize(b);
  b.buf = 0;
  b.count = 0;  // the partial byte is skipped
  const std::int64_t start = position(out);
  out = raw_bytes(b, out, static_cast<std::int64_t>(RAW_RUN_HEAD_SIZE), start, false);
  const std::int64_t count = raw_run_count(out - RAW_RUN_HEAD_SIZE);
  return raw_bytes(b, out, count, start, checks_each_raw_byte(count));
}

FastDecoder::Stop FastDecoder::fast_tokens(Bits& cursor, std::uint8_t*& out_end, const std::uint8_t* out_stop,
                                           const std::uint8_t* in_stop) {
  const std::uint32_t* const main = tables_.main;
  const std::uint32_t* const dist = tables_.dist;
  Bits b = cursor;  // a local, so it stays in registers
  std::uint8_t* out = out_end;
  Stop stop = Stop::edge;
  // Each token ends by loading the next one's table entry, so the lookup
  // overlaps the copy.
  refill(b);
  std::uint32_t e = main[b.buf & MAIN_MASK];
  for (;;) {
    if (VESK_LIKELY(e & E_LITERAL)) {
      // Up to three entries before the refill: the bits left after two are
      // enough to look the third up.
      static_assert(REFILLED_BITS - 2 * MAIN_BITS >= MAIN_BITS);
      out = put_literals(e, b, out);
      e = main[b.buf & MAIN_MASK];
      for (int more = 0; more < 2 && (e & E_LITERAL) != 0; ++more) {
        out = put_literals(e, b, out);
        e = main[b.buf & MAIN_MASK];
      }
      refill(b);
      if (VESK_LIKELY(out < out_stop && b.in < in_stop)) continue;
      break;
    }
    drop(b, e & 0xFFu);
    unsigned code = (e >> 8) & 0xFFu;
    if (VESK_UNLIKELY((e & (E_SLOW_LITERAL | E_SLOW_LENGTH)) != 0)) {
      code = finish_code(tables_, (e >> 8) & 0xFFFFu, b);
      refill(b);
      if ((e & E_SLOW_LITERAL) != 0) {
        *out++ = static_cast<std::uint8_t>(code);
        e = main[b.buf & MAIN_MASK];
        if (out < out_stop && b.in < in_stop) continue;
        break;
      }
    }
    if (VESK_UNLIKELY(code == LENGTH_CODE_RAW)) {
      stop = Stop::raw_run;
      break;
    }
    std::size_t length = code;
    if (VESK_UNLIKELY(code == LENGTH_CODE_LONG)) {
      length = peek(b, LONG_LENGTH_BITS);
      drop(b, LONG_LENGTH_BITS);
    }
    const unsigned low = peek(b, DISTANCE_LOW_BITS);
    drop(b, DISTANCE_LOW_BITS);
    const std::uint32_t d = dist[b.buf & DIST_MASK];
    drop(b, d & 0xFFu);
    unsigned high = (d >> 8) & 0xFFu;
    if (VESK_LIKELY((d & T_LINK) == 0)) {
      // The bits left are enough for the next entry, which so need not wait
      // for the refill.
      static_assert(REFILLED_BITS - MAIN_BITS - LONG_LENGTH_BITS - DISTANCE_LOW_BITS - DIST_BITS >= MAIN_BITS);
      e = main[b.buf & MAIN_MASK];
      refill(b);
    } else {
      high = finish_code(tables_, (d >> 8) & 0xFFFFu, b);
      refill(b);
      e = main[b.buf & MAIN_MASK];
    }
    copy_match(out, distance_back(match_distance(high, low)), length);
    out += length;
    if (!(out < out_stop && b.in < in_stop)) break;
  }
  cursor = b;
  out_end = out;
  return stop;
}

// The unread rest of the state's block comes first, and the history before
// the output position (all zero before any output).
Bits FastDecoder::start() {
  // Buffers are not cleared: every byte is written before it is read, but
  // for the bytes wide copies overshoot into, which are written again.
  const std::int64_t wanted = std::max<std::int64_t>(s_.unpacked_size - s_.output_position, 0);
  build_tables(tables_, s_.literal_tree.get(), s_.length_tree.get(), s_.distance_tree.get(),
               wanted >= PAIR_LITERALS_FROM);
  const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(wanted, OUT_CHUNK) + 63) / 64 * 64;
  out_capacity_ = OUT_HISTORY + chunk + OUT_SLACK;
  out_buf_ = uninitialized_bytes(out_capacity_);
  out_limit_ = out_buf_.get() + OUT_HISTORY + chunk;
  base_ = s_.output_position - static_cast<std::int64_t>(OUT_HISTORY);
  queued_ = s_.flushed_position;
  // The history is the window, in order from the slot of the oldest byte.
  static_assert(OUT_HISTORY == WINDOW_SIZE);
  const std::size_t oldest = static_cast<std::size_t>(base_) & WINDOW_MASK;
  std::memcpy(out_buf_.get(), s_.window.data() + oldest, WINDOW_SIZE - oldest);
  std::memcpy(out_buf_.get() + (WINDOW_SIZE - oldest), s_.window.data(), oldest);

  in_blocks_ = std::clamp<std::size_t>(chunk / READ_BLOCK_SIZE + 2, 2, IN_CHUNK_BLOCKS);
  in_buf_ = uninitialized_bytes(in_blocks_ * READ_BLOCK_SIZE + READ_BLOCK_SIZE + 2 * IN_MARGIN);
  const std::int64_t block_bytes = (s_.bit_position + s_.bits_left) / 8;
  const std::int64_t first = s_.bit_position >> 3;
  const auto rest = static_cast<std::size_t>(block_bytes - first);
  std::memcpy(in_buf_.get(), s_.block.data() + first, rest);
  in_end_ = in_buf_.get() + rest;

  Bits b{0, 0, in_buf_.get()};
  if ((s_.bit_position & 7) != 0) {
    b.buf = *b.in++ >> (s_.bit_position & 7);
    b.count = static_cast<unsigned>(8 - (s_.bit_position & 7));
  }
  return b;
}

// Hands the cursor back: what was read ahead but not taken counts as unread,
// so consumed_bits is what the bit reader would give.
void FastDecoder::finish(const Bits& b, const std::uint8_t* out) {
  s_.output_position = position(out);
  s_.bits_left = (in_end_ - b.in) * 8 + b.count;
  s_.signs.padding = static_cast<unsigned>(normalize(b).buf);
}

void FastDecoder::run() {
  Bits b = start();
  std::uint8_t* out = out_buf_.get() + OUT_HISTORY;
  const std::int64_t size = s_.unpacked_size;
  for (std::int64_t pos = position(out); pos < size; pos = position(out)) {
    if (out >= out_limit_) {
      out = flush(out, pos);  // the output buffer is full; a token has just ended
    } else if (input_low(b) && !s_.input.ended()) {
      b = normalize(b);
      refill_input(b);
    } else if (!input_low(b) && size - pos > OUT_TAIL) {
      const std::uint8_t* const out_stop = out + std::min<std::int64_t>(out_limit_ - out, size - OUT_TAIL - pos);
      if (fast_tokens(b, out, out_stop, in_end_ - IN_MARGIN) == Stop::raw_run) out = raw_run(b, out);
    } else {
      // Near the end of the source or of the output.
      b = normalize(b);
      out = careful_token(b, out);
    }
  }
  write_now(position(out));
  finish(b, out);
}

}  // namespace
}  // namespace fast

void unpack_body_fast(UnpackState& state, const FastOptions& options) {
  fast::FastDecoder decoder(state, options);
  decoder.run();
}

}  // namespace vesk
