// Files of nearly 2^31 bytes described by a few: the decoders and the
// encoder's parser at the top of the position range.
#include "harness.hpp"

VESK_FUZZ_HARNESS(vesk::fuzzing::check_sizes)
