// Parsers: turn a stretch of the input into tokens, given bit costs.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "input_window.hpp"
#include "match_finder.hpp"
#include "packed_format.hpp"
#include "prefix_code.hpp"

namespace vesk::packing {

// A raw run the parsers consider holds at most this many bytes; longer ones
// are planned over the whole file (run_planner.hpp).
inline constexpr std::int32_t SHORT_RAW_MAX = 8192;

// Where a block parsed from pos ends: a block's length on, but never past
// hard (the end of the input or the next planned raw run).
inline Position block_stop(Position pos, Position hard, std::int32_t block) { return std::min(hard, pos + block); }

struct Token {
  enum Kind : std::uint8_t { literal, match, raw };
  Kind kind;
  std::int32_t length;    // bytes produced
  std::int32_t distance;  // matches: 1..MAX_DISTANCE or FAR_DISTANCE
};

// Bytes a raw run starting at p would produce.
using vesk::raw_run_size;
inline std::int64_t raw_run_size(const InputWindow& w, Position p) { return raw_run_size(w.at(p)); }

// Bits per token part; the flag bit is folded into the literal and length
// costs, the five low distance bits into the distance cost.
struct CostModel {
  static constexpr std::uint32_t UNUSABLE = 1u << 22;

  std::array<std::uint32_t, 256> literal{};
  std::array<std::uint32_t, 256> length_code{};
  std::array<std::uint32_t, 256> distance_high{};
  std::vector<std::uint32_t> match_length;  // by length 0..8191
  std::vector<std::int32_t> usable_length;  // longest usable length <= L, or 0

  // The exact costs of these codes; symbols without a code are unusable.
  static CostModel from_codes(const PrefixCode& literals, const PrefixCode& lengths, const PrefixCode& distances);
  // Costs of codes for these counts, every symbol made usable.
  static CostModel estimate(const Counts& literals, const Counts& lengths, const Counts& distances);
  // A guess for data not yet seen.
  static CostModel initial();

  std::uint32_t distance(std::int32_t d) const {
    return distance_high[vesk::distance_high(static_cast<std::uint32_t>(d))];
  }
  std::uint32_t match(std::int32_t length, std::int32_t d) const { return match_length[length] + distance(d); }
  // A raw run of n bytes starting when the stream is at bit `phase` of a byte.
  std::uint32_t raw(std::int64_t n, std::uint32_t phase) const {
    const std::uint32_t code = length_code[LENGTH_CODE_RAW];
    return code + ((8 - ((phase + code) & 7)) & 7) + static_cast<std::uint32_t>(8 * n);
  }

 private:
  void finish();
};

// How a parse chooses its tokens.
enum class ParseStrategy : std::uint8_t {
  greedy,   // the best match at each position, taken
  lazy,     // a match taken unless the next position starts a better one
  optimal,  // the cheapest path over the matches found, by exact bit costs
};

struct ParseParams {
  ParseStrategy strategy = ParseStrategy::lazy;
  int steps = 32;
  std::int32_t nice = 128;
  std::int32_t lazy_below = 64;  // lazy: try the next position only for shorter matches
};

class Parser {
 public:
  Parser(const InputWindow& window, const ParseParams& params);

  void reset();
  // Takes other settings with its history cleared, keeping its tables when
  // they suit the new settings; false (nothing changed) when they do not.
  bool retune(const ParseParams& params);
  void set_costs(const CostModel* costs) { costs_ = costs; }
  // Makes positions [from, to) known to the match finder without parsing.
  void skip(Position from, Position to);

  // Parses from start; tokens cover at least [start, soft_stop) and never
  // pass hard_stop. phase is the bit position within a byte at start.
  // Returns the position after the last token.
  Position parse(Position start, Position soft_stop, Position hard_stop, std::uint32_t phase,
                 std::vector<Token>& tokens);

 private:
  Position parse_lazy(Position start, Position soft_stop, Position hard_stop, std::vector<Token>& tokens);
  Position parse_optimal(Position start, Position stop, std::uint32_t phase, std::vector<Token>& tokens);
  bool raw_pays(Position p, Position hard_stop, Position base, std::int64_t& n) const;

  struct Node {
    std::uint32_t price;
    std::int32_t length;
    std::int32_t distance;  // 0: literal, -1: raw run
  };

  const InputWindow& w_;
  ParseParams params_;
  MatchFinder finder_;
  const CostModel* costs_ = nullptr;
  std::vector<std::uint32_t> literal_sum_;
  std::vector<Node> nodes_;
};

}  // namespace vesk::packing
