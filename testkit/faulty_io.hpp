// A reader and a writer that keep every call and fail where a test says:
// at a byte offset, whatever the sizes of the calls, or at a call number
// (the rule of fault_rule.hpp, which the in-memory host meets too).
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <vector>

#include "fault_rule.hpp"
#include "io.hpp"

namespace vesk {
// For the names of the cases in a test's output.
void PrintTo(FaultKind kind, std::ostream* os);
}  // namespace vesk

namespace vesk::test {

using vesk::Fault;
using vesk::FaultKind;
using vesk::FaultRule;

// One read or write: where and how many bytes were asked for.
struct IoCall {
  std::int64_t offset;
  std::size_t size;
  friend bool operator==(const IoCall&, const IoCall&) = default;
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
