// The body decoders every token-level test runs against. A new decoder joins
// the whole suite by adding its line here.
#pragma once

#include <array>
#include <ostream>
#include <span>
#include <string>

#include "decode.hpp"

namespace vesk::test {

struct NamedDecoder {
  const char* name;
  BodyDecoder decoder;
  // Reads the source in 4096-byte blocks and writes the target in 8192-byte
  // blocks, one call each, so tests may check the exact sequence of calls.
  bool block_io;
  friend void PrintTo(const NamedDecoder& d, std::ostream* os) { *os << d.name; }
};

inline constexpr std::array BODY_DECODERS = {
    NamedDecoder{"reference", BodyDecoder::reference, true},
    NamedDecoder{"fast", BodyDecoder::fast, false},
    NamedDecoder{"pipelined", BodyDecoder::pipelined, false},
};

// The decoders alone, the reference first: it is the one the others are
// compared with.
inline std::span<const BodyDecoder> all_decoders() {
  static constexpr auto decoders = [] {
    std::array<BodyDecoder, BODY_DECODERS.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = BODY_DECODERS[i].decoder;
    return out;
  }();
  static_assert(decoders[0] == BodyDecoder::reference);
  return decoders;
}

inline const char* decoder_name(BodyDecoder decoder) {
  for (const auto& named : BODY_DECODERS) {
    if (named.decoder == decoder) return named.name;
  }
  return "?";
}

// For INSTANTIATE_TEST_SUITE_P: names the instance after its decoder.
struct DecoderName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return info.param.name;
  }
};

}  // namespace vesk::test
