// What the tests of the C interface share: packing into a buffer, and
// callbacks over bytes in memory that read in dribs, fail or keep each call.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "capi_records.hpp"
#include "vesk/vesk.h"

namespace vesk::test {

inline Bytes pack_buffer(const Bytes& data, const char* name, int level) {
  unsigned char* output = nullptr;
  std::size_t size = 0;
  auto error = sized<vesk_error>();
  const vesk_pack_options options{sizeof options, level, 0, 0};
  EXPECT_EQ(vesk_pack(data.data(), data.size(), name, &options, &output, &size, &error), VESK_OK) << error.message;
  Bytes packed(output, output + size);
  vesk_free(output);
  return packed;
}

// A source that hands out at most `step` bytes a call and counts them.
struct Source {
  const Bytes* data;
  std::size_t step;
  std::size_t at = 0;
  std::int64_t fail_after = -1;  // once this many bytes were read, fail
  std::int64_t failure = -1;     // what a failed call returns; 0: one byte more than asked
  static std::int64_t read(void* context, unsigned char* buffer, std::size_t size) {
    auto& s = *static_cast<Source*>(context);
    if (s.fail_after >= 0 && s.at >= static_cast<std::size_t>(s.fail_after)) {
      return s.failure == 0 ? static_cast<std::int64_t>(size) + 1 : s.failure;
    }
    const std::size_t n = std::min({size, s.step, s.data->size() - s.at});
    if (n != 0) std::memcpy(buffer, s.data->data() + s.at, n);
    s.at += n;
    return static_cast<std::int64_t>(n);
  }
  static std::int64_t read_at(void* context, std::int64_t offset, unsigned char* buffer, std::size_t size) {
    auto& s = *static_cast<Source*>(context);
    s.at = static_cast<std::size_t>(offset);
    return read(context, buffer, size);
  }
};

// A sink that keeps each call's size; a block reaching past fail_offset fails.
struct Sink {
  Bytes bytes;
  std::vector<std::size_t> calls;
  std::int64_t fail_offset = -1;
  static int write(void* context, const unsigned char* data, std::size_t size) {
    auto& s = *static_cast<Sink*>(context);
    s.calls.push_back(size);
    if (s.fail_offset >= 0 && static_cast<std::int64_t>(s.bytes.size() + size) > s.fail_offset) return 1;
    s.bytes.insert(s.bytes.end(), data, data + size);
    return 0;
  }
};

#ifndef _WIN32
// TMPDIR set for a scope, then as it was: where the library's spools go.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const char* folder) {
    const char* now = std::getenv("TMPDIR");
    if (now != nullptr) before_ = now;
    had_ = now != nullptr;
    setenv("TMPDIR", folder, 1);
  }
  ~ScopedTmpdir() { had_ ? setenv("TMPDIR", before_.c_str(), 1) : unsetenv("TMPDIR"); }
  ScopedTmpdir(const ScopedTmpdir&) = delete;
  ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

 private:
  std::string before_;
  bool had_ = false;
};
#endif

}  // namespace vesk::test
