// The planner of raw runs longer than a block: the runs it chooses, and that
// the offers it calls useless change nothing when they are skipped, as the
// packer skips them (the plain algorithm, every offer made, is the oracle).
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "run_planner.hpp"

namespace vesk::packing {
namespace {

// The first pass's bits before each position, from bits per byte by stretch.
class Costs {
 public:
  struct Stretch {
    Position end;
    double bits_per_byte;
  };
  explicit Costs(const std::vector<Stretch>& stretches) : before_{0} {
    Position x = 0;
    for (const Stretch& s : stretches) {
      for (; x < s.end; ++x) before_.push_back(before_.back() + s.bits_per_byte);
    }
  }
  Position size() const { return static_cast<Position>(before_.size()) - 1; }
  double at(Position x) const { return before_[static_cast<std::size_t>(x)]; }

 private:
  std::vector<double> before_;
};

struct Offer {
  Position start;
  Position end;
};

std::string shown(const std::vector<PlannedRun>& runs) {
  std::ostringstream s;
  for (const PlannedRun& r : runs) s << "[" << r.start << ", +" << r.size << ") ";
  return s.str();
}

struct Plan {
  std::vector<PlannedRun> runs;
  std::size_t offered = 0;
};

// Every offer made, or only those the planner does not call useless.
Plan plan(const Costs& costs, const std::vector<Offer>& offers, RunPlanner::Limits limits, bool skip) {
  RunPlanner planner([&](Position x) { return costs.at(x); }, limits);
  Plan p;
  for (const Offer& o : offers) {
    if (skip && o.start < planner.next_useful()) continue;
    planner.offer(o.start, o.end);
    ++p.offered;
  }
  p.runs = planner.finish();
  return p;
}

// A raw run costs 8 bits a byte and 24 more; the first pass pays 9 a byte for
// [10000, 60000) and 3 elsewhere.
TEST(RunPlanner, TakesTheRunsThatSaveTheMost) {
  const Costs costs({{10000, 3}, {60000, 9}, {100000, 3}});
  struct Case {
    const char* what;
    std::vector<Offer> offers;
    std::vector<PlannedRun> chosen;
  };
  const Case cases[] = {
      {"over the costly bytes", {{10000, 50000}}, {{10000, 40000}}},
      {"over cheap bytes", {{70000, 90000}}, {}},
      {"half over cheap bytes", {{50000, 70000}}, {}},
      {"of two overlapping, the one saving more", {{10000, 30000}, {20000, 60000}}, {{20000, 40000}}},
      {"two that meet, rather than one over both halves",
       {{10000, 40000}, {20000, 60000}, {40000, 60000}},
       {{10000, 30000}, {40000, 20000}}},
  };
  for (const Case& c : cases) {
    const std::vector<PlannedRun> runs = plan(costs, c.offers, {}, false).runs;
    EXPECT_EQ(runs, c.chosen) << c.what << ": " << shown(runs);
  }
}

// Offers as the packer finds them: increasing starts, some positions apart
// (or every one), each run's end within the input.
std::vector<Offer> random_offers(Position size, Position max_gap, Position shortest, Position longest,
                                 std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Offer> offers;
  for (Position x = 0; x < size; x += 1 + static_cast<Position>(rng() % static_cast<std::uint32_t>(max_gap))) {
    const Position end = x + shortest + static_cast<Position>(rng() % static_cast<std::uint32_t>(longest - shortest));
    if (end <= size) offers.push_back({x, end});
  }
  return offers;
}

// Stretches that compress (3 bits a byte) and that do not (9), at random.
Costs random_costs(Position size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Costs::Stretch> stretches;
  for (Position x = 0; x < size;) {
    x = std::min(size, x + 1000 + static_cast<Position>(rng() % 200000));
    stretches.push_back({x, rng() % 3 == 0 ? 3.0 : 9.0});
  }
  return Costs(stretches);
}

TEST(RunPlanner, SkippingTheUselessOffersChangesNoPlan) {
  struct Case {
    const char* what;
    RunPlanner::Limits limits;
    Position max_gap;  // between offers
    Position shortest;
    Position longest;
    bool skips_most;  // whether most offers are skipped
  };
  const Case cases[] = {
      {"few offers, the limits far", {}, 400, 9000, 60000, false},
      {"an offer at every byte, short runs: the spacing", {}, 1, 8200, 20000, true},
      {"long runs: the open runs at their limit", {.pending = 50, .records = 1 << 20}, 8, 50000, 900000, true},
      {"improvements at their limit", {.pending = 1 << 16, .records = 40}, 30, 9000, 40000, true},
      {"both limits", {.pending = 20, .records = 300}, 2, 9000, 300000, true},
  };
  constexpr Position SIZE = 3000000;
  for (const Case& c : cases) {
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(std::string(c.what) + ", seed " + std::to_string(seed));
      const Costs costs = random_costs(SIZE, seed);
      const std::vector<Offer> offers = random_offers(SIZE, c.max_gap, c.shortest, c.longest, seed);
      const Plan every = plan(costs, offers, c.limits, false);
      const Plan skipping = plan(costs, offers, c.limits, true);
      ASSERT_FALSE(every.runs.empty());
      EXPECT_EQ(skipping.runs, every.runs) << shown(skipping.runs) << "\nagainst\n" << shown(every.runs);
      if (c.skips_most) {
        EXPECT_LT(skipping.offered * 2, offers.size());
      }
    }
  }
}

}  // namespace
}  // namespace vesk::packing
