/*
 * Makes in-memory reads and writes fail on cue. Each call is logged first, and its index in the
 * log is the call number given to FaultRule, which answers with the byte count to let through, or
 * with 0 or -1. The reader and writer then move no more than that many bytes.
 */
#include "faulty_io.hpp"

#include <algorithm>
#include <cstring>

#include "memory_io.hpp"

namespace vesk::test {

void PrintTo(FaultKind kind, std::ostream* os) {
  switch (kind) {
    case FaultKind::error: *os << "error"; return;
    case FaultKind::empty: *os << "empty"; return;
    case FaultKind::short_count: *os << "short"; return;
    case FaultKind::short_else_error: *os << "short else error"; return;
  }
}

std::int64_t FaultRule::allowed(std::size_t number, std::int64_t offset, std::size_t count) {
  const auto size = static_cast<std::int64_t>(count);
  // With the offset at 10, a call at 8 for 2 bytes misses, one at 8 for 4 hits with 2 bytes before
  // the fault, and one at 12 hits with none.
  const bool by_offset = fault_.offset && offset + size > *fault_.offset;
  const bool by_call = fault_.call && number == *fault_.call;
  if (!by_offset && !by_call) return size;
  if (fault_.spared > 0) {
    --fault_.spared;
    return size;
  }
  const std::int64_t before = fault_.offset ? std::clamp<std::int64_t>(*fault_.offset - offset, 0, size) : 0;
  switch (fault_.kind) {
    case FaultKind::error: return -1;
    case FaultKind::empty: return 0;
    case FaultKind::short_count: return before;
    case FaultKind::short_else_error: return before > 0 ? before : -1;
  }
  return -1;
}

std::int64_t FaultyReader::read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) {
  const std::size_t number = calls.size();
  calls.push_back({offset, count});
  const std::int64_t n = rule_.allowed(number, offset, count);
  if (n <= 0) return n;
  return MemoryReader(data_).read_at(offset, buffer, static_cast<std::size_t>(n));
}

std::int64_t FaultyWriter::write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) {
  const std::size_t number = calls.size();
  calls.push_back({offset, count});
  // Logged but refused ahead of the rule, so it uses up no spared hit.
  if (offset < 0) return -1;
  const std::int64_t n = rule_.allowed(number, offset, count);
  if (n <= 0) return n;
  const auto end = static_cast<std::size_t>(offset + n);
  if (bytes.size() < end) bytes.resize(end);
  std::memcpy(bytes.data() + offset, buffer, static_cast<std::size_t>(n));
  return n;
}

}  // namespace vesk::test
