// The fast decoder's lookup tables, built once a stream from its three trees:
// a main table over a token's first bits (its flag and a literal, two, or a
// length code), a distance table over the distance code's first bits, and
// second-level tables (or walks down the tree) for the codes longer than
// those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "code_tree.hpp"

namespace vesk::fast {

// Main table: the flag bit and a literal (or two) or a length code.
inline constexpr unsigned MAIN_BITS = 12;
inline constexpr std::uint32_t MAIN_MASK = (1u << MAIN_BITS) - 1;
// Entry: bits 0-7 bits to take, 8-15 first symbol, 16-23 second literal.
inline constexpr std::uint32_t E_LITERAL = 1u << 24;       // one or two literals
inline constexpr std::uint32_t E_PAIR = 1u << 25;          // two literals
inline constexpr std::uint32_t E_SLOW_LITERAL = 1u << 26;  // flag 1, literal code longer than the table
inline constexpr std::uint32_t E_SLOW_LENGTH = 1u << 27;   // flag 0, length code longer than the table

// Distance table: the first bits of the distance code (after its 5 low bits).
inline constexpr unsigned DIST_BITS = 10;
inline constexpr std::uint32_t DIST_MASK = (1u << DIST_BITS) - 1;

// Entries of the distance table and the second-level tables: bits 0-7 bits
// to take, 8-15 the symbol; with T_LINK the code goes on elsewhere: in the
// first level bits 8-23 index a second-level table, in the second level bits
// 8-30 index a node from which the code goes on bit by bit.
inline constexpr std::uint32_t T_LINK = 1u << 31;
inline constexpr unsigned SUB_MAX_BITS = 10;
// Bounds the second-level tables whatever the tree (leaf values may repeat,
// so a tree can have far more nodes than symbols).
inline constexpr std::size_t SUB_MAX_ENTRIES = std::size_t{1} << 16;

// A code that goes on past a first-level table: a second-level table over
// its next `bits` bits, or (bits 0) a walk from the node.
struct SubTable {
  std::uint32_t offset;
  unsigned bits;
  const TreeNode* node;
};

// Filled by build_tables for the decoder to look codes up in, and left
// unchanged while it does.
struct Tables {
  std::uint32_t main[1u << MAIN_BITS];
  std::uint32_t dist[1u << DIST_BITS];
  std::vector<SubTable> subs;
  std::vector<std::uint32_t> second;
  std::vector<const TreeNode*> walks;

  // A second-level table over the codes that go on from `node` (or, when
  // the tables are full, a walk from it); returns its index in subs.
  std::uint32_t add_sub(const TreeNode* node);
};

// One pass over each tree; the main table's index is the flag bit, then the
// code. The pair entries only where the output is long enough to pay for
// filling them.
void build_tables(Tables& t, const TreeNode* literal, const TreeNode* length, const TreeNode* distance, bool pairs);

}  // namespace vesk::fast
