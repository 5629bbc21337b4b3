// Failures on request for readers and writers in memory: a call fails at a
// byte offset, whatever the sizes of the calls, or at a call number. The
// in-memory host meets them on its handles; the test kit's faulty readers
// and writers on theirs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vesk {

// What a call the fault hits returns.
enum class FaultKind {
  error,             // -1
  empty,             // 0: no byte at all
  short_count,       // only the bytes before the fault's offset (0 when none)
  short_else_error,  // the bytes before the offset, -1 when none: a disk that fills up there
};

struct Fault {
  // Hits every call whose range reaches this byte: a call that covers it as
  // well as one that starts past it, so that large and small calls meet it
  // alike.
  std::optional<std::int64_t> offset = std::nullopt;
  std::optional<std::size_t> call = std::nullopt;  // hits call number `call` (0-based) as well
  FaultKind kind = FaultKind::error;
  int spared = 0;  // the first calls the fault hits still go through
};

// How many bytes of the call go through (count when the fault misses it),
// or -1 or 0 as the fault says. Counts a spared call.
class FaultRule {
 public:
  explicit FaultRule(Fault fault) : fault_(fault) {}
  std::int64_t allowed(std::size_t number, std::int64_t offset, std::size_t count);

 private:
  Fault fault_;
};

}  // namespace vesk
