// The decoder's only contact with the outside: positioned reads and writes,
// and the failure it reports to its caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "packed_format.hpp"

namespace vesk {

// A failure that ends a run. what() is the exact text the program prints;
// code() tells it from the others.
class UnpackError : public std::runtime_error {
 public:
  explicit UnpackError(const UnpackMessage& message) : std::runtime_error(std::string(message)), code_(message.code) {}
  UnpackCode code() const noexcept { return code_; }

 private:
  UnpackCode code_;
};

// A source of bytes read at absolute offsets.
class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to count bytes at offset. Returns the number read (0 at the end),
  // or -1 on error.
  virtual std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) = 0;
};

// A sink of bytes written at absolute offsets.
class Writer {
 public:
  virtual ~Writer() = default;
  // Writes count bytes at offset. Returns the number written, or -1 on error;
  // fewer than count means the rest could not be written.
  virtual std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) = 0;
};

struct IoResult {
  bool ok;         // a read is a failure when it returns -1 or 0 bytes; a write only on -1
  std::int64_t n;  // bytes moved, or -1
};

inline IoResult read_at(Reader& source, std::int64_t offset, std::uint8_t* buffer, std::size_t count) {
  const std::int64_t n = source.read_at(offset, buffer, count);
  return {n > 0, n};
}

inline IoResult write_at(Writer& target, std::int64_t offset, const std::uint8_t* buffer, std::size_t count) {
  const std::int64_t n = target.write_at(offset, buffer, count);
  return {n != -1, n};
}

}  // namespace vesk
