// A sink that counts the bytes the decoder writes and hashes them as they
// come, for checking files against a catalogue without restoring them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "digest.hpp"
#include "io.hpp"

namespace vesk {

// The hex digest of each kind, where one was asked for and made.
class HexDigests {
 public:
  const std::optional<std::string>& of(DigestKind kind) const { return texts_[static_cast<std::size_t>(kind)]; }
  void set(DigestKind kind, std::string hex) { texts_[static_cast<std::size_t>(kind)] = std::move(hex); }

 private:
  std::array<std::optional<std::string>, DIGEST_KINDS.size()> texts_;
};

class HashingWriter final : public Writer {
 public:
  explicit HashingWriter(DigestSet kinds);
  // The decoder writes each block right after the last (its flushes are in
  // order, from whichever thread writes them); a write anywhere else would
  // hash bytes out of their order, so it is refused and nothing is hashed
  // after it.
  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override;
  // The bytes taken: where the next write must start.
  std::int64_t end() const { return end_; }
  bool in_order() const { return in_order_; }
  // The digests of the bytes taken, for the kinds asked; none after a write
  // out of order.
  HexDigests digests() const;

 private:
  std::vector<Digest> digests_;
  std::int64_t end_ = 0;
  bool in_order_ = true;
};

}  // namespace vesk
