// Placeholder encoder: every byte a literal under a flat 8-bit code. Correct,
// never smaller than the input; the real parse replaces it.
#include "packer.hpp"

#include <vector>

#include "packed_format.hpp"

namespace vesk {

namespace {

class BitSink {
 public:
  explicit BitSink(Writer& out) : out_(out) {}
  void bits(std::uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      if (fill_ == 0) buffer_.push_back(0);
      if ((value >> i) & 1u) buffer_.back() = static_cast<std::uint8_t>(buffer_.back() | (1u << fill_));
      fill_ = (fill_ + 1) & 7;
      if (fill_ == 0 && buffer_.size() >= 65536) drain();
    }
  }
  // Pads the last byte with zero bits and writes everything out.
  std::int64_t finish() {
    fill_ = 0;
    drain();
    return offset_;
  }

 private:
  void drain() {
    const std::size_t n = fill_ == 0 ? buffer_.size() : buffer_.size() - 1;
    if (n == 0) return;
    if (out_.write_at(offset_, buffer_.data(), n) != static_cast<std::int64_t>(n)) throw PackError("write failed");
    offset_ += static_cast<std::int64_t>(n);
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
  }
  Writer& out_;
  std::vector<std::uint8_t> buffer_;
  unsigned fill_ = 0;
  std::int64_t offset_ = 0;
};

void flat_tree(BitSink& sink, unsigned depth, unsigned prefix) {
  if (depth == 8) {
    sink.bits(1, 1);
    sink.bits(prefix, 8);
    return;
  }
  sink.bits(0, 1);
  flat_tree(sink, depth + 1, prefix << 1);
  flat_tree(sink, depth + 1, (prefix << 1) | 1);
}

unsigned reverse8(unsigned v) {
  unsigned r = 0;
  for (int i = 0; i < 8; ++i) r |= ((v >> i) & 1u) << (7 - i);
  return r;
}

}  // namespace

PackResult pack(Reader& input, std::int64_t size, Writer& out, const PackOptions& options) {
  if (size < 0 || size > 0x7FFFFFFF) throw PackError("input is too large for a packed file");
  BitSink sink(out);
  for (auto b : PACKED_MAGIC) sink.bits(b, 8);
  for (std::size_t i = 0; i < NAME_FIELD_SIZE; ++i) {
    sink.bits(i < options.stored_name.size() ? static_cast<std::uint8_t>(options.stored_name[i]) : 0, 8);
  }
  sink.bits(VERSION_MAJOR, 8);
  sink.bits(VERSION_MINOR, 8);
  sink.bits(static_cast<std::uint32_t>(size) & 0xFFFF, 16);
  sink.bits(static_cast<std::uint32_t>(size) >> 16, 16);
  flat_tree(sink, 0, 0);
  sink.bits(1, 1);  // length tree: one leaf
  sink.bits(0, 8);
  sink.bits(1, 1);  // distance tree: one leaf
  sink.bits(0, 8);
  std::vector<std::uint8_t> chunk(65536);
  for (std::int64_t at = 0; at < size;) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(size - at, static_cast<std::int64_t>(chunk.size())));
    const std::int64_t n = input.read_at(at, chunk.data(), want);
    if (n <= 0) throw PackError("read failed");
    for (std::int64_t i = 0; i < n; ++i) {
      sink.bits(1, 1);
      sink.bits(reverse8(chunk[static_cast<std::size_t>(i)]), 8);  // the tree walk takes the top bit first
    }
    at += n;
  }
  return {sink.finish()};
}

}  // namespace vesk
