// Arbitrary bytes as a packed stream, through every body decoder against the
// reference, into a sink capped like a small disk.
#include "harness.hpp"

VESK_FUZZ_HARNESS(vesk::fuzzing::check_decoders)
