// Arbitrary bytes as a packed stream, through every body decoder against the
// reference, into a sink capped like a small disk; then the program's whole
// run over the same bytes against the library's outcome.
#include "harness.hpp"

VESK_FUZZ_HARNESS(vesk::fuzzing::check_decode)
