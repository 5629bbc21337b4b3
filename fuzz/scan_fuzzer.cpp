// Arbitrary bytes scanned for packed files, flat and two layers deep: every
// find where and what the scan says (check_scan).
#include "harness.hpp"

VESK_FUZZ_HARNESS(vesk::fuzzing::check_scan)
