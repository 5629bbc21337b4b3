#include "decode_tables.hpp"

#include <algorithm>
#include <cstring>

#include "compiler_hints.hpp"

namespace vesk::fast {

namespace {

// Visits every code of the tree up to max_bits long, once: leaf(code, bits,
// value) for each leaf within reach, deep(code, node) for each inner node at
// depth max_bits. A code's first bit is its lowest.
template <typename Leaf, typename Deep>
void each_code(const TreeNode* node, std::uint32_t code, unsigned depth, unsigned max_bits, Leaf&& leaf, Deep&& deep) {
  if (node->zero == nullptr) {
    leaf(code, depth, node->value & 0xFFu);
  } else if (depth >= max_bits) {
    deep(code, node);
  } else {
    each_code(node->zero, code, depth + 1, max_bits, leaf, deep);
    each_code(node->one, code | (1u << depth), depth + 1, max_bits, leaf, deep);
  }
}

// Stores `entry` at every index of a table of 2^table_bits entries whose low
// `length` bits are `code`.
VESK_INLINE void fill(std::uint32_t* table, unsigned table_bits, std::uint32_t code, unsigned length,
                      std::uint32_t entry) {
  for (std::uint32_t i = code; i < (1u << table_bits); i += 1u << length) table[i] = entry;
}

unsigned subtree_depth(const TreeNode* node, unsigned limit) {
  if (node->zero == nullptr || limit == 0) return 0;
  return 1 + std::max(subtree_depth(node->zero, limit - 1), subtree_depth(node->one, limit - 1));
}

// A table whose codes were each stored once, at the index of the code
// itself, every other entry zero: every other index takes the entry of the
// index below it without its top bit, which lies in the same code. One pass,
// rather than one strided fill for each code. An entry's low byte is its
// code's length, nonzero but at index 0.
void spread(std::uint32_t* table, unsigned table_bits) {
  for (unsigned k = 0; k < table_bits; ++k) {
    const std::uint32_t half = 1u << k;
    // The two halves do not overlap: without a branch, the loop runs on
    // vectors.
    const std::uint32_t* VESK_RESTRICT low = table;
    std::uint32_t* VESK_RESTRICT high = table + half;
    for (std::uint32_t i = 0; i < half; ++i) {
      const std::uint32_t own = 0u - static_cast<std::uint32_t>((high[i] & 0xFFu) > k);
      high[i] = (high[i] & own) | (low[i] & ~own);
    }
  }
}

// The main table's index: the flag bit, then the code.
constexpr std::uint32_t main_index(unsigned flag, std::uint32_t code) { return code << FLAG_BITS | flag; }

}  // namespace

std::uint32_t Tables::add_sub(const TreeNode* node) {
  const unsigned bits = std::min(subtree_depth(node, SUB_MAX_BITS), SUB_MAX_BITS);
  const std::size_t n = std::size_t{1} << bits;
  if (second.size() + n > SUB_MAX_ENTRIES) {
    subs.push_back({0, 0, node});
  } else {
    const auto offset = static_cast<std::uint32_t>(second.size());
    second.resize(second.size() + n);
    std::uint32_t* const table = second.data() + offset;
    each_code(
        node, 0, 0, bits,
        [&](std::uint32_t code, unsigned depth, unsigned value) {
          fill(table, bits, code, depth, (value << 8) | depth);
        },
        [&](std::uint32_t code, const TreeNode* rest) {
          walks.push_back(rest);
          table[code] = T_LINK | (static_cast<std::uint32_t>(walks.size() - 1) << 8) | bits;
        });
    subs.push_back({offset, bits, node});
  }
  return static_cast<std::uint32_t>(subs.size() - 1);
}

void build_tables(Tables& t, const TreeNode* literal, const TreeNode* length, const TreeNode* distance, bool pairs) {
  constexpr unsigned CODE_BITS = MAIN_BITS - FLAG_BITS;
  std::memset(t.main, 0, sizeof t.main);
  std::memset(t.dist, 0, sizeof t.dist);
  each_code(
      length, 0, 0, CODE_BITS,
      [&](std::uint32_t code, unsigned depth, unsigned value) {
        t.main[main_index(LENGTH_FLAG, code)] = (value << 8) | (FLAG_BITS + depth);
      },
      [&](std::uint32_t code, const TreeNode* node) {
        t.main[main_index(LENGTH_FLAG, code)] = E_SLOW_LENGTH | (t.add_sub(node) << 8) | MAIN_BITS;
      });
  each_code(
      literal, 0, 0, CODE_BITS,
      [&](std::uint32_t code, unsigned depth, unsigned value) {
        t.main[main_index(LITERAL_FLAG, code)] = E_LITERAL | (value << 8) | (FLAG_BITS + depth);
      },
      [&](std::uint32_t code, const TreeNode* node) {
        t.main[main_index(LITERAL_FLAG, code)] = E_SLOW_LITERAL | (t.add_sub(node) << 8) | MAIN_BITS;
      });
  spread(t.main, MAIN_BITS);
  if (pairs) {
    // A second literal (its flag, then its code) in the bits a first one
    // leaves.
    each_code(
        literal, 0, 0, CODE_BITS,
        [&](std::uint32_t code, unsigned depth, unsigned value) {
          const unsigned n1 = FLAG_BITS + depth;
          if (n1 + FLAG_BITS > MAIN_BITS) return;  // no bits left for another flag
          const std::uint32_t first = main_index(LITERAL_FLAG, code);
          each_code(
              literal, 0, 0, MAIN_BITS - n1 - FLAG_BITS,
              [&](std::uint32_t code2, unsigned depth2, unsigned value2) {
                const unsigned n = n1 + FLAG_BITS + depth2;
                fill(t.main, MAIN_BITS, first | main_index(LITERAL_FLAG, code2) << n1, n,
                     E_LITERAL | E_PAIR | (value2 << 16) | (value << 8) | n);
              },
              [](std::uint32_t, const TreeNode*) {});
        },
        [](std::uint32_t, const TreeNode*) {});
  }
  each_code(
      distance, 0, 0, DIST_BITS,
      [&](std::uint32_t code, unsigned depth, unsigned value) { t.dist[code] = (value << 8) | depth; },
      [&](std::uint32_t code, const TreeNode* node) { t.dist[code] = T_LINK | (t.add_sub(node) << 8) | DIST_BITS; });
  spread(t.dist, DIST_BITS);
}

}  // namespace vesk::fast
