// Plans the raw runs longer than a block over the whole file, fed in a
// stream: where such runs could start, in order, and what the first pass's
// parse costs up to any position. The first pass surveys its chunks for
// the plan on the threads; the plan is made on one.
#pragma once

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <vector>

#include "chunk_runner.hpp"
#include "input_window.hpp"
#include "parse.hpp"

namespace vesk::packing {

struct PlannedRun {
  Position start;
  std::int64_t size;
  bool operator==(const PlannedRun&) const = default;
};

// Where a run longer than SHORT_RAW_MAX starts at x, its head's count fitting
// what remains of the input: the run's size, or 0.
class LongRunTest {
 public:
  explicit LongRunTest(Position input_size) : size_(input_size), top_byte_limit_(input_size >> 24) {}
  std::int64_t operator()(const std::uint8_t* head, Position x) const {
    if (head[RAW_RUN_HEAD_SIZE - 1] > top_byte_limit_) return 0;
    const std::int64_t run = raw_run_size(head);
    return run > SHORT_RAW_MAX && x + run <= size_ ? run : 0;
  }

 private:
  Position size_;
  Position top_byte_limit_;  // the count's top byte alone rules out most positions
};

// Chooses the long raw runs that cost less than the first pass's parse of
// the same bytes: weighted interval scheduling over the runs offered, in
// order of start. Runs this long lose little by starting a few bytes late,
// so a run is taken into account only SPACING bytes or more after the last
// one; and at most `pending` runs are open at once and at most `records`
// improvements kept, so the work and memory stay bounded whatever the input
// (memory_bound). 1 GiB of random bytes makes about 85,000 records.
class RunPlanner {
 public:
  static constexpr Position SPACING = 16;
  static constexpr Position NEVER = std::numeric_limits<Position>::max();

  struct Limits {
    std::size_t pending = std::size_t{1} << 16;
    std::size_t records = std::size_t{1} << 20;
  };

  // cost_at(x): the first pass's bits before x, for 0 <= x <= the input size.
  explicit RunPlanner(std::function<double(Position)> cost_at, Limits limits);
  explicit RunPlanner(std::function<double(Position)> cost_at) : RunPlanner(std::move(cost_at), Limits{}) {}

  // The most memory a planner under these limits holds, whatever the input:
  // the open runs and the records, room for all of them taken when it is
  // made (so no list is copied while it grows, and pages never touched cost
  // nothing), and the chosen runs, which are apart and each longer than
  // SHORT_RAW_MAX. 19.25 MiB with the default limits.
  static constexpr std::int64_t memory_bound(Limits limits);

  // A run over [start, end) could be used; offers come in increasing start.
  void offer(Position start, Position end);

  // Offers that start before this change nothing, whatever they are: the
  // scan for runs may jump to it (NEVER: no further offer counts).
  Position next_useful() const;

  // The chosen runs, in order and apart.
  std::vector<PlannedRun> finish();

 private:
  struct Pending {
    Position end;
    Position start;
    double base;  // the best saving before start
    std::int32_t previous;
    double cost_at_start;
    bool operator>(const Pending& o) const { return end > o.end; }
  };
  // Positions and sizes fit 32 bits: inputs are shorter than 2^31.
  struct Record {
    std::int32_t start;
    std::int32_t size;
    std::int32_t previous;
  };

  void resolve();
  std::size_t chosen_count() const;

  std::function<double(Position)> cost_at_;
  Limits limits_;
  std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending_;
  std::vector<Record> records_;
  double best_value_ = 0;
  std::int32_t best_ = -1;
  Position next_start_ = 0;
};

constexpr std::int64_t RunPlanner::memory_bound(Limits limits) {
  // The records: up to their limit, and one more for each run open when
  // offers stopped.
  const auto most_records = static_cast<std::int64_t>(limits.records + limits.pending);
  const auto most_chosen = std::min<std::int64_t>(most_records, MAX_UNPACKED_SIZE / (SHORT_RAW_MAX + 1));
  return static_cast<std::int64_t>(limits.pending * sizeof(Pending)) +
         most_records * static_cast<std::int64_t>(sizeof(Record)) +
         most_chosen * static_cast<std::int64_t>(sizeof(PlannedRun));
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
inline constexpr Position COST_GRID = 1024;

// What the first pass notes of a chunk besides its parse. Each on cache
// lines of its own: the threads fill their chunks' surveys side by side.
struct alignas(64) ChunkSurvey {
  std::bitset<256> bytes;    // the byte values in the chunk
  std::vector<float> costs;  // bits from the chunk's start to each grid point, then to its end
  // In order, in blocks of RunSurveyor::CANDIDATE_STEP: the list grows
  // without moving what it holds, so it holds what was taken for it.
  std::vector<std::vector<RunCandidate>> candidates;
  bool candidates_dropped = false;  // not kept: the planner reads the chunk again
};

// Notes the byte values of chunks and lists where long raw runs could start
// in them, on several threads at once, as far as the memory for the lists
// lasts; past that a chunk's list is dropped and the planner reads the chunk
// again. Which lists are kept depends on the threads' timing, the plan does
// not.
class RunSurveyor {
 public:
  // The lists get a sixteenth of the parse memory (16 MiB of 256 MiB: 2^21
  // candidates of 8 bytes), taken CANDIDATE_STEP candidates at a time. Text
  // and random data hold a candidate every few bytes, so unbounded lists
  // took twice the input's size and more; the planner jumps over what it
  // would refuse in the chunks it reads again.
  static constexpr std::int64_t CANDIDATE_MEMORY_SHARE = 16;
  static constexpr std::int64_t CANDIDATE_STEP = 1024;

  RunSurveyor(Position input_size, std::int64_t parse_memory);

  // Fills out's bytes and candidates for chunk c, which w holds.
  void survey(const Chunk& c, const InputWindow& w, ChunkSurvey& out);

 private:
  LongRunTest long_run_;
  std::atomic<std::int64_t> room_;  // candidates the lists may still hold
};

// Plans the long raw runs over the whole file, chunk by chunk in order, from
// the surveys' lists or, where a list was dropped, from the input read again
// through window, a block at a time; either way the planner skips what it
// does not need. Frees the surveys' costs and lists.
std::vector<PlannedRun> plan_long_runs(const std::vector<Chunk>& chunks, std::vector<ChunkSurvey>& surveys,
                                       InputWindow& window, std::int32_t block);

// The first planned run that ends after pos (runs are in order and apart).
std::size_t first_run_ending_after(const std::vector<PlannedRun>& plan, Position pos);

}  // namespace vesk::packing
