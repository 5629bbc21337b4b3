// The passes over one chunk: the first parse, with costs learnt on the way,
// and the final ones, with the exact costs of codes made from the pass
// before, around the planned long raw runs; the parse kept while memory
// lasts, and made again for writing where it was not.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "chunk_runner.hpp"
#include "input_window.hpp"
#include "levels.hpp"
#include "parse.hpp"
#include "run_planner.hpp"
#include "token_store.hpp"

namespace vesk::packing {

// What the parse of one chunk leaves. Each on cache lines of its own: the
// threads grow their chunks' token stores side by side.
struct alignas(64) ChunkParse {
  TokenStore tokens;     // cover the chunk exactly; the planned runs are put in when they are read back
  bool dropped = false;  // tokens not kept: the chunk is parsed again for writing
};

// Runs on the worker threads, several chunks at once. Each call names the
// slot of the chunk's window, which no other call holds meanwhile (below
// ChunkRunner::max_slots(threads)).
class ChunkPasses {
 public:
  // parse_memory: the memory for keeping the parses, 4 bytes a token.
  ChunkPasses(const LevelSettings& settings, std::int32_t block, std::int64_t parse_memory, int threads);

  // Parses chunk c with costs learnt from its start on, block by block, and
  // samples its bits for the planner (into samples, COST_GRID bytes apart,
  // then its end). Its counts go to stats; its tokens to out when this
  // parse is the one written (the level has no final parse).
  void first_pass(const Chunk& c, const InputWindow& w, std::size_t slot, ChunkParse& out, std::vector<float>& samples,
                  Stats& stats);

  // Set on the calling thread between the passes: the planned long raw
  // runs, then the costs of each final pass.
  void set_plan(std::vector<PlannedRun> plan) { plan_ = std::move(plan); }
  const std::vector<PlannedRun>& plan() const { return plan_; }
  void set_final_costs(CostModel costs) { final_costs_ = std::move(costs); }

  // Parses chunk c with the final costs around the planned runs, into out;
  // its counts go to stats.
  void final_pass(const Chunk& c, const InputWindow& w, std::size_t slot, ChunkParse& out, Stats& stats);

  // Keeps a chunk's finished parse while the memory given lasts. Which
  // chunks are kept depends on the threads' timing, the file does not.
  void keep_or_drop(ChunkParse& p);

  // Calls f with the parse that the last pass made of chunk c: p, or, when
  // p was dropped, that parse made again.
  template <class F>
  void with_tokens(const ChunkParse& p, const Chunk& c, const InputWindow& w, std::size_t slot, F&& f) {
    if (!p.dropped) return f(p);
    ChunkParse again;
    remake(c, w, slot, again);
    f(again);
  }

 private:
  // What a slot keeps from chunk to chunk: made afresh for every chunk, on
  // all the threads at once, it cost more in page faults than the encoding
  // of a chunk. One parser, made again when a pass with other settings
  // begins: the optimal parse's is several megabytes.
  struct Scratch {
    std::unique_ptr<Parser> parser_for;
    const ParseParams* made_for = nullptr;
    std::vector<Token> tokens;

    // A parser with these settings for w (always the same window in a
    // slot), its history cleared.
    Parser& parser(const InputWindow& w, const ParseParams& params);
  };

  Scratch& scratch_for(std::size_t slot);
  void remake(const Chunk& c, const InputWindow& w, std::size_t slot, ChunkParse& out);

  const LevelSettings& settings_;
  std::int32_t block_;
  std::int64_t store_words_;
  std::atomic<std::int64_t> kept_words_{0};
  std::vector<PlannedRun> plan_;
  CostModel final_costs_;                            // of the last pass, for parsing dropped chunks again
  std::vector<std::unique_ptr<Scratch>> scratches_;  // by window slot
};

}  // namespace vesk::packing
