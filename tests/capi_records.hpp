// The C interface's growable records as a caller makes them: zeroed, their
// size set to the whole record.
#pragma once

#include "vesk/vesk.h"

namespace vesk::test {

template <typename Record>
Record sized() {
  Record record{};
  record.size = sizeof record;
  return record;
}

}  // namespace vesk::test
