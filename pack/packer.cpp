// The encoder. Every pass reads the input from the start through a sliding
// window and parses it block by block. The first pass parses with costs it
// learns on the way and plans the raw runs longer than a block; later passes
// parse with the exact costs of codes made from the pass before. The trees
// are global, so the last parse is kept (compactly, within a bound) and
// written once its own codes are made; a parse too large to keep is made
// once more, with the codes of its first making, and written as it goes.
#include "packer.hpp"

#include <algorithm>
#include <queue>
#include <vector>

#include "bit_sink.hpp"
#include "header.hpp"
#include "input_window.hpp"
#include "memory_io.hpp"
#include "packed_format.hpp"
#include "parse.hpp"
#include "prefix_code.hpp"
#include "raw_parse.hpp"

namespace vesk {

namespace {

using namespace packing;

constexpr std::int32_t DEFAULT_BLOCK = 1 << 18;
constexpr std::int32_t LOOKAHEAD = SHORT_RAW_MAX + 64;  // a token may reach this far past its block

struct LevelSettings {
  ParseParams first;  // gathers counts under costs learnt on the way, plans long raw runs
  ParseParams final;  // parses with the exact costs of the codes of the pass before
  int final_parses;   // 0: the first pass's parse is the one written
};

LevelSettings settings_for(int level) {
  auto lazy = [](bool is_lazy, int steps, std::int32_t nice, std::int32_t lazy_below) {
    ParseParams p;
    p.lazy = is_lazy;
    p.steps = steps;
    p.nice = nice;
    p.lazy_below = lazy_below;
    return p;
  };
  auto optimal = [](int steps, std::int32_t nice) {
    ParseParams p;
    p.optimal = true;
    p.steps = steps;
    p.nice = nice;
    return p;
  };
  switch (level) {
    case 1: return {lazy(false, 2, 16, 0), {}, 0};
    case 2: return {lazy(false, 4, 32, 0), {}, 0};
    case 3: return {lazy(true, 4, 32, 8), {}, 0};
    case 4: return {lazy(true, 8, 64, 16), {}, 0};
    case 5: return {lazy(true, 16, 128, 32), {}, 0};
    case 6: return {lazy(true, 32, 128, 64), {}, 0};
    case 7: return {lazy(true, 16, 128, 32), optimal(24, 128), 1};
    case 8: return {lazy(true, 32, 128, 64), optimal(64, 258), 1};
    default: return {optimal(48, 258), optimal(160, 512), 1};
  }
}

struct Stats {
  Counts literals{};
  Counts lengths{};
  Counts distances{};

  void add(const Token& t, const std::uint8_t* data) {
    switch (t.kind) {
      case Token::literal: ++literals[*data]; break;
      case Token::raw: ++lengths[LENGTH_CODE_RAW]; break;
      case Token::match:
        ++lengths[length_code(static_cast<std::uint32_t>(t.length))];
        ++distances[distance_high(static_cast<std::uint32_t>(t.distance))];
        break;
    }
  }
};

// The parse of a whole file, kept compactly so that it can be written after
// the codes are known; bounded: past its capacity it gives up and the file is
// parsed again instead.
//
// One 32-bit word a token: bits 0-1 the kind, 2-15 the length (a match, a
// short raw run, or a run of up to MAX_RUN literals), 16-31 the distance.
// Long raw runs are planned apart and never stored.
class TokenStore {
 public:
  explicit TokenStore(std::size_t capacity) : capacity_(capacity) {}

  void add(const Token& t) {
    if (t.kind != Token::literal) {
      push(static_cast<std::uint32_t>(t.kind) | static_cast<std::uint32_t>(t.length) << 2 |
           static_cast<std::uint32_t>(t.distance) << 16);
      return;
    }
    literals(t.length);
  }

  // n literals, merged into runs.
  void literals(std::int64_t n) {
    while (n > 0 && !overflowed_) {
      if (!words_.empty() && (words_.back() & 3u) == Token::literal && (words_.back() >> 2) < MAX_RUN) {
        const auto room = static_cast<std::int64_t>(MAX_RUN - (words_.back() >> 2));
        const std::int64_t take = std::min(room, n);
        words_.back() += static_cast<std::uint32_t>(take) << 2;
        n -= take;
      } else {
        push(Token::literal);
      }
    }
  }
  bool usable() const { return !overflowed_; }

  // Literals come back as runs: one token of their count.
  template <class F>
  void for_each(F&& f) const {
    for (std::uint32_t w : words_) {
      f(Token{static_cast<Token::Kind>(w & 3u), static_cast<std::int32_t>((w >> 2) & MAX_RUN),
              static_cast<std::int32_t>(w >> 16)});
    }
  }

 private:
  void push(std::uint32_t word) {
    if (overflowed_) return;
    if (words_.size() == capacity_) {
      overflowed_ = true;
      words_.clear();
      words_.shrink_to_fit();
      return;
    }
    words_.push_back(word);
  }

  static constexpr std::uint32_t MAX_RUN = 0x3FFF;
  static_assert(Token::literal <= 3 && Token::match <= 3 && Token::raw <= 3, "a kind fits 2 bits");
  static_assert(MAX_MATCH_LENGTH <= MAX_RUN && SHORT_RAW_MAX <= MAX_RUN, "a length fits 14 bits");
  static_assert(FAR_DISTANCE <= 0xFFFF && MAX_DISTANCE <= 0xFFFF, "a distance fits 16 bits");
  std::size_t capacity_;
  std::vector<std::uint32_t> words_;
  bool overflowed_ = false;
};

constexpr std::int64_t DEFAULT_PARSE_MEMORY = std::int64_t{1} << 25;

std::uint32_t token_cost(const CostModel& c, const Token& t, const std::uint8_t* data, std::uint32_t phase) {
  switch (t.kind) {
    case Token::literal: return c.literal[*data];
    case Token::raw: return c.raw(t.length, phase);
    case Token::match: break;
  }
  return c.match(t.length, t.distance);
}

// Chooses, over the whole file, the long raw runs that cost less than the
// first pass's parse of the same bytes: weighted interval scheduling, done
// online in order of position.
class RawRunPlanner {
 public:
  struct Run {
    Position start;
    std::int64_t size;
  };

  explicit RawRunPlanner(Position file_size)
      : size_(file_size), top_byte_limit_(static_cast<unsigned>(file_size >> 24)) {}

  // The parse covers [p, p + n) with cost bits, starting at `before` bits.
  void covered(const InputWindow& w, Position p, std::int32_t n, double before, double cost) {
    const double per_byte = cost / n;
    const auto bits_at = [&](Position x) { return before + per_byte * static_cast<double>(x - p); };
    const std::uint8_t* data = w.at(p);
    for (Position x = p; x < p + n; ++x) {
      if (!pending_.empty() && pending_.top().end <= x) {
        const double at = bits_at(x);
        while (!pending_.empty() && pending_.top().end <= x) resolve(at);
      }
      // The count's top byte alone rules out most positions.
      if (data[x - p + RAW_RUN_HEAD_SIZE - 1] > top_byte_limit_ || x < next_start_) continue;
      const std::int64_t run = raw_run_size(w, x);
      if (run > SHORT_RAW_MAX && x + run <= size_ && pending_.size() < MAX_PENDING && records_.size() < MAX_RECORDS) {
        pending_.push({x + run, x, best_value_, best_, bits_at(x)});
        // Runs this long lose little by starting a few bytes late; fewer
        // candidates keep the planning cheap where counts often fit.
        next_start_ = x + SPACING;
      }
    }
  }

  std::vector<Run> finish(double total) {
    while (!pending_.empty()) resolve(total);
    std::vector<Run> runs;
    for (int i = best_; i >= 0; i = records_[static_cast<std::size_t>(i)].previous) {
      runs.push_back({records_[static_cast<std::size_t>(i)].start, records_[static_cast<std::size_t>(i)].size});
    }
    std::reverse(runs.begin(), runs.end());
    return runs;
  }

 private:
  static constexpr std::size_t MAX_PENDING = 1 << 16;
  static constexpr std::size_t MAX_RECORDS = 1 << 20;
  static constexpr std::int32_t SPACING = 32;

  struct Pending {
    Position end;
    Position start;
    double base;  // the best saving before start
    int previous;
    double cost_at_start;
    bool operator>(const Pending& o) const { return end > o.end; }
  };
  struct Record {
    Position start;
    std::int64_t size;
    int previous;
  };

  void resolve(double cost_at_end) {
    const Pending c = pending_.top();
    pending_.pop();
    const double size = static_cast<double>(c.end - c.start);
    const double value = c.base + (cost_at_end - c.cost_at_start) - (8 * size + 24);
    if (value > best_value_) {
      records_.push_back({c.start, c.end - c.start, c.previous});
      best_ = static_cast<int>(records_.size()) - 1;
      best_value_ = value;
    }
  }

  Position size_;
  unsigned top_byte_limit_;
  Position next_start_ = 0;
  std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending_;
  std::vector<Record> records_;
  double best_value_ = 0;
  int best_ = -1;
};

struct Codes {
  PrefixCode literals;
  PrefixCode lengths;
  PrefixCode distances;
};

class Packer {
 public:
  Packer(Reader& input, Position size, int level, std::int32_t block, std::int64_t parse_memory)
      : input_(input),
        size_(size),
        block_(block),
        store_words_(static_cast<std::size_t>(parse_memory / 4)),
        level_(level),
        settings_(settings_for(level)),
        window_(input, size, block + LOOKAHEAD + 64) {}

  PackResult run(Writer& out, const std::string& name) {
    TokenStore store(store_words_);
    const bool keep_first = settings_.final_parses == 0;
    Stats stats = first_pass(keep_first ? &store : nullptr);
    for (int i = 0; i < settings_.final_parses; ++i) {
      const Codes codes = make_codes(stats);
      const CostModel costs = CostModel::from_codes(codes.literals, codes.lengths, codes.distances);
      stats = counting_pass(costs, i + 1 == settings_.final_parses ? &store : nullptr);
    }
    if (store.usable()) {
      // The codes fit the parse exactly.
      Stats exact;
      window_.rewind();
      planned(store, [&](Position pos, const Token& t) { count(exact, pos, t); });
      return write_stored(out, name, store, {PrefixCode::build(exact.literals), PrefixCode::build(exact.lengths),
                                             PrefixCode::build(exact.distances)});
    }
    return write(out, name, make_codes(stats));
  }

  // A small input is packed into memory first. When that saves little, the
  // parse of literals and raw runs alone, with its exact costs, may come out
  // smaller (data that is already compressed); the smaller file is written.
  PackResult run_small(Writer& out, const std::string& name) {
    MemoryWriter packed;
    const PackResult result = run(packed, name);
    if (result.packed_size > size_ - size_ / 32) {
      InputWindow whole(input_, size_, static_cast<std::int32_t>(size_));
      whole.ensure(0, size_);
      const auto raw = parse_raw_only(whole.at(0), static_cast<std::int32_t>(size_), level_ >= 4);
      if (raw && raw->packed_size < result.packed_size) return write_raw_only(out, name, *raw, whole.at(0));
    }
    BitSink sink(out);
    sink.put_bytes(packed.bytes.data(), packed.bytes.size());
    sink.finish();
    return result;
  }

 private:
  // Walks the input: long raw runs as planned, everything else through the
  // parser; on_tokens(start, tokens) and on_run(start, size) see the result.
  template <class OnTokens, class OnRun, class Phase>
  void walk(Parser& parser, OnTokens&& on_tokens, OnRun&& on_run, Phase&& phase) {
    window_.rewind();
    parser.reset();
    window_.ensure(-InputWindow::HISTORY, block_ + LOOKAHEAD);
    parser.skip(-64, 0);  // zeros before the start can be matched
    std::vector<Token> tokens;
    std::size_t next_run = 0;
    Position pos = 0;
    while (pos < size_) {
      if (next_run < plan_.size() && plan_[next_run].start == pos) {
        const Position end = pos + plan_[next_run].size;
        on_run(pos, end);
        window_.ensure(end - InputWindow::HISTORY, end + LOOKAHEAD);
        parser.skip(pos, end);
        pos = end;
        ++next_run;
        continue;
      }
      const Position hard = next_run < plan_.size() ? plan_[next_run].start : size_;
      const Position soft = block_stop(pos, hard, block_);
      window_.ensure(pos - InputWindow::HISTORY, soft + LOOKAHEAD);
      tokens.clear();
      const Position end = parser.parse(pos, soft, hard, phase(), tokens);
      on_tokens(pos, tokens);
      pos = end;
    }
  }

  // Streams a long raw run through the window (it may be far larger).
  template <class Bytes>
  void run_bytes(Position start, Position end, Bytes&& bytes) {
    for (Position p = start; p < end; p += block_) {
      const auto n = static_cast<std::int32_t>(std::min<Position>(block_, end - p));
      window_.ensure(p - InputWindow::HISTORY, p + n + LOOKAHEAD);
      bytes(window_.at(p), n);
    }
  }

  Stats first_pass(TokenStore* store) {
    Parser parser(window_, settings_.first);
    CostModel costs = CostModel::initial();
    parser.set_costs(&costs);
    Stats stats;
    RawRunPlanner planner(size_);
    double bits = 0;
    walk(
        parser,
        [&](Position pos, const std::vector<Token>& tokens) {
          for (const Token& t : tokens) {
            const std::uint8_t* data = window_.at(pos);
            stats.add(t, data);
            if (store != nullptr) store->add(t);
            const double cost = token_cost(costs, t, data, static_cast<std::uint32_t>(bits) & 7);
            planner.covered(window_, pos, t.length, bits, cost);
            bits += cost;
            pos += t.length;
          }
          costs = CostModel::estimate(stats.literals, stats.lengths, stats.distances);
        },
        [](Position, Position) {}, [&] { return static_cast<std::uint32_t>(bits) & 7; });
    plan_ = planner.finish(bits);
    // The planned runs replace whatever the parse found there.
    stats.lengths[LENGTH_CODE_RAW] += plan_.size();
    return stats;
  }

  Stats counting_pass(const CostModel& costs, TokenStore* store) {
    Parser parser(window_, settings_.final);
    parser.set_costs(&costs);
    Stats stats;
    std::uint64_t bits = 0;
    walk(
        parser,
        [&](Position pos, const std::vector<Token>& tokens) {
          for (const Token& t : tokens) {
            const std::uint8_t* data = window_.at(pos);
            stats.add(t, data);
            if (store != nullptr) store->add(t);
            bits += token_cost(costs, t, data, static_cast<std::uint32_t>(bits) & 7);
            pos += t.length;
          }
        },
        [&](Position start, Position end) {
          ++stats.lengths[LENGTH_CODE_RAW];
          // Stands in for the run's bytes; planned() puts the run back.
          if (store != nullptr) store->literals(end - start);
        },
        [&] { return static_cast<std::uint32_t>(bits) & 7; });
    return stats;
  }

  // The stored parse with the planned long raw runs put in: tokens under a
  // run are dropped, those across its edges cut (a piece of a match is a
  // match at the same distance; a piece of a short run becomes literals).
  template <class F>
  void planned(const TokenStore& store, F&& f) {
    std::size_t k = 0;
    bool run_done = false;
    Position pos = 0;
    // Token lengths fit 32 bits: a piece is never longer than its token.
    auto piece = [&](Position from, Position to, const Token& t, Position start, Position end) {
      const auto n = static_cast<std::int32_t>(to - from);
      if (t.kind == Token::match && n >= MIN_MATCH) {
        f(from, Token{Token::match, n, t.distance});
      } else if (t.kind == Token::raw && from == start && to == end) {
        f(from, t);
      } else {
        f(from, Token{Token::literal, n, 0});
      }
    };
    store.for_each([&](const Token& t) {
      const Position start = pos;
      const Position end = pos + t.length;
      pos = end;
      Position s = start;
      while (s < end) {
        if (k < plan_.size()) {
          const Position q = plan_[k].start;
          const Position e = q + plan_[k].size;
          if (s >= q) {
            if (!run_done) {
              // A run lies within the input, so its size fits 32 bits.
              f(q, Token{Token::raw, static_cast<std::int32_t>(e - q), 0});
              run_done = true;
            }
            if (end <= e) break;
            s = e;
            ++k;
            run_done = false;
            continue;
          }
          if (end > q) {
            piece(s, q, t, start, end);
            s = q;
            continue;
          }
        }
        piece(s, end, t, start, end);
        s = end;
      }
    });
  }

  // Counts a token of the stored parse; literals come as runs.
  void count(Stats& stats, Position pos, const Token& t) {
    if (t.kind != Token::literal) {
      stats.add(t, nullptr);
      return;
    }
    window_.ensure(pos, pos + t.length);
    const std::uint8_t* data = window_.at(pos);
    for (std::int32_t i = 0; i < t.length; ++i) ++stats.literals[data[i]];
  }

  // Every byte value of the input gets a literal code, so that any parse can
  // fall back on literals.
  Codes make_codes(Stats stats) const {
    const auto& histogram = window_.histogram();
    for (unsigned b = 0; b < 256; ++b) {
      if (histogram[b] != 0 && stats.literals[b] == 0) stats.literals[b] = 1;
    }
    return {PrefixCode::build(stats.literals), PrefixCode::build(stats.lengths), PrefixCode::build(stats.distances)};
  }

  // Writes tokens with the codes.
  class TokenWriter {
   public:
    TokenWriter(BitSink& sink, const Codes& codes, PackResult& result) : sink_(sink), codes_(codes), result_(result) {}

    void literal(std::uint8_t b) {
      sink_.put(1u | (codes_.literals.bits(b) << 1), 1 + codes_.literals.length(b));
      ++result_.literals;
    }
    // False when the codes lack a symbol of the match: the caller writes
    // literals instead (never the case when the codes fit the parse).
    bool match(std::int32_t length, std::int32_t distance) {
      const unsigned code = length_code(static_cast<std::uint32_t>(length));
      const unsigned high = distance_high(static_cast<std::uint32_t>(distance));
      if (!codes_.lengths.has(code) || !codes_.distances.has(high)) return false;
      sink_.put(codes_.lengths.bits(code) << 1, 1 + codes_.lengths.length(code));
      if (code == LENGTH_CODE_LONG) sink_.put(static_cast<std::uint32_t>(length), LONG_LENGTH_BITS);
      sink_.put(distance_low(static_cast<std::uint32_t>(distance)), DISTANCE_LOW_BITS);
      codes_.distances.put(sink_, high);
      ++result_.matches;
      return true;
    }
    // The run's code and the alignment; its bytes follow through the sink.
    bool raw(std::int64_t bytes) {
      if (!codes_.lengths.has(LENGTH_CODE_RAW)) return false;
      result_.raw_bytes += bytes;
      sink_.put(codes_.lengths.bits(LENGTH_CODE_RAW) << 1, 1 + codes_.lengths.length(LENGTH_CODE_RAW));
      sink_.align();
      ++result_.raw_runs;
      return true;
    }

   private:
    BitSink& sink_;
    const Codes& codes_;
    PackResult& result_;
  };

  void write_head(BitSink& sink, const std::string& name, const Codes& codes) const {
    for (auto b : PACKED_MAGIC) sink.put(b, 8);
    for (std::size_t i = 0; i < NAME_FIELD_SIZE; ++i) {
      sink.put(i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0, 8);
    }
    sink.put(VERSION_MAJOR, 8);
    sink.put(VERSION_MINOR, 8);
    sink.put(static_cast<std::uint32_t>(size_) & 0xFFFF, 16);
    sink.put(static_cast<std::uint32_t>(size_) >> 16, 16);
    codes.literals.write_tree(sink);
    codes.lengths.write_tree(sink);
    codes.distances.write_tree(sink);
  }

  // Writes the stored parse (long raw runs put in) with codes made for it.
  PackResult write_stored(Writer& out, const std::string& name, const TokenStore& store, const Codes& codes) {
    BitSink sink(out);
    write_head(sink, name, codes);
    PackResult result;
    TokenWriter writer(sink, codes, result);
    window_.rewind();
    planned(store, [&](Position pos, const Token& t) {
      if (t.kind == Token::match && writer.match(t.length, t.distance)) return;
      if (t.kind == Token::raw && writer.raw(t.length)) {
        run_bytes(pos, pos + t.length, [&](const std::uint8_t* data, std::int32_t n) {
          sink.put_bytes(data, static_cast<std::size_t>(n));
        });
        return;
      }
      window_.ensure(pos, pos + t.length);
      const std::uint8_t* data = window_.at(pos);
      for (std::int32_t i = 0; i < t.length; ++i) writer.literal(data[i]);
    });
    result.packed_size = sink.finish();
    return result;
  }

  PackResult write_raw_only(Writer& out, const std::string& name, const RawOnlyParse& parse, const std::uint8_t* data) {
    Counts raw_only{};
    raw_only[LENGTH_CODE_RAW] = 1;
    const Codes codes{parse.literals, PrefixCode::build(raw_only), PrefixCode::build(Counts{})};
    BitSink sink(out);
    write_head(sink, name, codes);
    PackResult result;
    TokenWriter writer(sink, codes, result);
    Position p = 0;
    for (const Token& t : parse.tokens) {
      if (t.kind == Token::literal) {
        writer.literal(data[p]);
      } else {
        writer.raw(t.length);
        sink.put_bytes(data + p, static_cast<std::size_t>(t.length));
      }
      p += t.length;
    }
    result.packed_size = sink.finish();
    return result;
  }

  // Parses once more with the codes' costs and writes as it goes.
  PackResult write(Writer& out, const std::string& name, const Codes& codes) {
    BitSink sink(out);
    write_head(sink, name, codes);
    const CostModel costs = CostModel::from_codes(codes.literals, codes.lengths, codes.distances);
    Parser parser(window_, settings_.final_parses == 0 ? settings_.first : settings_.final);
    parser.set_costs(&costs);
    PackResult result;
    TokenWriter writer(sink, codes, result);
    walk(
        parser,
        [&](Position pos, const std::vector<Token>& tokens) {
          for (const Token& t : tokens) {
            const std::uint8_t* data = window_.at(pos);
            pos += t.length;
            if (t.kind == Token::match && writer.match(t.length, t.distance)) continue;
            if (t.kind == Token::raw && writer.raw(t.length)) {
              sink.put_bytes(data, static_cast<std::size_t>(t.length));
              continue;
            }
            for (std::int32_t i = 0; i < t.length; ++i) writer.literal(data[i]);
          }
        },
        [&](Position start, Position end) {
          if (writer.raw(end - start)) {
            run_bytes(start, end, [&](const std::uint8_t* data, std::int32_t n) {
              sink.put_bytes(data, static_cast<std::size_t>(n));
            });
          } else {
            run_bytes(start, end, [&](const std::uint8_t* data, std::int32_t n) {
              for (std::int32_t i = 0; i < n; ++i) writer.literal(data[i]);
            });
          }
        },
        [&] { return static_cast<std::uint32_t>(sink.bit_count() & 7); });
    result.packed_size = sink.finish();
    return result;
  }

  Reader& input_;
  Position size_;
  std::int32_t block_;
  std::size_t store_words_;
  int level_;
  LevelSettings settings_;
  InputWindow window_;
  std::vector<RawRunPlanner::Run> plan_;
};

void check_name(const std::string& name) {
  if (name.empty()) throw PackError("the stored name is empty");
  if (name.size() > NAME_MAX_LENGTH) {
    throw PackError("the stored name \"" + name + "\" is longer than " + std::to_string(NAME_MAX_LENGTH) + " bytes");
  }
  // The unpacker refuses what it would not create; a zero byte would end the name.
  if (!is_plain_stored_name(name)) {
    throw PackError("the stored name \"" + name + "\" holds a '\\', '/', ':' or zero byte");
  }
}

}  // namespace

PackResult pack(Reader& input, std::int64_t size, Writer& out, const PackOptions& options) {
  if (size < 0) throw PackError("the input size is negative");
  if (size > MAX_UNPACKED_SIZE) {
    throw PackError("the input holds " + std::to_string(size) + " bytes; a packed file holds at most " +
                    std::to_string(MAX_UNPACKED_SIZE) + " (2^31 - 1)");
  }
  if (options.level < 1 || options.level > 9) throw PackError("the level must be 1 to 9");
  check_name(options.stored_name);
  // A block never needs to be larger than the input.
  const std::int32_t block = options.block_bytes > 0
                                 ? std::max(options.block_bytes, 64)
                                 : std::clamp(static_cast<std::int32_t>(size), 64, DEFAULT_BLOCK);
  const std::int64_t memory = options.parse_memory > 0 ? options.parse_memory : DEFAULT_PARSE_MEMORY;
  Packer packer(input, size, options.level, block, memory);
  if (size <= RAW_ONLY_MAX) return packer.run_small(out, options.stored_name);
  return packer.run(out, options.stored_name);
}

}  // namespace vesk
