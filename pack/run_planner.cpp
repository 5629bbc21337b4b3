#include "run_planner.hpp"

#include <algorithm>
#include <utility>

namespace vesk::packing {

RunPlanner::RunPlanner(std::function<double(Position)> cost_at, Limits limits)
    : cost_at_(std::move(cost_at)), limits_(limits) {}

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
  for (std::int32_t i = best_; i >= 0; i = records_[static_cast<std::size_t>(i)].previous) {
    const Record& r = records_[static_cast<std::size_t>(i)];
    runs.push_back({r.start, r.size});
  }
  std::reverse(runs.begin(), runs.end());
  return runs;
}

}  // namespace vesk::packing
