// Hash chains over the last 8191 positions, plus the one position 16384
// back that distance 0 reaches.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "input_window.hpp"
#include "little_endian.hpp"
#include "packed_format.hpp"

namespace vesk::packing {

// Shorter matches never pay for their length code and distance.
inline constexpr std::int32_t MIN_MATCH = 3;

struct Match {
  std::int32_t length = 0;
  std::int32_t distance = 0;
};

// Bytes equal at a and b, at most limit.
inline std::int32_t common_length(const std::uint8_t* a, const std::uint8_t* b, std::int32_t limit) {
  std::int32_t n = 0;
  while (n + 8 <= limit) {
    // Little-endian loads: the lowest set bit is in the first byte that differs.
    const std::uint64_t x = load_le64(a + n) ^ load_le64(b + n);
    if (x != 0) return n + static_cast<std::int32_t>(__builtin_ctzll(x) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

class MatchFinder {
 public:
  static constexpr std::int32_t NO_POSITION = -(1 << 30);

  // The lazy levels take a table small enough to stay in the cache. Positions
  // entered lie in [-InputWindow::HISTORY, limit].
  MatchFinder(unsigned hash_bits, Position limit)
      : bits_(hash_bits),
        limit_(limit),
        head_(std::size_t{1} << hash_bits, NO_POSITION),
        prev_(WINDOW_SIZE, NO_POSITION) {}

  // Forgets every position entered. Clearing the tables costs more than
  // parsing a small chunk, so while positions fit, the entries are left and
  // positions are entered shifted by base_, moved past all of them by more
  // than a match reaches: the old entries are then out of reach, as cleared
  // ones are, and never equal to a new position. The shift is a multiple of
  // the ring's size, so a position keeps its slot.
  void reset() {
    const Position next = base_ + round_up(limit_ + InputWindow::HISTORY + static_cast<Position>(MAX_DISTANCE) + 1);
    if (next + limit_ <= MAX_ENTERED) {
      base_ = next;
      return;
    }
    std::fill(head_.begin(), head_.end(), NO_POSITION);
    std::fill(prev_.begin(), prev_.end(), NO_POSITION);
    base_ = 0;
  }

  [[gnu::always_inline]] void insert(const InputWindow& w, Position p) { enter(hash(w.at(p)), shifted(p)); }

  // The chains link positions in a ring of a window's size.
  static std::size_t slot(Position p) { return static_cast<std::size_t>(p) & WINDOW_MASK; }

  // Among the matches at p of at most avail bytes that are longer than all
  // nearer ones, the one that score(length, distance) rates highest; p is
  // inserted. Stops at the first match of nice bytes or after `steps`
  // candidates. The position 16384 back is tried only when far_too is set.
  template <class Score>
  Match best(const InputWindow& w, Position p, std::int32_t avail, int steps, std::int32_t nice, bool far_too,
             Score&& score) {
    const std::uint8_t* cur = w.at(p);
    const std::int32_t v = shifted(p);
    std::int32_t cand = enter(hash(cur), v);
    Match best;
    if (avail < MIN_MATCH) return best;
    std::int32_t best_len = MIN_MATCH - 1;
    std::int64_t best_score = 0;
    const std::int32_t stop = std::min(nice, avail);
    auto consider = [&](std::int32_t len, std::int32_t distance) {
      best_len = len;
      const std::int64_t s = score(len, distance);
      if (s > best_score) {
        best_score = s;
        best = {len, distance};
      }
    };
    while (steps-- > 0 && within_reach(v, cand)) {
      const std::uint8_t* c = w.at(cand - base_);
      if (c[best_len] == cur[best_len] && c[0] == cur[0] && c[1] == cur[1]) {
        const std::int32_t len = common_length(c, cur, avail);
        if (len > best_len) {
          consider(len, v - cand);
          if (len >= stop) return best;
        }
      }
      cand = prev_[slot(cand)];
    }
    if (!far_too) return best;
    const std::uint8_t* far = w.at(p - static_cast<Position>(FAR_DISTANCE));
    if (far[best_len] == cur[best_len]) {
      const std::int32_t len = common_length(far, cur, avail);
      if (len > best_len) consider(len, FAR_DISTANCE);
    }
    return best;
  }

  // Every match at p that is longer than all nearer ones, shortest first, p
  // inserted. Returns how many were stored in out (room for 64 + 1).
  int collect(const InputWindow& w, Position p, std::int32_t avail, int steps, std::int32_t nice, Match* out) {
    const std::uint8_t* cur = w.at(p);
    const std::uint32_t h = hash(cur);
    const std::int32_t v = shifted(p);
    std::int32_t cand = enter(h, v);
    if (avail < MIN_MATCH) return 0;
    int n = 0;
    std::int32_t best_len = MIN_MATCH - 1;
    const std::int32_t stop = std::min(nice, avail);
    while (steps-- > 0 && within_reach(v, cand)) {
      const std::uint8_t* c = w.at(cand - base_);
      if (c[best_len] == cur[best_len] && c[0] == cur[0] && c[1] == cur[1]) {
        const std::int32_t len = common_length(c, cur, avail);
        if (len > best_len) {
          best_len = len;
          const std::int32_t distance = v - cand;
          if (n < 64) out[n++] = {len, distance};
          else out[n - 1] = {len, distance};
          if (len >= stop) return n;
        }
      }
      cand = prev_[slot(cand)];
    }
    const std::uint8_t* far = w.at(p - static_cast<Position>(FAR_DISTANCE));
    if (far[best_len] == cur[best_len]) {
      const std::int32_t len = common_length(far, cur, avail);
      if (len > best_len) out[n++] = {len, FAR_DISTANCE};
    }
    return n;
  }

 private:
  // A chain entry is a candidate only 1 to 8191 bytes back; stale entries of
  // the ring lie ahead of p or too far behind.
  // (32-bit arithmetic, modulo 2^32: p and cand differ by less than 2^32, and
  // the chain walk is the encoder's hottest loop.)
  static bool within_reach(std::int32_t p, std::int32_t cand) {
    return static_cast<std::uint32_t>(p) - static_cast<std::uint32_t>(cand) - 1u <
           static_cast<std::uint32_t>(MAX_DISTANCE);
  }

  static constexpr Position MAX_ENTERED = (Position{1} << 31) - 1;
  static Position round_up(Position n) {
    constexpr auto mask = static_cast<Position>(WINDOW_MASK);
    return (n + mask) & ~mask;
  }

  std::int32_t shifted(Position p) const { return static_cast<std::int32_t>(p + base_); }

  // Links the shifted position v into its chain (once, however often it is
  // asked) and returns the candidate before it.
  [[gnu::always_inline]] std::int32_t enter(std::uint32_t h, std::int32_t v) {
    const std::int32_t cand = head_[h];
    if (cand == v) return prev_[slot(v)];
    prev_[slot(v)] = cand;
    head_[h] = v;
    return cand;
  }

  std::uint32_t hash(const std::uint8_t* p) const { return ((load_le32(p) & 0xFFFFFFu) * 0x9E3779B1u) >> (32 - bits_); }

  unsigned bits_;
  Position limit_;
  Position base_ = 0;  // added to a position to enter it
  // Positions are below 2^31 and NO_POSITION is negative, so 32 bits hold them:
  // half the cache of 64-bit entries.
  std::vector<std::int32_t> head_;
  std::vector<std::int32_t> prev_;
};

}  // namespace vesk::packing
