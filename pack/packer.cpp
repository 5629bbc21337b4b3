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
#include <thread>
#include <vector>

#include "bit_sink.hpp"
#include "chunk_runner.hpp"
#include "escaped.hpp"
#include "header.hpp"
#include "input_window.hpp"
#include "levels.hpp"
#include "memory_io.hpp"
#include "packed_format.hpp"
#include "parse.hpp"
#include "prefix_code.hpp"
#include "raw_parse.hpp"
#include "run_planner.hpp"
#include "token_store.hpp"
#include "token_writer.hpp"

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
std::uint32_t token_cost(const CostModel& c, const Token& t, const std::uint8_t* data, std::uint32_t phase) {
  switch (t.kind) {
    case Token::literal: return c.literal[*data];
    case Token::raw: return c.raw(t.length, phase);
    case Token::match: break;
  }
  return c.match(t.length, t.distance);
}

// What the parse of one chunk leaves. Each on cache lines of its own: the
// threads grow their chunks' token stores side by side.
struct alignas(64) ChunkParse {
  TokenStore tokens;     // cover the chunk exactly; the planned runs are put in when they are read back
  bool dropped = false;  // tokens not kept: the chunk is parsed again for writing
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
  Packer(Reader& input, Position size, const LevelSettings& settings, std::int32_t block, std::int32_t chunk,
         int threads, std::int64_t parse_memory)
      : size_(size),
        block_(block),
        threads_(threads),
        store_words_(parse_memory / 4),
        surveyor_(size, parse_memory),
        settings_(settings),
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
    std::vector<ChunkSurvey> surveys(chunks_.size());
    const bool keep_first = settings_.final_parses == 0;
    runner_.run(chunks_, every_chunk_, LOOKAHEAD, [&](std::size_t i, const InputWindow& w, std::size_t slot) {
      Stats stats;
      first_pass(chunks_[i], w, parses[i], keep_first, surveys[i].costs, stats, *scratch(slot));
      surveyor_.survey(chunks_[i], w, surveys[i]);
      if (keep_first) keep_or_drop(parses[i]);
      const std::lock_guard lock(total_mutex_);
      total_.add(stats);
    });
    std::bitset<256> present;
    for (const ChunkSurvey& survey : surveys) present |= survey.bytes;
    plan_ = plan_long_runs(chunks_, surveys, window_, block_);
    if (keep_first) {
      // The planned runs change the parse only in the chunks they touch.
      std::vector<std::size_t> touched;
      for (std::size_t i = 0; i < chunks_.size(); ++i) {
        const std::size_t k = first_run_ending_after(plan_, chunks_[i].start);
        if (k < plan_.size() && plan_[k].start < chunks_[i].end) touched.push_back(i);
      }
      runner_.run(chunks_, touched, LOOKAHEAD, [&](std::size_t i, const InputWindow& w, std::size_t slot) {
        Stats first;
        Stats exact;
        with_tokens(parses[i], chunks_[i], w, *scratch(slot), [&](const ChunkParse& p) {
          Position pos = chunks_[i].start;
          p.tokens.for_each([&](const Token& t) {
            first.add_stored(t, w.at(pos));
            pos += t.length;
          });
          for_each_planned(p.tokens, chunks_[i], plan_,
                           [&](Position at, const Token& t) { exact.add_stored(t, w.at(at)); });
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
    return write_stored(out, name, parses, exact_codes(total_));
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
      const auto raw = parse_raw_only(whole.at(0), static_cast<std::int32_t>(size_), settings_.thorough_raw_only);
      if (raw && raw->packed_size < result.packed_size) return write_raw_only(out, name, size_, *raw, whole.at(0));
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
      std::vector<float> costs_known_before;
      first_pass(c, w, out, true, costs_known_before, counted_before, scratch);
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

  // Parses a chunk with costs learnt from its start on, block by block, and
  // samples its bits for the planner (into costs_out, COST_GRID bytes
  // apart, then its end). Its counts go to stats, its tokens to out if kept.
  void first_pass(const Chunk& c, const InputWindow& w, ChunkParse& out, bool keep, std::vector<float>& costs_out,
                  Stats& stats, Scratch& scratch) const {
    Parser& parser = scratch.parser(w, settings_.first);
    CostModel costs = CostModel::initial();
    parser.set_costs(&costs);
    prime(parser, c.start);
    costs_out.assign(static_cast<std::size_t>((c.end - c.start + COST_GRID - 1) / COST_GRID) + 1, 0.0f);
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
          costs_out[grid++] = static_cast<float>(static_cast<double>(bits) +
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
    costs_out.back() = static_cast<float>(bits);
  }

  // Parses a chunk with exact costs around the planned runs; its counts go
  // to stats.
  void final_pass(const Chunk& c, const InputWindow& w, const CostModel& costs, ChunkParse& out, Stats& stats,
                  Scratch& scratch) const {
    Parser& parser = scratch.parser(w, settings_.final);
    parser.set_costs(&costs);
    prime(parser, c.start);
    out.tokens = TokenStore{};
    std::size_t k = first_run_ending_after(plan_, c.start);
    std::uint64_t bits = 0;
    std::vector<Token>& tokens = scratch.tokens;
    Position pos = c.start;
    while (pos < c.end) {
      if (k < plan_.size() && plan_[k].start <= pos) {
        const Position end = std::min(c.end, plan_[k].start + plan_[k].size);
        // A run is counted by the chunk it starts in.
        if (plan_[k].start >= c.start) ++stats.lengths[LENGTH_CODE_RAW];
        // Stands in for the run's bytes; for_each_planned puts the run back.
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

  // Writes the stored parse (long raw runs put in) with codes made for it.
  // The chunks are encoded on the threads, a batch at a time, each into a
  // recorder, and appended here in order: the batch bounds the memory the
  // encoded chunks hold. Dropped chunks are parsed again on the way.
  PackResult write_stored(Writer& out, const std::string& name, std::vector<ChunkParse>& parses, const Codes& codes) {
    BitSink sink(out);
    write_head(sink, name, size_, codes);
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
          written[i - first] = encode_chunk(p.tokens, chunks_[i], plan_, w, std::min(size_, chunks_[i].end + LOOKAHEAD),
                                            codes, encoded[i - first]);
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

  // Streams a long raw run through the window (it may be far larger).
  template <class Bytes>
  void run_bytes(Position start, Position end, Bytes&& bytes) {
    for (Position p = start; p < end; p += block_) {
      const auto n = static_cast<std::int32_t>(std::min<Position>(block_, end - p));
      window_.ensure(p - InputWindow::HISTORY, p + n + LOOKAHEAD);
      bytes(window_.at(p), n);
    }
  }

 private:
  Position size_;
  std::int32_t block_;
  int threads_;
  std::int64_t store_words_;
  std::atomic<std::int64_t> kept_words_{0};
  RunSurveyor surveyor_;
  CostModel final_costs_;  // of the last pass, for parsing dropped chunks again
  std::mutex total_mutex_;
  Stats total_;  // the counts of the parse of every chunk, as the passes leave them
  const LevelSettings& settings_;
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
  const LevelSettings& settings = level_settings(options.level);
  check_name(options.stored_name);
  // A block never needs to be larger than the input.
  const std::int32_t block = options.block_bytes > 0 ? std::max(options.block_bytes, 64)
                                                     : std::clamp(static_cast<std::int32_t>(size), 64, DEFAULT_BLOCK);
  const std::int64_t memory = options.parse_memory > 0 ? options.parse_memory : DEFAULT_PARSE_MEMORY;
  const Position chunk = options.chunk_bytes > 0 ? std::max(options.chunk_bytes, 64) : DEFAULT_CHUNK;
  const int threads =
      options.threads > 0 ? options.threads : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  Packer packer(input, size, settings, block, static_cast<std::int32_t>(chunk), threads, memory);
  if (size <= RAW_ONLY_MAX) return packer.run_small(out, options.stored_name);
  return packer.run(out, options.stored_name);
}

}  // namespace vesk
