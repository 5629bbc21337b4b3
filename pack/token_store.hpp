// A parse's tokens, counted by symbol and kept compactly until the codes
// that write them are known.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "packed_format.hpp"
#include "parse.hpp"
#include "prefix_code.hpp"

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

}  // namespace vesk::packing
