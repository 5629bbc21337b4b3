// The parse for data that does not compress: literals and raw runs only, the
// length tree a single leaf for raw runs (so a run costs its flag bit and the
// skip to the byte boundary), chosen exactly over bit phases.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "parse.hpp"
#include "prefix_code.hpp"

namespace vesk::packing {

// Inputs up to this size get the parse tried; it keeps about ten bytes per
// input byte. Longer incompressible inputs hold enough long raw runs that the
// planned runs of the main parse come as close.
inline constexpr Position RAW_ONLY_MAX = 1 << 20;

struct RawOnlyParse {
  PrefixCode literals;        // the length tree is the leaf 255, the distance tree the leaf 0
  std::vector<Token> tokens;  // literals (one byte each) and raw runs, in order
  std::int64_t packed_size;   // bytes of the whole packed file
};

// The cheapest such parse of data[0, n) found; none when no literal code
// tried can cover the input. Not thorough: fewer literal codes tried, a
// third of the work.
std::optional<RawOnlyParse> parse_raw_only(const std::uint8_t* data, std::int32_t n, bool thorough);

}  // namespace vesk::packing
