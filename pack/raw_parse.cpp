#include "raw_parse.hpp"

#include <algorithm>
#include <limits>

#include "packed_format.hpp"

namespace vesk::packing {

namespace {

constexpr std::uint32_t NEVER = std::numeric_limits<std::uint32_t>::max() / 2;
// What a literal whose value has no code yet is guessed to cost: its code
// and its leaf in the tree.
constexpr std::uint32_t NEW_LITERAL = 1 + 8 + 10;
// Bits of the fixed header and of the single-leaf length and distance trees.
constexpr std::int64_t FIXED_BITS = 8 * static_cast<std::int64_t>(HEADER_SIZE) + 9 + 9;

// A raw run's flag (its length code has no bits) and the skip to the byte
// boundary, from bit `phase` of a byte.
constexpr std::uint32_t run_overhead(unsigned phase) { return 1 + ((8 - ((phase + 1) & 7)) & 7); }

struct Result {
  std::vector<Token> tokens;
  std::uint64_t bits = 0;  // of the tokens, padding of the last byte included
  bool found = false;
};

// The cheapest parse under these literal costs, over every bit phase at
// which a token can start. State (p, phase): a literal moves to p + 1, a raw
// run to its end at phase 0.
Result cheapest(const std::uint8_t* data, std::int32_t n, const std::array<std::uint32_t, 256>& literal,
                unsigned start_phase) {
  const auto size = static_cast<std::size_t>(n) + 1;
  std::vector<std::uint32_t> by_run(size, NEVER);  // cost of reaching (p, 0) with a raw run
  std::vector<std::int32_t> run_start(size, 0);
  std::vector<std::uint8_t> run_phase(size, 0);
  std::vector<std::uint8_t> by_literal(size, 0);  // bit f: (p, f) was reached with a literal
  std::array<std::uint32_t, 8> cur{};
  cur.fill(NEVER);
  cur[start_phase] = 0;
  for (std::int32_t p = 0;; ++p) {
    const auto at = static_cast<std::size_t>(p);
    if (by_run[at] < cur[0]) {
      cur[0] = by_run[at];
      by_literal[at] &= 0xFE;
    }
    if (p == n) break;
    std::array<std::uint32_t, 8> next{};
    std::uint8_t reached = 0;
    const std::uint32_t lit = literal[data[p]];
    const std::int64_t run = p + static_cast<std::int32_t>(RAW_RUN_HEAD_SIZE) <= n ? raw_run_size(data + p) : 0;
    const bool run_fits = run != 0 && p + run <= n;
    // A literal moves every phase on by the same amount, so no two land on
    // the same phase; unreached phases (and sums that pass NEVER) stay NEVER.
    for (unsigned f = 0; f < 8; ++f) next[(f + lit) & 7] = std::min(cur[f] + lit, NEVER);
    for (unsigned g = 0; g < 8; ++g) reached = static_cast<std::uint8_t>(reached | (next[g] < NEVER ? 1u << g : 0u));
    if (run_fits) {
      // Only the cheapest start of the run counts, the lowest phase on a tie.
      unsigned from = 8;
      std::uint32_t cheapest_start = NEVER;
      for (unsigned f = 0; f < 8; ++f) {
        if (cur[f] >= NEVER) continue;
        const std::uint32_t c = cur[f] + run_overhead(f);
        if (c < cheapest_start) {
          cheapest_start = c;
          from = f;
        }
      }
      const auto end = static_cast<std::size_t>(p + run);
      if (from < 8 && cheapest_start + static_cast<std::uint32_t>(8 * run) < by_run[end]) {
        by_run[end] = cheapest_start + static_cast<std::uint32_t>(8 * run);
        run_start[end] = p;
        run_phase[end] = static_cast<std::uint8_t>(from);
      }
    }
    // Only the phases reached by a literal keep their mark.
    by_literal[at + 1] = reached;
    cur = next;
  }
  Result r;
  unsigned best = 8;
  std::uint64_t best_bits = 0;
  for (unsigned f = 0; f < 8; ++f) {
    if (cur[f] >= NEVER) continue;
    const std::uint64_t bits = cur[f] + ((8 - ((start_phase + cur[f]) & 7)) & 7);
    if (best == 8 || bits < best_bits) {
      best = f;
      best_bits = bits;
    }
  }
  if (best == 8) return r;
  r.found = true;
  r.bits = best_bits;
  unsigned f = best;
  for (std::int32_t p = n; p > 0;) {
    const auto at = static_cast<std::size_t>(p);
    if ((by_literal[at] >> f & 1u) != 0) {
      f = (f - literal[data[p - 1]]) & 7;
      --p;
      r.tokens.push_back({Token::literal, 1, 0});
    } else {
      r.tokens.push_back({Token::raw, p - run_start[at], 0});
      f = run_phase[at];
      p = run_start[at];
    }
  }
  std::reverse(r.tokens.begin(), r.tokens.end());
  return r;
}

Counts literal_counts(const std::uint8_t* data, const std::vector<Token>& tokens) {
  Counts counts{};
  std::int64_t p = 0;
  for (const Token& t : tokens) {
    if (t.kind == Token::literal) ++counts[data[p]];
    p += t.length;
  }
  return counts;
}

}  // namespace

std::optional<RawOnlyParse> parse_raw_only(const std::uint8_t* data, std::int32_t n, bool thorough) {
  std::optional<RawOnlyParse> best;
  // The exact size with this literal code; keeps the best.
  auto exact = [&](const PrefixCode& code) {
    std::array<std::uint32_t, 256> cost{};
    for (unsigned b = 0; b < 256; ++b) cost[b] = code.has(b) ? 1 + code.length(b) : NEVER;
    const auto tree = static_cast<std::int64_t>(code.tree_bits());
    Result r = cheapest(data, n, cost, static_cast<unsigned>((FIXED_BITS + tree) & 7));
    if (!r.found) return;
    const std::int64_t bytes = (FIXED_BITS + tree + static_cast<std::int64_t>(r.bits) + 7) / 8;
    if (!best || bytes < best->packed_size) best = RawOnlyParse{code, std::move(r.tokens), bytes};
  };
  // Codes and parses improve each other: a parse under guessed costs (values
  // without a code priced with their leaf), the code of its literals, the
  // exact parse under that code.
  const int rounds = thorough ? 3 : 1;
  auto refine = [&](PrefixCode code) {
    for (int round = 0; round < rounds; ++round) {
      std::array<std::uint32_t, 256> cost{};
      for (unsigned b = 0; b < 256; ++b) cost[b] = code.has(b) ? 1 + code.length(b) : NEW_LITERAL;
      const auto tree = static_cast<std::int64_t>(code.tree_bits());
      const Result guess = cheapest(data, n, cost, static_cast<unsigned>((FIXED_BITS + tree) & 7));
      code = PrefixCode::build(literal_counts(data, guess.tokens));
      exact(code);
    }
  };
  Counts all{};
  for (std::int32_t i = 0; i < n; ++i) ++all[data[i]];
  refine(PrefixCode::build(all));
  refine(PrefixCode::build(Counts{}));
  if (!thorough) return best;
  // Literals of at most 7 bits fill a gap between runs at no cost: the
  // run's flag and skip then fit in the gap's byte. So a code that gives a
  // few values short codes and the rest longer ones can beat an even one.
  std::array<unsigned, 256> by_count{};
  for (unsigned b = 0; b < 256; ++b) by_count[b] = b;
  std::stable_sort(by_count.begin(), by_count.end(), [&](unsigned x, unsigned y) { return all[x] > all[y]; });
  for (unsigned k : {32u, 64u}) {
    Counts skewed{};
    for (unsigned i = 0; i < 256; ++i) skewed[by_count[i]] = i < k ? (256 - k) / k + 1 : 1;
    exact(PrefixCode::build(skewed));
  }
  return best;
}

}  // namespace vesk::packing
