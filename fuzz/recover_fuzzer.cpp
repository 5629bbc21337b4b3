// Arbitrary bytes as a damaged packed file, with options and a bad range
// from the first bytes, through the recovery: no crash or leak, the map
// sound, and no byte marked recovered that a clean decode of the same bytes
// contradicts (a stream that decodes cleanly with nothing found damaged is
// restored whole).
#include "harness.hpp"
#include "recovery_checks.hpp"

VESK_FUZZ_HARNESS(vesk::fuzzing::check_recover)
