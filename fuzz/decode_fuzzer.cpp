// Arbitrary bytes as a packed stream, through every body decoder against the
// reference, into a sink capped like a small disk; then the program's whole
// run over the same bytes against the library's outcome.
#include "harness.hpp"

namespace {

std::string check(std::span<const std::uint8_t> data) {
  std::string finding = vesk::fuzzing::check_decoders(data);
  if (finding.empty()) finding = vesk::fuzzing::check_program_run(data);
  return finding;
}

}  // namespace

VESK_FUZZ_HARNESS(check)
