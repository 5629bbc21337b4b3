/*
 * Decides call by call how many bytes pass: a call the fault misses or spares gets its full count,
 * any other what the fault's kind says.
 */
#include "fault_rule.hpp"

#include <algorithm>

namespace vesk {

std::int64_t FaultRule::allowed(std::size_t number, std::int64_t offset, std::size_t count) {
  const auto size = static_cast<std::int64_t>(count);
  const bool by_offset = fault_.offset && offset + size > *fault_.offset;
  const bool by_call = fault_.call && number == *fault_.call;
  if (!by_offset && !by_call) return size;
  if (fault_.spared > 0) {
    --fault_.spared;
    return size;
  }
  // With the fault at byte 100, 20 bytes from 90 leave 10; a start past it clamps to 0.
  const std::int64_t before = fault_.offset ? std::clamp<std::int64_t>(*fault_.offset - offset, 0, size) : 0;
  switch (fault_.kind) {
    case FaultKind::error: return -1;
    case FaultKind::empty: return 0;
    case FaultKind::short_count: return before;
    case FaultKind::short_else_error: return before > 0 ? before : -1;
  }
  return -1;
}

}  // namespace vesk
