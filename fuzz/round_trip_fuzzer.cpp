// Arbitrary bytes packed and restored by every body decoder.
#include "harness.hpp"

VESK_FUZZ_HARNESS(vesk::fuzzing::check_round_trip)
