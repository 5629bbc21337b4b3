// The program's whole run on an in-memory host whose entries and failing
// calls the first bytes choose; the rest is the packed stream.
#include "harness.hpp"

VESK_FUZZ_HARNESS(vesk::fuzzing::check_host_run)
