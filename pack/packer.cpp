// The encoder. The input is parsed in fixed chunks, each on its own thread
// when there are several; a chunk's parse sees the 16 KB before it, as far as
// a match reaches, so chunks need nothing from each other's parse. The first
// pass parses every chunk with costs it learns on the way (from the chunk's
// start) and finds where raw runs longer than a block could start, in lists
// of bounded room; the runs are then planned over the whole file, in a
// stream, chunks without a list read again. Later passes parse with the exact
// costs of codes made from the pass before. The trees are global, so the last
// parse is kept, compactly, and written once its own codes are made; the
// chunks whose parse does not fit the memory given are parsed again then.
#include "packer.hpp"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <memory>
#include <mutex>
#include <vector>

#include "bit_sink.hpp"
#include "chunk_runner.hpp"
#include "escaped.hpp"
#include "header.hpp"
#include "input_window.hpp"
#include "memory_io.hpp"
#include "packed_format.hpp"
#include "parse.hpp"
#include "prefix_code.hpp"
#include "raw_parse.hpp"
#include "run_planner.hpp"
#include "thread_pool.hpp"

namespace vesk {

namespace {

using namespace packing;

constexpr std::int32_t DEFAULT_BLOCK = 1 << 18;
// Large enough that cutting the parse at chunk edges and learning costs
// afresh in every chunk cost little; small enough for the threads to share
// the files of a few megabytes.
constexpr Position DEFAULT_CHUNK = 1 << 20;
constexpr std::int32_t LOOKAHEAD = SHORT_RAW_MAX + 64;  // a token may reach this far past its block
constexpr std::int64_t DEFAULT_PARSE_MEMORY = std::int64_t{1} << 28;
// The first pass's lists of where long raw runs could start get this part
// of the parse memory (16 MiB of 256 MiB: 2^21 candidates of 8 bytes), taken
// CANDIDATE_STEP candidates at a time. Text and random data hold a candidate
// every few bytes, so unbounded lists took twice the input's size and more;
// the chunks whose list does not fit are read again by the planner, which
// jumps over what it would refuse.
constexpr std::int64_t CANDIDATE_MEMORY_SHARE = 16;
constexpr std::int64_t CANDIDATE_STEP = 1024;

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
  void add(const Stats& o) {
    for (unsigned s = 0; s < 256; ++s) {
      literals[s] += o.literals[s];
      lengths[s] += o.lengths[s];
      distances[s] += o.distances[s];
    }
  }
  void remove(const Stats& o) {
    for (unsigned s = 0; s < 256; ++s) {
      literals[s] -= o.literals[s];
      lengths[s] -= o.lengths[s];
      distances[s] -= o.distances[s];
    }
  }
};

// A parse, kept compactly until the codes are known.
//
// One 32-bit word a token: bits 0-1 the kind, 2-15 the length (a match, a
// short raw run, or a run of up to MAX_RUN literals), 16-31 the distance.
// Long raw runs are planned apart and never stored.
class TokenStore {
 public:
  void add(const Token& t) {
    // The common case first: one more literal in the run being counted.
    if (t.kind == Token::literal && t.length == 1 && !words_.empty() && (words_.back() & 3u) == Token::literal &&
        (words_.back() >> 2) < MAX_RUN) {
      words_.back() += 1u << 2;
      return;
    }
    if (t.kind != Token::literal) {
      words_.push_back(static_cast<std::uint32_t>(t.kind) | static_cast<std::uint32_t>(t.length) << 2 |
                       static_cast<std::uint32_t>(t.distance) << 16);
      return;
    }
    literals(t.length);
  }

  // n literals, merged into runs.
  void literals(std::int64_t n) {
    while (n > 0) {
      if (!words_.empty() && (words_.back() & 3u) == Token::literal && (words_.back() >> 2) < MAX_RUN) {
        const auto room = static_cast<std::int64_t>(MAX_RUN - (words_.back() >> 2));
        const std::int64_t take = std::min(room, n);
        words_.back() += static_cast<std::uint32_t>(take) << 2;
        n -= take;
      } else {
        words_.push_back(Token::literal);
      }
    }
  }

  std::size_t words() const { return words_.size(); }

  // Literals come back as runs: one token of their count.
  template <class F>
  void for_each(F&& f) const {
    for (std::uint32_t w : words_) {
      f(Token{static_cast<Token::Kind>(w & 3u), static_cast<std::int32_t>((w >> 2) & MAX_RUN),
              static_cast<std::int32_t>(w >> 16)});
    }
  }

 private:
  static constexpr std::uint32_t MAX_RUN = 0x3FFF;
  static_assert(Token::literal <= 3 && Token::match <= 3 && Token::raw <= 3, "a kind fits 2 bits");
  static_assert(MAX_MATCH_LENGTH <= MAX_RUN && SHORT_RAW_MAX <= MAX_RUN, "a length fits 14 bits");
  static_assert(FAR_DISTANCE <= 0xFFFF && MAX_DISTANCE <= 0xFFFF, "a distance fits 16 bits");
  std::vector<std::uint32_t> words_;
};

std::uint32_t token_cost(const CostModel& c, const Token& t, const std::uint8_t* data, std::uint32_t phase) {
  switch (t.kind) {
    case Token::literal: return c.literal[*data];
    case Token::raw: return c.raw(t.length, phase);
    case Token::match: break;
  }
  return c.match(t.length, t.distance);
}

// Where a raw run longer than a block could start, and where it would end.
// Positions fit 32 bits (inputs are shorter than 2^31): a chunk of data
// whose counts often fit lists a candidate every few bytes.
struct RunCandidate {
  std::int32_t start;
  std::int32_t end;
};

// The first pass's bits are sampled every COST_GRID bytes of a chunk, for
// pricing the long raw runs; the planner interpolates between samples.
constexpr Position COST_GRID = 1024;

// What the parse of one chunk leaves. Each on cache lines of its own: the
// threads grow their chunks' token stores side by side.
struct alignas(64) ChunkParse {
  TokenStore tokens;         // cover the chunk exactly; the planned runs are put in when they are read back
  bool dropped = false;      // tokens not kept: the chunk is parsed again for writing
  std::bitset<256> bytes;    // the byte values in the chunk (first pass)
  std::vector<float> costs;  // bits from the chunk's start to each grid point, then to its end (first pass)
  // In order, in blocks of CANDIDATE_STEP: the list grows without moving
  // what it holds, so it holds what was taken for it (first pass).
  std::vector<std::vector<RunCandidate>> candidates;
  bool candidates_dropped = false;  // not kept: the planner reads the chunk again
};

struct Codes {
  PrefixCode literals;
  PrefixCode lengths;
  PrefixCode distances;
};

// What a job keeps from chunk to chunk, one for each window slot: made
// afresh for every chunk, on all the threads at once, it cost more in page
// faults than the encoding of a chunk. One parser, made again when a pass
// with other settings begins: the optimal parse's is several megabytes.
struct Scratch {
  std::unique_ptr<Parser> parser_for;
  const ParseParams* made_for = nullptr;
  std::vector<Token> tokens;

  // A parser with these settings for w (always the same window in a slot),
  // its history cleared.
  Parser& parser(const InputWindow& w, const ParseParams& params) {
    if (made_for == &params) {
      parser_for->reset();
    } else if (parser_for && parser_for->retune(params)) {
      made_for = &params;
    } else {
      parser_for.reset();
      parser_for = std::make_unique<Parser>(w, params);
      made_for = &params;
    }
    return *parser_for;
  }
};

class Packer {
 public:
  Packer(Reader& input, Position size, int level, std::int32_t block, std::int32_t chunk, int threads,
         std::int64_t parse_memory)
      : size_(size),
        block_(block),
        level_(level),
        threads_(threads),
        store_words_(parse_memory / 4),
        candidate_room_(parse_memory / CANDIDATE_MEMORY_SHARE / static_cast<std::int64_t>(sizeof(RunCandidate))),
        long_run_(size),
        settings_(settings_for(level)),
        input_(input),
        chunks_(split_into_chunks(size, chunk)),
        // A small input is held whole: windows of a chunk or a block would be
        // cleared on every pass for nothing.
        runner_(input, size, threads, static_cast<std::int32_t>(std::min<Position>(chunk, size)) + LOOKAHEAD),
        window_(input, size, static_cast<std::int32_t>(std::min<Position>(block, size)) + LOOKAHEAD + 64) {
    for (std::size_t i = 0; i < chunks_.size(); ++i) every_chunk_.push_back(i);
    scratches_.resize(ChunkRunner::max_slots(threads));
  }

  PackResult run(Writer& out, const std::string& name) {
    std::vector<ChunkParse> parses(chunks_.size());
    const bool keep_first = settings_.final_parses == 0;
    runner_.run(chunks_, every_chunk_, LOOKAHEAD, [&](std::size_t i, const InputWindow& w, std::size_t slot) {
      Stats stats;
      first_pass(chunks_[i], w, parses[i], keep_first, stats, *scratch(slot));
      survey(chunks_[i], w, parses[i]);
      if (keep_first) keep_or_drop(parses[i]);
      const std::lock_guard lock(total_mutex_);
      total_.add(stats);
    });
    std::bitset<256> present;
    for (const ChunkParse& p : parses) present |= p.bytes;
    plan_runs(parses);
    if (keep_first) {
      // The planned runs change the parse only in the chunks they touch.
      std::vector<std::size_t> touched;
      for (std::size_t i = 0; i < chunks_.size(); ++i) {
        const std::size_t k = first_run_ending_after(chunks_[i].start);
        if (k < plan_.size() && plan_[k].start < chunks_[i].end) touched.push_back(i);
      }
      runner_.run(chunks_, touched, LOOKAHEAD, [&](std::size_t i, const InputWindow& w, std::size_t slot) {
        Stats first;
        Stats exact;
        with_tokens(parses[i], chunks_[i], w, *scratch(slot), [&](const ChunkParse& p) {
          Position pos = chunks_[i].start;
          p.tokens.for_each([&](const Token& t) {
            count(first, w, pos, t);
            pos += t.length;
          });
          planned(p, chunks_[i], [&](Position at, const Token& t) { count(exact, w, at, t); });
        });
        const std::lock_guard lock(total_mutex_);
        total_.remove(first);
        total_.add(exact);
      });
    }
    for (int pass = 0; pass < settings_.final_parses; ++pass) {
      Stats stats = total_;
      stats.lengths[LENGTH_CODE_RAW] += plan_.size();
      total_ = Stats{};
      const Codes codes = make_codes(stats, present);
      final_costs_ = CostModel::from_codes(codes.literals, codes.lengths, codes.distances);
      const bool last = pass + 1 == settings_.final_parses;
      runner_.run(chunks_, every_chunk_, LOOKAHEAD, [&](std::size_t i, const InputWindow& w, std::size_t slot) {
        Stats stats;
        final_pass(chunks_[i], w, final_costs_, parses[i], stats, *scratch(slot));
        if (last) keep_or_drop(parses[i]);
        const std::lock_guard lock(total_mutex_);
        total_.add(stats);
      });
    }
    // The codes fit the parse exactly.
    const Stats& exact = total_;
    return write_stored(
        out, name, parses,
        {PrefixCode::build(exact.literals), PrefixCode::build(exact.lengths), PrefixCode::build(exact.distances)});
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
  Scratch* scratch(std::size_t slot) {
    if (!scratches_[slot]) scratches_[slot] = std::make_unique<Scratch>();
    return scratches_[slot].get();
  }

  // Keeps a chunk's finished parse while the memory given lasts. Which
  // chunks are kept depends on the threads' timing, the file does not.
  void keep_or_drop(ChunkParse& p) {
    const auto words = static_cast<std::int64_t>(p.tokens.words());
    if (kept_words_.fetch_add(words) + words <= store_words_) return;
    kept_words_.fetch_sub(words);
    p.tokens = TokenStore{};
    p.dropped = true;
  }

  // The parse that the last pass made of chunk c: kept, or made again.
  void remake(const Chunk& c, const InputWindow& w, ChunkParse& out, Scratch& scratch) const {
    Stats counted_before;
    if (settings_.final_parses == 0) {
      first_pass(c, w, out, true, counted_before, scratch);
    } else {
      final_pass(c, w, final_costs_, out, counted_before, scratch);
    }
  }

  template <class F>
  void with_tokens(const ChunkParse& p, const Chunk& c, const InputWindow& w, Scratch& scratch, F&& f) const {
    if (!p.dropped) return f(p);
    ChunkParse again;
    remake(c, w, again, scratch);
    f(again);
  }

  // The match finder learns the bytes before the chunk; before the input
  // they are zeros, which can be matched too.
  static void prime(Parser& parser, Position start) {
    if (start == 0) {
      parser.skip(-64, 0);
    } else {
      parser.skip(start - static_cast<Position>(MAX_DISTANCE) - 1, start);
    }
  }

  // Parses a chunk with costs learnt from its start on, block by block;
  // samples its bits for the planner and lists where long runs could start.
  // Its counts go to stats.
  void first_pass(const Chunk& c, const InputWindow& w, ChunkParse& out, bool keep, Stats& stats,
                  Scratch& scratch) const {
    Parser& parser = scratch.parser(w, settings_.first);
    CostModel costs = CostModel::initial();
    parser.set_costs(&costs);
    prime(parser, c.start);
    out.costs.assign(static_cast<std::size_t>((c.end - c.start + COST_GRID - 1) / COST_GRID) + 1, 0.0f);
    std::size_t grid = 0;
    std::uint64_t bits = 0;
    std::vector<Token>& tokens = scratch.tokens;
    Position pos = c.start;
    while (pos < c.end) {
      const Position soft = block_stop(pos, c.end, block_);
      tokens.clear();
      parser.parse(pos, soft, c.end, static_cast<std::uint32_t>(bits) & 7, tokens);
      Position next_grid = c.start + static_cast<Position>(grid) * COST_GRID;
      std::int64_t literals = 0;  // not yet stored
      for (const Token& t : tokens) {
        const std::uint8_t* data = w.at(pos);
        if (t.kind == Token::literal && t.length == 1 && pos != next_grid) {
          // Most tokens of data that does not compress: kept short, and
          // stored as runs.
          ++stats.literals[*data];
          ++literals;
          bits += costs.literal[*data];
          ++pos;
          continue;
        }
        stats.add(t, data);
        if (keep) {
          out.tokens.literals(literals);
          out.tokens.add(t);
        }
        literals = 0;
        const std::uint32_t cost = token_cost(costs, t, data, static_cast<std::uint32_t>(bits) & 7);
        for (Position g = next_grid; g < pos + t.length; g += COST_GRID) {
          out.costs[grid++] = static_cast<float>(static_cast<double>(bits) +
                                                 static_cast<double>(cost) * static_cast<double>(g - pos) / t.length);
        }
        bits += cost;
        pos += t.length;
        next_grid = c.start + static_cast<Position>(grid) * COST_GRID;
      }
      if (keep) out.tokens.literals(literals);
      // The next block's costs; none is parsed after the last.
      if (pos < c.end) costs = CostModel::estimate(stats.literals, stats.lengths, stats.distances);
    }
    out.costs.back() = static_cast<float>(bits);
  }

  // Notes the byte values of a chunk and lists where long raw runs could
  // start in it, as far as the memory for the lists lasts (it is taken in
  // steps, by the threads at once); past that the chunk's list is dropped
  // and the planner reads the chunk again. Which lists are kept depends on
  // the threads' timing, the file does not.
  void survey(const Chunk& c, const InputWindow& w, ChunkParse& out) {
    const LongRunTest long_run = long_run_;
    const std::uint8_t* data = w.at(c.start);
    std::array<bool, 256> seen{};
    std::int64_t taken = 0;  // of the room for candidates
    std::int64_t room = 0;   // what is left of it
    Position x = c.start;
    for (; x < c.end; ++x, ++data) {
      seen[*data] = true;
      const std::int64_t run = long_run(data, x);
      if (run == 0) continue;
      if (room == 0) {
        if (candidate_room_.fetch_sub(CANDIDATE_STEP) < CANDIDATE_STEP) {
          candidate_room_.fetch_add(CANDIDATE_STEP);
          out.candidates.clear();
          out.candidates_dropped = true;
          room = taken;  // all given back
          break;
        }
        taken += CANDIDATE_STEP;
        room = CANDIDATE_STEP;
        out.candidates.emplace_back().reserve(CANDIDATE_STEP);
      }
      --room;
      out.candidates.back().push_back({static_cast<std::int32_t>(x), static_cast<std::int32_t>(x + run)});
    }
    for (; x < c.end; ++x, ++data) seen[*data] = true;
    candidate_room_.fetch_add(room);
    for (unsigned b = 0; b < 256; ++b) out.bytes[b] = seen[b];
  }

  // Plans the long raw runs over the whole file, chunk by chunk in order,
  // from the chunks' lists or, where a list was dropped, from the input read
  // again here; either way the planner skips what it does not need.
  void plan_runs(std::vector<ChunkParse>& parses) {
    std::vector<double> base(parses.size() + 1, 0.0);
    for (std::size_t k = 0; k < parses.size(); ++k) base[k + 1] = base[k] + parses[k].costs.back();
    auto cost_at = [&](Position x) {
      if (x >= size_) return base.back();
      const auto k = static_cast<std::size_t>(x / (chunks_[0].end - chunks_[0].start));
      const Chunk& c = chunks_[k];
      const auto i = static_cast<std::size_t>((x - c.start) / COST_GRID);
      const Position g0 = c.start + static_cast<Position>(i) * COST_GRID;
      const Position g1 = std::min(c.end, g0 + COST_GRID);
      const std::vector<float>& v = parses[k].costs;
      return base[k] + v[i] +
             (static_cast<double>(v[i + 1]) - v[i]) * static_cast<double>(x - g0) / static_cast<double>(g1 - g0);
    };
    RunPlanner planner(cost_at);
    window_.rewind();
    for (std::size_t k = 0; k < parses.size(); ++k) {
      ChunkParse& p = parses[k];
      if (p.candidates_dropped) {
        scan_for_runs(chunks_[k], planner);
      } else {
        for (const std::vector<RunCandidate>& block : p.candidates) {
          for (const RunCandidate& r : block) {
            if (r.start >= planner.next_useful()) planner.offer(r.start, r.end);
          }
        }
      }
      p.candidates.clear();
    }
    plan_ = planner.finish();
    for (ChunkParse& p : parses) p.costs = std::vector<float>();
  }

  // Offers the planner the long raw runs that could start in chunk c, read
  // through the writing window a block at a time; jumps to where offers
  // count again.
  void scan_for_runs(const Chunk& c, RunPlanner& planner) {
    const LongRunTest long_run = long_run_;
    Position x = std::max(c.start, planner.next_useful());
    while (x < c.end) {
      const Position stop = std::min(c.end, x + block_);
      window_.ensure(x, stop + static_cast<Position>(RAW_RUN_HEAD_SIZE));
      while (x < stop) {
        const std::int64_t run = long_run(window_.at(x), x);
        if (run == 0) {
          ++x;
          continue;
        }
        planner.offer(x, x + run);
        x = std::max(x + 1, planner.next_useful());
      }
    }
  }

  // The first planned run that ends after pos (runs are in order and apart).
  std::size_t first_run_ending_after(Position pos) const {
    return static_cast<std::size_t>(
        std::partition_point(plan_.begin(), plan_.end(), [&](const PlannedRun& r) { return r.start + r.size <= pos; }) -
        plan_.begin());
  }

  // Parses a chunk with exact costs around the planned runs; its counts go
  // to stats.
  void final_pass(const Chunk& c, const InputWindow& w, const CostModel& costs, ChunkParse& out, Stats& stats,
                  Scratch& scratch) const {
    Parser& parser = scratch.parser(w, settings_.final);
    parser.set_costs(&costs);
    prime(parser, c.start);
    out.tokens = TokenStore{};
    std::size_t k = first_run_ending_after(c.start);
    std::uint64_t bits = 0;
    std::vector<Token>& tokens = scratch.tokens;
    Position pos = c.start;
    while (pos < c.end) {
      if (k < plan_.size() && plan_[k].start <= pos) {
        const Position end = std::min(c.end, plan_[k].start + plan_[k].size);
        // A run is counted by the chunk it starts in.
        if (plan_[k].start >= c.start) ++stats.lengths[LENGTH_CODE_RAW];
        // Stands in for the run's bytes; planned() puts the run back.
        out.tokens.literals(end - pos);
        parser.skip(pos, end);
        pos = end;
        ++k;
        continue;
      }
      const Position hard = k < plan_.size() ? std::min(c.end, plan_[k].start) : c.end;
      const Position soft = block_stop(pos, hard, block_);
      tokens.clear();
      parser.parse(pos, soft, hard, static_cast<std::uint32_t>(bits) & 7, tokens);
      for (const Token& t : tokens) {
        const std::uint8_t* data = w.at(pos);
        stats.add(t, data);
        out.tokens.add(t);
        bits += token_cost(costs, t, data, static_cast<std::uint32_t>(bits) & 7);
        pos += t.length;
      }
    }
  }

  // A chunk's stored parse with the planned long raw runs put in: tokens
  // under a run are dropped, those across its edges cut (a piece of a match
  // is a match at the same distance; a piece of a short run becomes
  // literals). A run is given with the chunk it starts in.
  template <class F>
  void planned(const ChunkParse& parse, const Chunk& c, F&& f) const {
    std::size_t k = first_run_ending_after(c.start);
    bool run_done = k < plan_.size() && plan_[k].start < c.start;
    Position pos = c.start;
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
    parse.tokens.for_each([&](const Token& t) {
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

  // Counts a token of a stored parse; literals come as runs.
  static void count(Stats& stats, const InputWindow& w, Position pos, const Token& t) {
    if (t.kind != Token::literal) {
      stats.add(t, nullptr);
      return;
    }
    const std::uint8_t* data = w.at(pos);
    for (std::int32_t i = 0; i < t.length; ++i) ++stats.literals[data[i]];
  }

  // Every byte value of the input gets a literal code, so that any parse can
  // fall back on literals.
  static Codes make_codes(Stats stats, const std::bitset<256>& present) {
    for (unsigned b = 0; b < 256; ++b) {
      if (present[b] && stats.literals[b] == 0) stats.literals[b] = 1;
    }
    return {PrefixCode::build(stats.literals), PrefixCode::build(stats.lengths), PrefixCode::build(stats.distances)};
  }

  // Writes tokens with the codes, to a BitSink or a BitRecorder.
  template <class Sink>
  class TokenWriter {
   public:
    TokenWriter(Sink& sink, const Codes& codes, PackResult& result) : sink_(sink), codes_(codes), result_(result) {}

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
    Sink& sink_;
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
  // The chunks are encoded on the threads, a batch at a time, each into a
  // recorder, and appended here in order: the batch bounds the memory the
  // encoded chunks hold. Dropped chunks are parsed again on the way.
  PackResult write_stored(Writer& out, const std::string& name, std::vector<ChunkParse>& parses, const Codes& codes) {
    BitSink sink(out);
    write_head(sink, name, codes);
    PackResult result;
    window_.rewind();
    const auto batch = static_cast<std::size_t>(std::max(1, threads_));
    std::vector<std::size_t> which;
    std::vector<BitRecorder> encoded(std::min(batch, chunks_.size()));
    for (std::size_t first = 0; first < chunks_.size(); first += batch) {
      which.clear();
      for (std::size_t i = first; i < std::min(chunks_.size(), first + batch); ++i) which.push_back(i);
      std::vector<PackResult> written(which.size());
      runner_.run(chunks_, which, LOOKAHEAD, [&](std::size_t i, const InputWindow& w, std::size_t slot) {
        with_tokens(parses[i], chunks_[i], w, *scratch(slot), [&](const ChunkParse& p) {
          // Literals alone take at most 9/8 of the bytes, and raw runs not much more.
          encoded[i - first].clear(static_cast<std::size_t>((chunks_[i].end - chunks_[i].start) / 8 * 9 + 64));
          encode(p, chunks_[i], w, codes, encoded[i - first], written[i - first]);
        });
        parses[i].tokens = TokenStore{};
      });
      for (std::size_t j = 0; j < which.size(); ++j) {
        sink.append(encoded[j], [&](Position from, std::int64_t n) {
          run_bytes(from, from + n, [&](const std::uint8_t* data, std::int32_t k) {
            sink.put_bytes(data, static_cast<std::size_t>(k));
          });
        });
        result.literals += written[j].literals;
        result.matches += written[j].matches;
        result.raw_runs += written[j].raw_runs;
        result.raw_bytes += written[j].raw_bytes;
      }
    }
    result.packed_size = sink.finish();
    return result;
  }

  // Encodes a chunk's parse, the planned runs put in. A raw run that ends
  // past the window (a long planned one) is left for the merge to copy; the
  // codes always hold the raw-run code then, since they fit the parse.
  void encode(const ChunkParse& parse, const Chunk& c, const InputWindow& w, const Codes& codes, BitRecorder& bits,
              PackResult& result) const {
    // Counted here, not in `result`: the results of the threads share cache lines.
    PackResult counts;
    TokenWriter<BitRecorder> writer(bits, codes, counts);
    const Position held = std::min(size_, c.end + LOOKAHEAD);
    planned(parse, c, [&](Position pos, const Token& t) {
      if (t.kind == Token::match && writer.match(t.length, t.distance)) return;
      if (t.kind == Token::raw && writer.raw(t.length)) {
        if (pos + t.length <= held) {
          bits.put_bytes(w.at(pos), static_cast<std::size_t>(t.length));
        } else {
          bits.put_input(pos, t.length);
        }
        return;
      }
      const std::uint8_t* data = w.at(pos);
      for (std::int32_t i = 0; i < t.length; ++i) writer.literal(data[i]);
    });
    result = counts;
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

  PackResult write_raw_only(Writer& out, const std::string& name, const RawOnlyParse& parse, const std::uint8_t* data) {
    Counts raw_only{};
    raw_only[LENGTH_CODE_RAW] = 1;
    const Codes codes{parse.literals, PrefixCode::build(raw_only), PrefixCode::build(Counts{})};
    BitSink sink(out);
    write_head(sink, name, codes);
    PackResult result;
    TokenWriter<BitSink> writer(sink, codes, result);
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

 private:
  Position size_;
  std::int32_t block_;
  int level_;
  int threads_;
  std::int64_t store_words_;
  std::atomic<std::int64_t> kept_words_{0};
  std::atomic<std::int64_t> candidate_room_;  // candidates the first pass's lists may still hold
  LongRunTest long_run_;
  CostModel final_costs_;  // of the last pass, for parsing dropped chunks again
  std::mutex total_mutex_;
  Stats total_;  // the counts of the parse of every chunk, as the passes leave them
  LevelSettings settings_;
  Reader& input_;
  std::vector<Chunk> chunks_;
  std::vector<std::size_t> every_chunk_;
  ChunkRunner runner_;
  InputWindow window_;  // for writing, on this thread
  std::vector<PlannedRun> plan_;
  std::vector<std::unique_ptr<Scratch>> scratches_;  // by window slot
};

void check_name(const std::string& name) {
  if (name.empty()) throw PackError("the stored name is empty");
  if (name.size() > NAME_MAX_LENGTH) {
    throw PackError("the stored name \"" + shown_name(name) + "\" is longer than " + std::to_string(NAME_MAX_LENGTH) +
                    " bytes");
  }
  // The unpacker refuses what it would not create; a zero byte would end the name,
  // and other control bytes would reach the terminal when the name is shown
  // (so the messages show it escaped).
  if (!is_plain_stored_name(name)) {
    throw PackError("the stored name \"" + shown_name(name) + "\" holds a '\\', '/', ':' or control byte");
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
  const std::int32_t block = options.block_bytes > 0 ? std::max(options.block_bytes, 64)
                                                     : std::clamp(static_cast<std::int32_t>(size), 64, DEFAULT_BLOCK);
  const std::int64_t memory = options.parse_memory > 0 ? options.parse_memory : DEFAULT_PARSE_MEMORY;
  const Position chunk = options.chunk_bytes > 0 ? std::max(options.chunk_bytes, 64) : DEFAULT_CHUNK;
  const int threads = options.threads > 0 ? options.threads : static_cast<int>(host::processor_count());
  Packer packer(input, size, options.level, block, static_cast<std::int32_t>(chunk), threads, memory);
  if (size <= RAW_ONLY_MAX) return packer.run_small(out, options.stored_name);
  return packer.run(out, options.stored_name);
}

}  // namespace vesk
