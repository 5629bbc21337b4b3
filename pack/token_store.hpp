// A parse's tokens, counted by symbol and kept compactly until the codes
// that write them are known, then read back with the planned long raw runs
// put in.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "chunk_runner.hpp"
#include "packed_format.hpp"
#include "parse.hpp"
#include "prefix_code.hpp"
#include "run_planner.hpp"

namespace vesk::packing {

// The symbols a parse uses, for making its codes.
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
  // A token read back from a TokenStore, where literals come as runs.
  void add_stored(const Token& t, const std::uint8_t* data) {
    if (t.kind != Token::literal) {
      add(t, data);
      return;
    }
    for (std::int32_t i = 0; i < t.length; ++i) ++literals[data[i]];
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

// Chunk c's stored tokens with the planned long raw runs put in, to f(pos,
// token): tokens under a run are dropped, those across its edges cut (a
// piece of a match is a match at the same distance; a piece of a short run
// becomes literals). A run is given with the chunk it starts in.
template <class F>
void for_each_planned(const TokenStore& tokens, const Chunk& c, const std::vector<PlannedRun>& plan, F&& f) {
  std::size_t k = first_run_ending_after(plan, c.start);
  bool run_done = k < plan.size() && plan[k].start < c.start;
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
  tokens.for_each([&](const Token& t) {
    const Position start = pos;
    const Position end = pos + t.length;
    pos = end;
    Position s = start;
    while (s < end) {
      if (k < plan.size()) {
        const Position q = plan[k].start;
        const Position e = q + plan[k].size;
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

}  // namespace vesk::packing
