/*
 * Parses a chunk into tokens, counts them and adds up their bit costs. The first pass estimates
 * new costs from its own counts after each block; the final pass keeps fixed costs and parses
 * around the planned runs. Both borrow their slot's parser and token buffer, and prime the parser
 * with the bytes before the chunk. A parse that does not fit the shared word budget is dropped and
 * made again by repeating the same pass, so plan and final costs must stay unchanged until then.
 */
#include "passes.hpp"

#include <algorithm>
#include <utility>

#include "packed_format.hpp"

namespace vesk::packing {

namespace {

std::uint32_t token_cost(const CostModel& c, const Token& t, const std::uint8_t* data, std::uint32_t phase) {
  switch (t.kind) {
    case Token::literal: return c.literal[*data];
    case Token::raw: return c.raw(t.length, phase);
    case Token::match: break;
  }
  return c.match(t.length, t.distance);
}

// The match finder learns the bytes before the chunk; before the input
// they are zeros, which can be matched too.
void prime(Parser& parser, Position start) {
  if (start == 0) {
    parser.skip(-64, 0);
  } else {
    parser.skip(start - static_cast<Position>(MAX_DISTANCE) - 1, start);
  }
}

}  // namespace

ChunkPasses::ChunkPasses(const LevelSettings& settings, std::int32_t block, std::int64_t parse_memory, int threads)
    : settings_(settings), block_(block), store_words_(parse_memory / 4), scratches_(ChunkRunner::max_slots(threads)) {}

Parser& ChunkPasses::Scratch::parser(const InputWindow& w, const ParseParams& params) {
  // Settings are told apart by address, not by value.
  if (made_for == &params) {
    parser_for->reset();
  } else if (parser_for && parser_for->retune(params)) {
    made_for = &params;
  } else {
    // Frees the old tables before the new ones are allocated, so a slot never holds both.
    parser_for.reset();
    parser_for = std::make_unique<Parser>(w, params);
    made_for = &params;
  }
  return *parser_for;
}

ChunkPasses::Scratch& ChunkPasses::scratch_for(std::size_t slot) {
  if (!scratches_[slot]) scratches_[slot] = std::make_unique<Scratch>();
  return *scratches_[slot];
}

void ChunkPasses::keep_or_drop(ChunkParse& p) {
  const auto words = static_cast<std::int64_t>(p.tokens.words());
  // Reserves first and checks afterwards, so two threads cannot both claim the last words. With
  // 100 words allowed and 80 kept, a parse of 30 reaches 110, gives its 30 back and is dropped; a
  // later one of 20 still fits.
  if (kept_words_.fetch_add(words) + words <= store_words_) return;
  kept_words_.fetch_sub(words);
  p.tokens = TokenStore{};
  p.dropped = true;
}

void ChunkPasses::remake(const Chunk& c, const InputWindow& w, std::size_t slot, ChunkParse& out) {
  // Thrown away: the chunk's counts were already taken when it was first parsed.
  Stats counted_before;
  if (settings_.final_parses == 0) {
    std::vector<float> samples_not_needed;
    first_pass(c, w, slot, out, samples_not_needed, counted_before);
  } else {
    final_pass(c, w, slot, out, counted_before);
  }
}

// stats must come in empty: the costs are learnt from it, and remake, which starts from empty
// counts, has to arrive at the same tokens.
void ChunkPasses::first_pass(const Chunk& c, const InputWindow& w, std::size_t slot, ChunkParse& out,
                             std::vector<float>& samples, Stats& stats) {
  Scratch& scratch = scratch_for(slot);
  Parser& parser = scratch.parser(w, settings_.first);
  const bool keep = settings_.final_parses == 0;
  CostModel costs = CostModel::initial();
  // The parser keeps this address, so assigning new costs below is enough to change its prices.
  parser.set_costs(&costs);
  prime(parser, c.start);
  samples.assign(static_cast<std::size_t>((c.end - c.start + COST_GRID - 1) / COST_GRID) + 1, 0.0f);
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
      // A literal on a grid point takes the longer path, which records the sample.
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
        // Flushes the waiting literals first, to keep the tokens in order.
        out.tokens.literals(literals);
        out.tokens.add(t);
      }
      literals = 0;
      const std::uint32_t cost = token_cost(costs, t, data, static_cast<std::uint32_t>(bits) & 7);
      // A token may span several grid points; its cost is spread evenly over its bytes. With 1000
      // bits before a token of 100 bytes costing 40, a point 25 bytes in gets 1010.
      for (Position g = next_grid; g < pos + t.length; g += COST_GRID) {
        samples[grid++] = static_cast<float>(static_cast<double>(bits) +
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
  samples.back() = static_cast<float>(bits);
}

void ChunkPasses::final_pass(const Chunk& c, const InputWindow& w, std::size_t slot, ChunkParse& out, Stats& stats) {
  Scratch& scratch = scratch_for(slot);
  const CostModel& costs = final_costs_;
  Parser& parser = scratch.parser(w, settings_.final);
  parser.set_costs(&costs);
  prime(parser, c.start);
  out.tokens = TokenStore{};
  // This run may have begun in an earlier chunk.
  std::size_t k = first_run_ending_after(plan_, c.start);
  std::uint64_t bits = 0;
  std::vector<Token>& tokens = scratch.tokens;
  Position pos = c.start;
  while (pos < c.end) {
    if (k < plan_.size() && plan_[k].start <= pos) {
      // A run from 100 to 900 over chunks split at 500 is stored as two parts of 400, and counted
      // once.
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
    // No token may reach into the next planned run, so pos lands exactly on its start.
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

}  // namespace vesk::packing
