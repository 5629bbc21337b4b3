#include "run_planner.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace vesk::packing {

RunPlanner::RunPlanner(std::function<double(Position)> cost_at, Limits limits)
    : cost_at_(std::move(cost_at)), limits_(limits) {
  std::vector<Pending> room;
  room.reserve(limits.pending);
  pending_ = decltype(pending_)(std::greater<>{}, std::move(room));
  // Offers stop once the records reach their limit, but the runs still open
  // then are settled and may each add one more.
  records_.reserve(limits.records + limits.pending);
}

// The open run that ends first is settled: its best saving is the best
// before its start plus what it saves itself.
void RunPlanner::resolve() {
  const Pending c = pending_.top();
  pending_.pop();
  const double size = static_cast<double>(c.end - c.start);
  const double value = c.base + (cost_at_(c.end) - c.cost_at_start) - (8 * size + 24);
  if (value > best_value_) {
    records_.push_back({static_cast<std::int32_t>(c.start), static_cast<std::int32_t>(c.end - c.start), c.previous});
    best_ = static_cast<std::int32_t>(records_.size()) - 1;
    best_value_ = value;
  }
}

void RunPlanner::offer(Position start, Position end) {
  while (!pending_.empty() && pending_.top().end <= start) resolve();
  if (start < next_start_ || pending_.size() >= limits_.pending || records_.size() >= limits_.records) return;
  pending_.push({end, start, best_value_, best_, cost_at_(start)});
  next_start_ = start + SPACING;
}

// An offer settles the open runs that end by its start, which the next
// offer that counts would settle the same way; it is refused while the
// open runs are as many as allowed, and they stay so until the first of
// them ends. Records never go.
Position RunPlanner::next_useful() const {
  if (records_.size() >= limits_.records) return NEVER;
  if (pending_.size() >= limits_.pending) return std::max(next_start_, pending_.top().end);
  return next_start_;
}

std::vector<PlannedRun> RunPlanner::finish() {
  while (!pending_.empty()) resolve();
  std::vector<PlannedRun> runs;
  runs.reserve(chosen_count());
  for (std::int32_t i = best_; i >= 0; i = records_[static_cast<std::size_t>(i)].previous) {
    const Record& r = records_[static_cast<std::size_t>(i)];
    runs.push_back({r.start, r.size});
  }
  std::reverse(runs.begin(), runs.end());
  return runs;
}

std::size_t RunPlanner::chosen_count() const {
  std::size_t n = 0;
  for (std::int32_t i = best_; i >= 0; i = records_[static_cast<std::size_t>(i)].previous) ++n;
  return n;
}

RunSurveyor::RunSurveyor(Position input_size, std::int64_t parse_memory)
    : long_run_(input_size),
      room_(parse_memory / CANDIDATE_MEMORY_SHARE / static_cast<std::int64_t>(sizeof(RunCandidate))) {}

void RunSurveyor::survey(const Chunk& c, const InputWindow& w, ChunkSurvey& out) {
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
      if (room_.fetch_sub(CANDIDATE_STEP) < CANDIDATE_STEP) {
        room_.fetch_add(CANDIDATE_STEP);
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
  room_.fetch_add(room);
  for (unsigned b = 0; b < 256; ++b) out.bytes[b] = seen[b];
}

namespace {

// Offers the planner the long raw runs that could start in chunk c, read
// through the window a block at a time; jumps to where offers count again.
void scan_for_runs(const Chunk& c, InputWindow& window, std::int32_t block, RunPlanner& planner) {
  const LongRunTest long_run(window.size());
  Position x = std::max(c.start, planner.next_useful());
  while (x < c.end) {
    const Position stop = std::min(c.end, x + block);
    window.ensure(x, stop + static_cast<Position>(RAW_RUN_HEAD_SIZE));
    while (x < stop) {
      const std::int64_t run = long_run(window.at(x), x);
      if (run == 0) {
        ++x;
        continue;
      }
      planner.offer(x, x + run);
      x = std::max(x + 1, planner.next_useful());
    }
  }
}

}  // namespace

std::vector<PlannedRun> plan_long_runs(const std::vector<Chunk>& chunks, std::vector<ChunkSurvey>& surveys,
                                       InputWindow& window, std::int32_t block) {
  std::vector<double> base(surveys.size() + 1, 0.0);
  for (std::size_t k = 0; k < surveys.size(); ++k) base[k + 1] = base[k] + surveys[k].costs.back();
  const Position size = window.size();
  auto cost_at = [&](Position x) {
    if (x >= size) return base.back();
    const auto k = static_cast<std::size_t>(x / (chunks[0].end - chunks[0].start));
    const Chunk& c = chunks[k];
    const auto i = static_cast<std::size_t>((x - c.start) / COST_GRID);
    const Position g0 = c.start + static_cast<Position>(i) * COST_GRID;
    const Position g1 = std::min(c.end, g0 + COST_GRID);
    const std::vector<float>& v = surveys[k].costs;
    return base[k] + v[i] +
           (static_cast<double>(v[i + 1]) - v[i]) * static_cast<double>(x - g0) / static_cast<double>(g1 - g0);
  };
  RunPlanner planner(cost_at);
  window.rewind();
  for (std::size_t k = 0; k < surveys.size(); ++k) {
    ChunkSurvey& s = surveys[k];
    if (s.candidates_dropped) {
      scan_for_runs(chunks[k], window, block, planner);
    } else {
      for (const std::vector<RunCandidate>& list : s.candidates) {
        for (const RunCandidate& r : list) {
          if (r.start >= planner.next_useful()) planner.offer(r.start, r.end);
        }
      }
    }
    s.candidates.clear();
  }
  std::vector<PlannedRun> plan = planner.finish();
  for (ChunkSurvey& s : surveys) s.costs = std::vector<float>();
  return plan;
}

std::size_t first_run_ending_after(const std::vector<PlannedRun>& plan, Position pos) {
  return static_cast<std::size_t>(
      std::partition_point(plan.begin(), plan.end(), [&](const PlannedRun& r) { return r.start + r.size <= pos; }) -
      plan.begin());
}

}  // namespace vesk::packing
