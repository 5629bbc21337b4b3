// Byte strings as the tests compare them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::test {

using Bytes = std::vector<std::uint8_t>;

// The first n bytes (all of them when there are fewer, none for n < 0).
inline Bytes prefix(const Bytes& bytes, std::int64_t n) {
  return Bytes(bytes.begin(), bytes.begin() + std::clamp<std::int64_t>(n, 0, static_cast<std::int64_t>(bytes.size())));
}

inline std::string text(const Bytes& data) { return std::string(data.begin(), data.end()); }
inline Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// n bytes of a seeded generator, the same on every run and system: of all
// 256 values (incompressible), or of the first alphabet of them.
inline Bytes random_bytes(std::size_t n, std::uint32_t seed, unsigned alphabet = 256) {
  std::mt19937 rng(seed);
  Bytes data(n);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng() % alphabet);
  return data;
}

// n bytes of lines of random lower-case words, the same on every run: text
// that packs about 2 to 1.
inline Bytes random_words(std::size_t n, std::uint32_t seed) {
  Bytes text = random_bytes(n, seed);
  for (auto& b : text) b = b < 40 ? static_cast<std::uint8_t>('\n') : static_cast<std::uint8_t>('a' + b % 26);
  return text;
}

}  // namespace vesk::test
