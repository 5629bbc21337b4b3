// The libFuzzer entry point shared by the harnesses: a finding is printed
// and aborts, so the fuzzer saves the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "checks.hpp"

#define VESK_FUZZ_HARNESS(check)                                                      \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
    const std::string finding = (check)(std::span<const std::uint8_t>(data, size));   \
    if (!finding.empty()) {                                                           \
      std::fprintf(stderr, "\nFINDING: %s\n", finding.c_str());                       \
      std::abort();                                                                   \
    }                                                                                 \
    return 0;                                                                         \
  }
