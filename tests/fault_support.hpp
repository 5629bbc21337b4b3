// Failing readers and writers, and streams whose output is known byte for
// byte, for the fault-injection and limit tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "bit_writer.hpp"
#include "io.hpp"
#include "memory_io.hpp"
#include "packed_format.hpp"

namespace vesk::test {

using Bytes = std::vector<std::uint8_t>;

// Reads that start at or past fail_offset fail (with -1, or by returning no
// bytes), except the first `spared` of them.
class FaultyReader final : public Reader {
 public:
  enum class Mode { error, empty };
  FaultyReader(std::span<const std::uint8_t> data, std::int64_t fail_offset, Mode mode, int spared = 0)
      : data_(data), fail_offset_(fail_offset), mode_(mode), spared_(spared) {}
  std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override {
    if (offset >= fail_offset_ && spared_-- <= 0) return mode_ == Mode::error ? -1 : 0;
    return data_.read_at(offset, buffer, count);
  }

 private:
  MemoryReader data_;
  std::int64_t fail_offset_;
  Mode mode_;
  int spared_;
};

inline void PrintTo(FaultyReader::Mode mode, std::ostream* os) {
  *os << (mode == FaultyReader::Mode::error ? "read error" : "no bytes");
}

// Stores what it is given until a write reaches fail_offset. Then, short: the
// part below fail_offset is stored and its length returned, like a disk that
// fills up; failed: nothing is stored and -1 returned.
class FaultyWriter final : public Writer {
 public:
  enum class Mode { short_write, failed_write };
  FaultyWriter(std::int64_t fail_offset, Mode mode) : fail_offset_(fail_offset), mode_(mode) {}
  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override {
    const std::int64_t end = offset + static_cast<std::int64_t>(count);
    std::int64_t n = static_cast<std::int64_t>(count);
    if (end > fail_offset_) {
      if (mode_ == Mode::failed_write) return -1;
      n = std::max<std::int64_t>(0, fail_offset_ - offset);
    }
    if (bytes.size() < static_cast<std::size_t>(offset + n)) bytes.resize(static_cast<std::size_t>(offset + n));
    std::copy(buffer, buffer + n, bytes.begin() + offset);
    return n;
  }
  Bytes bytes;

 private:
  std::int64_t fail_offset_;
  Mode mode_;
};

// A stream that is one raw run: single-leaf trees (the length tree's leaf is
// 255), so every stream byte from RAW_STREAM_BODY on is an output byte.
inline constexpr std::size_t RAW_STREAM_BODY = 35;  // 31 header bytes, 27 tree bits, the flag, alignment

inline std::uint8_t raw_stream_byte(std::int64_t i) {
  return static_cast<std::uint8_t>((i * 131) ^ (i >> 9));
}

// The run's head is 8 bytes of raw_stream_byte and the count; count bytes of
// raw_stream_byte follow. Output = stream bytes from RAW_STREAM_BODY on.
inline Bytes raw_stream(std::int32_t count, std::int64_t unpacked_size, std::size_t present) {
  BitWriter w;
  w.header("RAW.BIN", unpacked_size);
  w.bit(1).byte('Q').bit(1).byte(LENGTH_CODE_RAW).bit(1).byte(0);
  w.bit(0).align();
  for (int i = 0; i < 8; ++i) w.byte(raw_stream_byte(i));
  const auto c = static_cast<std::uint32_t>(count);
  w.bits(c & 0xFFFF, 16).bits(c >> 16, 16);
  for (std::size_t i = 0; i < present; ++i) w.byte(raw_stream_byte(static_cast<std::int64_t>(i)));
  return w.finish();
}

inline Bytes raw_stream(std::int32_t count) {
  return raw_stream(count, 12 + std::int64_t{count}, static_cast<std::size_t>(count));
}

inline Bytes raw_stream_output(const Bytes& stream) { return Bytes(stream.begin() + RAW_STREAM_BODY, stream.end()); }

// What the target holds when the decoder stops having produced `produced`
// bytes: every full block it had to write to keep at most one block unwritten.
inline std::int64_t flushed_after(std::int64_t produced) {
  constexpr auto block = static_cast<std::int64_t>(FLUSH_BLOCK_SIZE);
  return produced <= 0 ? 0 : (produced - 1) / block * block;
}

inline Bytes prefix(const Bytes& bytes, std::int64_t n) {
  return Bytes(bytes.begin(), bytes.begin() + std::clamp<std::int64_t>(n, 0, static_cast<std::int64_t>(bytes.size())));
}

}  // namespace vesk::test
