// The digests software catalogues name files by (MD5, SHA-1, SHA-256), of our
// own: the system's crypto library is not on every target the tools build for
// (mingw, emscripten), and these three are small. Streaming: update() with
// the bytes in order, in pieces of any size, then hex().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesk {

enum class DigestKind : std::uint8_t { md5, sha1, sha256 };

// Every kind, in the order catalogues list them (weakest first).
constexpr std::array<DigestKind, 3> DIGEST_KINDS = {DigestKind::md5, DigestKind::sha1, DigestKind::sha256};

// "md5", "sha1", "sha256": the names the options and the JSON keys use.
std::string_view digest_name(DigestKind kind);
std::optional<DigestKind> digest_kind(std::string_view name);

class Digest {
 public:
  explicit Digest(DigestKind kind);
  DigestKind kind() const { return kind_; }
  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything given so far, in lower-case hex; more may
  // follow, since the state is left as it is.
  std::string hex() const;

 private:
  static constexpr std::size_t BLOCK = 64;  // all three work on 64-byte blocks
  void compress(const std::uint8_t* blocks, std::size_t count);

  DigestKind kind_;
  std::array<std::uint32_t, 8> state_{};
  std::array<std::uint8_t, BLOCK> pending_{};
  std::size_t pending_size_ = 0;
  std::uint64_t length_ = 0;  // bytes given
};

// A set of kinds, for the callers that ask for several at once.
class DigestSet {
 public:
  constexpr DigestSet() = default;
  constexpr DigestSet& add(DigestKind kind) {
    bits_ |= bit(kind);
    return *this;
  }
  constexpr bool has(DigestKind kind) const { return (bits_ & bit(kind)) != 0; }
  constexpr bool empty() const { return bits_ == 0; }

 private:
  static constexpr unsigned bit(DigestKind kind) { return 1u << static_cast<unsigned>(kind); }
  unsigned bits_ = 0;
};

}  // namespace vesk
