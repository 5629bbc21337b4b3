/*
 * Logs each read or write before asking the fault rule how much of it may pass, so calls that fail
 * are still found in calls.
 */
#include "faulty_io.hpp"

#include <cstring>

#include "memory_io.hpp"

namespace vesk {

void PrintTo(FaultKind kind, std::ostream* os) {
  switch (kind) {
    case FaultKind::error: *os << "error"; return;
    case FaultKind::empty: *os << "empty"; return;
    case FaultKind::short_count: *os << "short"; return;
    case FaultKind::short_else_error: *os << "short else error"; return;
  }
}

}  // namespace vesk

namespace vesk::test {

std::int64_t FaultyReader::read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) {
  // Taken before the push, so the first call is number 0.
  const std::size_t number = calls.size();
  calls.push_back({offset, count});
  const std::int64_t n = rule_.allowed(number, offset, count);
  if (n <= 0) return n;
  return MemoryReader(data_).read_at(offset, buffer, static_cast<std::size_t>(n));
}

std::int64_t FaultyWriter::write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) {
  const std::size_t number = calls.size();
  calls.push_back({offset, count});
  // Refused ahead of the rule, though the call is logged and takes a number.
  if (offset < 0) return -1;
  const std::int64_t n = rule_.allowed(number, offset, count);
  if (n <= 0) return n;
  const auto end = static_cast<std::size_t>(offset + n);
  // Four bytes at offset 10 of an empty writer make 14, the first ten zero; a write further back
  // never shortens it.
  if (bytes.size() < end) bytes.resize(end);
  std::memcpy(bytes.data() + offset, buffer, static_cast<std::size_t>(n));
  return n;
}

}  // namespace vesk::test
