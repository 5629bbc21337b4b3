// A reader and a writer that keep every call and fail where a test says:
// at a byte offset, whatever the sizes of the calls, or at a call number.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <vector>

#include "io.hpp"

namespace vesk::test {

// What a call the fault hits returns.
enum class FaultKind {
  error,             // -1
  empty,             // 0: no byte at all
  short_count,       // only the bytes before the fault's offset (0 when none)
  short_else_error,  // the bytes before the offset, -1 when none: a disk that fills up there
};

void PrintTo(FaultKind kind, std::ostream* os);

struct Fault {
  // Hits every call whose range reaches this byte: a call that covers it as
  // well as one that starts past it, so that large and small calls meet it
  // alike.
  std::optional<std::int64_t> offset = std::nullopt;
  std::optional<std::size_t> call = std::nullopt;  // hits call number `call` (0-based) as well
  FaultKind kind = FaultKind::error;
  int spared = 0;  // the first calls the fault hits still go through
};

// One read or write: where and how many bytes were asked for.
struct IoCall {
  std::int64_t offset;
  std::size_t size;
  friend bool operator==(const IoCall&, const IoCall&) = default;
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

// Reads from its own copy of the data.
class FaultyReader final : public Reader {
 public:
  explicit FaultyReader(std::span<const std::uint8_t> data, Fault fault = {})
      : data_(data.begin(), data.end()), rule_(fault) {}
  std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override;
  std::vector<IoCall> calls;

 private:
  std::vector<std::uint8_t> data_;
  FaultRule rule_;
};

// Keeps the bytes that went through at their offsets (gaps read as zero).
class FaultyWriter final : public Writer {
 public:
  explicit FaultyWriter(Fault fault = {}) : rule_(fault) {}
  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override;
  std::vector<IoCall> calls;
  std::vector<std::uint8_t> bytes;

 private:
  FaultRule rule_;
};

}  // namespace vesk::test
