// The match finder after a reset offers exactly the matches a new one offers,
// whatever it saw before: a reset leaves the old entries in place, out of
// reach, while positions fit, and clears the tables when they do not.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "input_window.hpp"
#include "match_finder.hpp"
#include "memory_io.hpp"

namespace vesk::packing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Noise with short stretches copied from up to 8191 bytes back, and runs of
// one byte: short chains, whose ends a walk reaches (where a stale entry
// would be taken), and long ones, cut by the step limit.
Bytes chains_data(std::size_t n) {
  std::mt19937 rng(7);
  Bytes data(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i / 5000 % 4 == 3) {
      data[i] = 'z';
    } else if (i % 1000 < 40 && i >= 8192) {
      data[i] = data[i - 1 - (i / 1000 * 997) % 8191];
    } else {
      data[i] = static_cast<std::uint8_t>(rng());
    }
  }
  return data;
}

struct Seen {
  std::vector<Match> collected;  // each position's matches, then {-1, -1}
  std::vector<Match> best;
};

// Primes f with the 8192 positions before start (the zeros before the input
// too) and walks every position of [start, end) as the parsers do.
Seen walk(MatchFinder& f, const InputWindow& w, Position start, Position end) {
  for (Position p = std::max<Position>(start - 8192, -64); p < start; ++p) f.insert(w, p);
  Seen seen;
  Match found[66];
  for (Position p = start; p < end; ++p) {
    const auto avail = static_cast<std::int32_t>(std::min<Position>(MAX_MATCH_LENGTH, end - p));
    if (p % 2 == 0) {
      const int k = f.collect(w, p, avail, 24, 258, found);
      seen.collected.insert(seen.collected.end(), found, found + k);
      seen.collected.push_back({-1, -1});
    } else {
      seen.best.push_back(f.best(w, p, avail, 24, 258, p % 8 == 1,
                                 [](std::int32_t len, std::int32_t distance) { return 100000 * len - distance; }));
    }
  }
  return seen;
}

bool same(const std::vector<Match>& a, const std::vector<Match>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const Match& x, const Match& y) { return x.length == y.length && x.distance == y.distance; });
}

TEST(MatchFinder, ResetForgetsEverything) {
  const Bytes data = chains_data(60000);
  MemoryReader input(data);
  const auto size = static_cast<Position>(data.size());
  InputWindow w(input, size, static_cast<std::int32_t>(size));
  w.ensure(-InputWindow::HISTORY, size);
  constexpr Position START = 30000;
  constexpr Position END = 40000;
  struct Before {
    const char* what;
    Position from;
    Position to;
  };
  const Before befores[] = {
      {"the same positions (a pass before)", START, END},
      {"later positions", END, size},
      {"earlier positions, up to the start", 0, START},
      {"the start of the input", 0, 9000},
  };
  // A limit near 2^31 leaves no room to move positions: the tables are cleared.
  for (const Position limit : {size, Position{1} << 30}) {
    for (const unsigned bits : {8u, 16u}) {
      MatchFinder fresh(bits, limit);
      const Seen expected = walk(fresh, w, START, END);
      for (const Before& b : befores) {
        SCOPED_TRACE(std::string("after ") + b.what + ", " + std::to_string(bits) + " hash bits, limit " +
                     std::to_string(limit));
        MatchFinder f(bits, limit);
        // Several rounds: stale entries of every earlier round stay out of reach.
        for (int round = 0; round < 3; ++round) {
          walk(f, w, b.from, b.to);
          f.reset();
          const Seen got = walk(f, w, START, END);
          EXPECT_TRUE(same(got.collected, expected.collected));
          EXPECT_TRUE(same(got.best, expected.best));
          f.reset();
        }
      }
    }
  }
}

}  // namespace
}  // namespace vesk::packing
