/*
 * Holds the constant table of parse settings and hands out one row by level, after checking the
 * range. The rows live as long as the program, so the packer can keep the reference it gets.
 */
#include "levels.hpp"

#include <array>
#include <string>

#include "pack_error.hpp"

namespace vesk::packing {

namespace {

constexpr ParseParams greedy(int steps, std::int32_t nice) {
  return {.strategy = ParseStrategy::greedy, .steps = steps, .nice = nice};
}
// With lazy_below 8, a match of 7 bytes is first weighed against one starting a byte later; a
// match of 8 is taken at once.
constexpr ParseParams lazy(int steps, std::int32_t nice, std::int32_t lazy_below) {
  return {.strategy = ParseStrategy::lazy, .steps = steps, .nice = nice, .lazy_below = lazy_below};
}
constexpr ParseParams optimal(int steps, std::int32_t nice) {
  return {.strategy = ParseStrategy::optimal, .steps = steps, .nice = nice};
}

// Rows with 0 final parses leave the second entry empty, as the packer then runs no final pass.
constexpr std::array<LevelSettings, 9> LEVELS = {{
    // By level: the first pass, the final pass, the final parses, a thorough raw-only parse.
    {greedy(2, 16), {}, 0, false},                   // 1
    {greedy(4, 32), {}, 0, false},                   // 2
    {lazy(4, 32, 8), {}, 0, false},                  // 3
    {lazy(8, 64, 16), {}, 0, true},                  // 4
    {lazy(16, 128, 32), {}, 0, true},                // 5
    {lazy(32, 128, 64), {}, 0, true},                // 6
    {lazy(16, 128, 32), optimal(24, 128), 1, true},  // 7
    {lazy(32, 128, 64), optimal(64, 258), 1, true},  // 8
    {optimal(48, 258), optimal(160, 512), 1, true},  // 9
}};

}  // namespace

const LevelSettings& level_settings(int level) {
  if (level < 1 || level > static_cast<int>(LEVELS.size())) throw PackError("the level must be 1 to 9");
  // Level 9 reads entry 8; level 0 would wrap to a huge index, hence the check first.
  return LEVELS[static_cast<std::size_t>(level - 1)];
}

}  // namespace vesk::packing
