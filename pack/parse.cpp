#include "parse.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <numeric>

namespace vesk::packing {

namespace {
// The longest raw run the lazy parse takes: a longer one could hide matches
// inside it, which this parse does not weigh.
constexpr std::int64_t LAZY_RAW_MAX = 32;
// After this many positions in a row without a match that saves bits (data
// that is already compressed), the lazy parse looks at fewer positions: one
// more skipped every SKIP_GROWTH misses, at most MAX_SKIP, until a match.
constexpr int SKIP_AFTER = 512;
constexpr int SKIP_GROWTH = 64;
constexpr int MAX_SKIP = 16;
}  // namespace

CostModel CostModel::from_codes(const PrefixCode& literals, const PrefixCode& lengths, const PrefixCode& distances) {
  CostModel c;
  for (unsigned s = 0; s < 256; ++s) {
    c.literal[s] = literals.has(s) ? 1 + literals.length(s) : UNUSABLE;
    c.length_code[s] = lengths.has(s) ? 1 + lengths.length(s) : UNUSABLE;
    c.distance_high[s] = distances.has(s) ? DISTANCE_LOW_BITS + distances.length(s) : UNUSABLE;
  }
  c.finish();
  return c;
}

CostModel CostModel::estimate(const Counts& literals, const Counts& lengths, const Counts& distances) {
  auto smooth = [](Counts counts) {
    for (auto& n : counts) n = n * 4 + 1;
    return PrefixCode::build(counts);
  };
  return from_codes(smooth(literals), smooth(lengths), smooth(distances));
}

CostModel CostModel::initial() {
  CostModel c;
  for (unsigned s = 0; s < 256; ++s) {
    const auto width = static_cast<std::uint32_t>(std::bit_width(s));
    c.literal[s] = 9;
    c.length_code[s] = 1 + std::min<std::uint32_t>(12, 2 + width);
    c.distance_high[s] = DISTANCE_LOW_BITS + 2 + width;
  }
  c.finish();
  return c;
}

void CostModel::finish() {
  // Below the long code every length has a code of its own; from it on,
  // every length shares it and its extra bits. Computed once for each block
  // of the first pass, so the shared part is filled, not looked up.
  static_assert(vesk::length_code(LENGTH_CODE_LONG - 1) == LENGTH_CODE_LONG - 1 &&
                vesk::length_code(LENGTH_CODE_LONG) == LENGTH_CODE_LONG &&
                vesk::length_code(MAX_MATCH_LENGTH) == LENGTH_CODE_LONG);
  match_length.resize(MAX_MATCH_LENGTH + 1);
  usable_length.resize(MAX_MATCH_LENGTH + 1);
  std::int32_t last = 0;
  for (std::uint32_t len = 0; len < LENGTH_CODE_LONG; ++len) {
    match_length[len] = length_code[vesk::length_code(len)];
    if (len >= MIN_MATCH && match_length[len] < UNUSABLE) last = static_cast<std::int32_t>(len);
    usable_length[len] = last;
  }
  const std::uint32_t long_cost = length_code[LENGTH_CODE_LONG] + LONG_LENGTH_BITS;
  std::fill(match_length.begin() + LENGTH_CODE_LONG, match_length.end(), long_cost);
  if (long_cost < UNUSABLE) {
    std::iota(usable_length.begin() + LENGTH_CODE_LONG, usable_length.end(),
              static_cast<std::int32_t>(LENGTH_CODE_LONG));
  } else {
    std::fill(usable_length.begin() + LENGTH_CODE_LONG, usable_length.end(), last);
  }
}

// A small input needs no large table (and clearing one would cost more than
// the packing).
namespace {
unsigned hash_bits(const InputWindow& w, const ParseParams& params) {
  const unsigned wanted = params.strategy == ParseStrategy::optimal ? 16 : 13;
  const auto fit = static_cast<unsigned>(std::bit_width(static_cast<std::uint32_t>(w.size()))) + 1;
  return std::clamp(fit, 8u, wanted);
}
}  // namespace

Parser::Parser(const InputWindow& window, const ParseParams& params)
    : w_(window), params_(params), finder_(hash_bits(window, params), window.size()) {}

bool Parser::retune(const ParseParams& params) {
  if (hash_bits(w_, params) != hash_bits(w_, params_)) return false;
  params_ = params;
  reset();
  return true;
}

void Parser::reset() { finder_.reset(); }

void Parser::skip(Position from, Position to) {
  for (Position p = std::max(from, to - static_cast<Position>(MAX_DISTANCE) - 1); p < to; ++p) finder_.insert(w_, p);
}

Position Parser::parse(Position start, Position soft_stop, Position hard_stop, std::uint32_t phase,
                       std::vector<Token>& tokens) {
  if (params_.strategy == ParseStrategy::optimal) return parse_optimal(start, soft_stop, phase, tokens);
  return parse_lazy(start, soft_stop, hard_stop, tokens);
}

bool Parser::raw_pays(Position p, Position hard_stop, Position base, std::int64_t& n) const {
  n = raw_run_size(w_, p);
  if (n > LAZY_RAW_MAX || p + n > hard_stop) return false;
  const auto at = static_cast<std::size_t>(p - base);
  const std::uint32_t literals = literal_sum_[at + static_cast<std::size_t>(n)] - literal_sum_[at];
  return costs_->raw(n, 4) + 8 < literals;
}

Position Parser::parse_lazy(Position start, Position soft_stop, Position hard_stop, std::vector<Token>& tokens) {
  const CostModel& c = *costs_;
  // Literal costs summed from start, for judging raw runs and short matches.
  const Position sum_end = std::min(hard_stop, soft_stop + SHORT_RAW_MAX);
  literal_sum_.resize(static_cast<std::size_t>(sum_end - start) + 1);
  literal_sum_[0] = 0;
  const std::uint8_t* data = w_.at(start);
  for (std::size_t i = 0; i < static_cast<std::size_t>(sum_end - start); ++i) {
    literal_sum_[static_cast<std::size_t>(i) + 1] = literal_sum_[static_cast<std::size_t>(i)] + c.literal[data[i]];
  }
  // A match is rated by the bits it saves over literals; it must save some.
  auto savings = [&](Position p, std::int32_t length, std::int32_t distance) -> std::int64_t {
    const std::int32_t len = c.usable_length[static_cast<std::size_t>(length)];
    if (len < MIN_MATCH) return 0;
    const auto at = static_cast<std::size_t>(p - start);
    return static_cast<std::int64_t>(literal_sum_[at + static_cast<std::size_t>(len)] - literal_sum_[at]) -
           static_cast<std::int64_t>(c.match(len, distance));
  };
  // The best match at p, shortened to a length that has a code, with its
  // saving; none when literals are as cheap.
  std::int64_t saved = 0;
  bool far_last = false;
  auto find = [&](Position p) -> Match {
    // Matches 16384 back come in long stretches: looking at every eighth
    // position finds them, and then each one after a far match.
    const bool far_too = far_last || (p & 7) == 0;
    const auto avail = static_cast<std::int32_t>(std::min<Position>(MAX_MATCH_LENGTH, hard_stop - p));
    Match m = finder_.best(w_, p, avail, params_.steps, params_.nice, far_too,
                           [&](std::int32_t len, std::int32_t d) { return savings(p, len, d); });
    if (m.length == 0) {
      saved = 0;
      return {};
    }
    saved = savings(p, m.length, m.distance);
    return {c.usable_length[static_cast<std::size_t>(m.length)], m.distance};
  };
  Position p = start;
  Match m = find(p);
  int misses = 0;
  const std::size_t first_token = tokens.size();
  while (p < soft_stop) {
    if (m.length != 0) {
      Position inserted = p + 1;
      if (params_.strategy == ParseStrategy::lazy && m.length < params_.lazy_below && p + 1 < hard_stop) {
        const std::int64_t here = saved;
        const Match next = find(p + 1);
        if (saved > here) {
          tokens.push_back({Token::literal, 1, 0});
          ++p;
          m = next;
          continue;
        }
        inserted = p + 2;
      }
      tokens.push_back({Token::match, m.length, m.distance});
      far_last = m.distance == static_cast<std::int32_t>(FAR_DISTANCE);
      const Position end = p + m.length;
      for (Position q = inserted; q < end; ++q) finder_.insert(w_, q);
      p += m.length;
    } else {
      std::int64_t n = 0;
      if (raw_pays(p, hard_stop, start, n)) {
        tokens.push_back({Token::raw, static_cast<std::int32_t>(n), 0});
        for (Position q = p + 1; q < p + n; ++q) finder_.insert(w_, q);
        p += n;
      } else {
        tokens.push_back({Token::literal, 1, 0});
        ++p;
        if (++misses > SKIP_AFTER) {
          const Position to = std::min(soft_stop, p + std::min(MAX_SKIP, (misses - SKIP_AFTER) / SKIP_GROWTH));
          // Skipped positions are still entered in the chains: a repeat of
          // the stretch is found wherever it is next looked at.
          for (; p < to; ++p, ++misses) {
            finder_.insert(w_, p);
            tokens.push_back({Token::literal, 1, 0});
          }
        }
        if (p < soft_stop) m = find(p);
        if (m.length != 0 && misses > SKIP_AFTER) {
          // The skipping may have passed this match's start: the literals it covers go back into it.
          std::int32_t len = m.length;
          while (tokens.size() > first_token && tokens.back().kind == Token::literal &&
                 len < static_cast<std::int32_t>(MAX_MATCH_LENGTH) && *w_.at(p - 1) == *w_.at(p - 1 - m.distance)) {
            tokens.pop_back();
            --p;
            ++len;
          }
          if (len != m.length) {
            m.length = c.usable_length[static_cast<std::size_t>(len)];
            saved = savings(p, m.length, m.distance);
          }
        }
        continue;
      }
    }
    misses = 0;
    if (p < soft_stop) m = find(p);
  }
  return p;
}

Position Parser::parse_optimal(Position start, Position stop, std::uint32_t phase, std::vector<Token>& tokens) {
  const CostModel& c = *costs_;
  constexpr std::uint32_t UNREACHED = std::numeric_limits<std::uint32_t>::max();
  Match found[66];
  Position seg = start;
  while (seg < stop) {
    // A segment is at most a block long, so offsets within it fit 32 bits.
    const auto n = static_cast<std::int32_t>(stop - seg);
    if (nodes_.size() < static_cast<std::size_t>(n) + 1) nodes_.resize(static_cast<std::size_t>(n) + 1);
    Node* nodes = nodes_.data();
    nodes[0] = {0, 0, 0};
    std::int32_t reach = 0;
    auto touch = [&](std::int32_t j) {
      while (reach < j) nodes[++reach].price = UNREACHED;
    };
    Match commit;
    std::int32_t i = 0;
    for (; i < n; ++i) {
      const Position p = seg + i;
      const std::uint32_t base = nodes[i].price;
      const std::int32_t avail = std::min(static_cast<std::int32_t>(MAX_MATCH_LENGTH), n - i);
      const int k = finder_.collect(w_, p, avail, params_.steps, params_.nice, found);
      if (k > 0 && found[k - 1].length >= params_.nice) {
        const std::int32_t len = c.usable_length[static_cast<std::size_t>(found[k - 1].length)];
        if (len >= MIN_MATCH && c.match(len, found[k - 1].distance) < CostModel::UNUSABLE) {
          commit = {len, found[k - 1].distance};
          break;
        }
      }
      touch(i + 1);
      const std::uint32_t lit = base + c.literal[*w_.at(p)];
      if (lit < nodes[i + 1].price) nodes[i + 1] = {lit, 1, 0};
      std::int32_t len = MIN_MATCH;
      for (int j = 0; j < k; ++j) {
        const std::uint32_t dc = base + c.distance(found[j].distance);
        if (dc >= CostModel::UNUSABLE) continue;
        touch(i + found[j].length);
        for (; len <= found[j].length; ++len) {
          const std::uint32_t price = dc + c.match_length[static_cast<std::size_t>(len)];
          Node& to = nodes[i + len];
          if (price < to.price) to = {price, len, found[j].distance};
        }
      }
      const std::int64_t raw = raw_run_size(w_, p);
      if (raw <= SHORT_RAW_MAX && i + raw <= n) {
        const auto rn = static_cast<std::int32_t>(raw);
        const std::uint32_t price = base + c.raw(rn, (phase + base) & 7);
        touch(i + rn);
        if (price < nodes[i + rn].price) nodes[i + rn] = {price, rn, -1};
      }
    }
    // The cheapest path to i, read backwards.
    const std::size_t mark = tokens.size();
    for (std::int32_t j = i; j > 0;) {
      const Node& node = nodes[j];
      if (node.distance == 0) {
        tokens.push_back({Token::literal, 1, 0});
      } else if (node.distance < 0) {
        tokens.push_back({Token::raw, node.length, 0});
      } else {
        tokens.push_back({Token::match, node.length, node.distance});
      }
      j -= node.length;
    }
    std::reverse(tokens.begin() + static_cast<std::ptrdiff_t>(mark), tokens.end());
    phase = (phase + nodes[i].price) & 7;
    seg += i;
    if (commit.length != 0) {
      tokens.push_back({Token::match, commit.length, commit.distance});
      phase = (phase + c.match(commit.length, commit.distance)) & 7;
      for (Position q = seg + 1; q < seg + commit.length; ++q) finder_.insert(w_, q);
      seg += commit.length;
    }
  }
  return seg;
}

}  // namespace vesk::packing
