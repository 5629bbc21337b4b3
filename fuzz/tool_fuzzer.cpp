// Arbitrary bytes through the companion tool's information and test paths.
#include "harness.hpp"

VESK_FUZZ_HARNESS(vesk::fuzzing::check_tool_paths)
