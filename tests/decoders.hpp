// The body decoders every token-level test runs against. A new decoder joins
// the whole suite by adding its line here.
#pragma once

#include <array>
#include <ostream>
#include <string>

#include "decode.hpp"

namespace vesk::test {

struct NamedDecoder {
  const char* name;
  BodyDecoder decoder;
  friend void PrintTo(const NamedDecoder& d, std::ostream* os) { *os << d.name; }
};

inline constexpr std::array BODY_DECODERS = {
    NamedDecoder{"reference", BodyDecoder::reference},
};

// For INSTANTIATE_TEST_SUITE_P: names the instance after its decoder.
struct DecoderName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return info.param.name;
  }
};

}  // namespace vesk::test
