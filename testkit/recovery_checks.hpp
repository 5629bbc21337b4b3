// What a recovery promises, as checks the tests, the benchmarks and the
// fuzzer share: no byte marked recovered that the original contradicts.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "recover.hpp"

namespace vesk::test {

// "" when the map covers [0, size) in order without gaps and its counts add
// up, the target holds size bytes, unknown bytes hold the fill, and every
// byte marked recovered equals the original's at its offset (none lies past
// the original's end); else the first thing that differs.
std::string check_recovery(const Recovery& recovery, std::span<const std::uint8_t> target,
                           std::span<const std::uint8_t> original, std::uint8_t fill = 0);

// "" when every fragment's map covers its bytes, its start range is not
// empty, and its bytes marked recovered equal the original's at `start` (its
// true place) for the fragment at that index.
std::string check_fragment(const Fragment& fragment, std::int64_t start, std::span<const std::uint8_t> original);

}  // namespace vesk::test

namespace vesk::fuzzing {

// The recovery harness: the first byte chooses the options (zero runs, end
// known, a bad range from the next two bytes), the rest is the packed
// file. No crash, no leak, exceptions only of the documented kinds; the map
// sound; and where a clean decode of the same bytes succeeds, every byte
// marked recovered agrees with it, and a stream with nothing found damaged
// that ends cleanly is whole and equal to it.
std::string check_recover(std::span<const std::uint8_t> data);

}  // namespace vesk::fuzzing
