// Plans the raw runs longer than a block over the whole file, fed in a
// stream: where such runs could start, in order, and what the first pass's
// parse costs up to any position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <vector>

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
// improvements kept, so the work and memory stay bounded whatever the input:
// 40 bytes an open run and 12 a record, 15 MiB with the default limits (and
// the record list's copy while it grows), then 16 bytes a chosen run. 1 GiB
// of random bytes makes about 85,000 records.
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

  std::function<double(Position)> cost_at_;
  Limits limits_;
  std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending_;
  std::vector<Record> records_;
  double best_value_ = 0;
  std::int32_t best_ = -1;
  Position next_start_ = 0;
};

}  // namespace vesk::packing
