#include "scan.hpp"

#include <algorithm>

namespace vesk {

std::int64_t SpanReader::read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) {
  if (offset < 0) return -1;
  if (offset >= length_) return 0;
  const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), length_ - offset));
  const std::int64_t got = base_.read_at(start_ + offset, buffer, n);
  if (got < 0) read_failed_ = true;
  return got;
}

ScanSummary scan_packed(Reader&, std::int64_t, const ScanOptions&, const FindSink&) { return {}; }

ScanResult scan_packed(Reader& in, std::int64_t size, const ScanOptions& options) {
  ScanResult result;
  result.summary = scan_packed(in, size, options, [&result](const Find& find) {
    result.finds.push_back(find);
    return true;
  });
  return result;
}

SpanReader find_span(Reader& in, std::int64_t size, const Find& find) {
  const std::int64_t rest = std::max<std::int64_t>(size - find.offset, 0);
  return SpanReader(in, find.offset, find.end_known ? std::min(find.packed_length, rest) : rest);
}

}  // namespace vesk
