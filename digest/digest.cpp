/*
 * Computes MD5, SHA-1 and SHA-256 digests of bytes fed in pieces of any size and gives them as
 * lowercase hex. update cuts the input into 64-byte blocks and keeps a partial one back; compress
 * passes whole blocks to the block function of the kind, which folds them into the state words.
 * hex pads and finishes a copy, so a digest can be read midway and then fed further. Outside the
 * block functions, the kinds differ only by their traits: name, number of words, byte order and
 * starting values.
 */
#include "digest.hpp"

#include <bit>
#include <cstring>

namespace vesk {

namespace {

using std::rotl;
using std::uint32_t;
using std::uint8_t;

// Put together byte by byte, so neither the alignment of p nor the machine's byte order matters:
// 01 02 03 04 gives 0x01020304 here and 0x04030201 in load_le32. The braces widen each byte first,
// so the shifts are done unsigned and not in int.
uint32_t load_be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
uint32_t load_le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// SHA-256 (FIPS 180-4). The eight working variables are not shifted along
// each round: the rounds take them in turn, eight rounds to a turn.
constexpr uint32_t SHA256_K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Only d and h are written: they are the next round's e and a, as the caller passes the variables
// moved on by one place. The left rotations by 26, 21, 7 and 30, 19, 10 are the standard's right
// rotations by 6, 11, 25 and 2, 13, 22.
inline void sha256_round(uint32_t a, uint32_t b, uint32_t c, uint32_t& d, uint32_t e, uint32_t f, uint32_t g,
                         uint32_t& h, uint32_t k_plus_w) {
  const uint32_t t1 = h + (rotl(e, 26) ^ rotl(e, 21) ^ rotl(e, 7)) + ((e & f) ^ (~e & g)) + k_plus_w;
  const uint32_t t2 = (rotl(a, 30) ^ rotl(a, 19) ^ rotl(a, 10)) + ((a & b) ^ (a & c) ^ (b & c));
  d += t1;
  h = t1 + t2;
}

void sha256_blocks(uint32_t* state, const uint8_t* p, std::size_t count) {
  for (; count > 0; --count, p += 64) {
    uint32_t w[64];
    for (std::size_t i = 0; i < 16; ++i) w[i] = load_be32(p + 4 * i);
    // Each further word needs words up to 16 back, so they are made in rising order: w[16] comes
    // from w[0], w[1], w[9] and w[14]. The last term of s0 and s1 is a plain shift, not a
    // rotation.
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = rotl(w[i - 15], 25) ^ rotl(w[i - 15], 14) ^ (w[i - 15] >> 3);
      const uint32_t s1 = rotl(w[i - 2], 15) ^ rotl(w[i - 2], 13) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; i += 8) {
      // The first round leaves its new a in h, so the second passes h first, and so on. After
      // eight rounds every value is back under its own name and the loop can repeat.
      sha256_round(a, b, c, d, e, f, g, h, SHA256_K[i] + w[i]);
      sha256_round(h, a, b, c, d, e, f, g, SHA256_K[i + 1] + w[i + 1]);
      sha256_round(g, h, a, b, c, d, e, f, SHA256_K[i + 2] + w[i + 2]);
      sha256_round(f, g, h, a, b, c, d, e, SHA256_K[i + 3] + w[i + 3]);
      sha256_round(e, f, g, h, a, b, c, d, SHA256_K[i + 4] + w[i + 4]);
      sha256_round(d, e, f, g, h, a, b, c, SHA256_K[i + 5] + w[i + 5]);
      sha256_round(c, d, e, f, g, h, a, b, SHA256_K[i + 6] + w[i + 6]);
      sha256_round(b, c, d, e, f, g, h, a, SHA256_K[i + 7] + w[i + 7]);
    }
    // The block's result is added to the state it started from, modulo 2^32; the next block starts
    // from the sum.
    state[0] += a, state[1] += b, state[2] += c, state[3] += d;
    state[4] += e, state[5] += f, state[6] += g, state[7] += h;
  }
}

// SHA-1 (FIPS 180-4), five rounds to a turn of its five variables.
template <int ROUND>
inline void sha1_round(uint32_t a, uint32_t& b, uint32_t c, uint32_t d, uint32_t& e, uint32_t w) {
  uint32_t f = 0;
  uint32_t k = 0;
  if constexpr (ROUND == 0) {
    // Takes the bit of c where b is 1 and that of d where b is 0.
    f = d ^ (b & (c ^ d));
    k = 0x5a827999;
  } else if constexpr (ROUND == 1) {
    f = b ^ c ^ d;
    k = 0x6ed9eba1;
  } else if constexpr (ROUND == 2) {
    // The majority: a bit is 1 where at least two of b, c and d have it.
    f = (b & c) | (d & (b | c));
    k = 0x8f1bbcdc;
  } else {
    f = b ^ c ^ d;
    k = 0xca62c1d6;
  }
  // e now holds what the next round calls a, and the rotated b is its c.
  e += rotl(a, 5) + f + k + w;
  b = rotl(b, 30);
}

// The message words, from the sixteenth on made as the rounds reach them in
// a ring of sixteen: as one array of 80, GCC vectorizes their making, which
// their chain (each needs the one three back) makes three times slower.
inline uint32_t sha1_word(uint32_t* w, int i) {
  if (i < 16) return w[i];
  // The word 16 back shares slot i & 15 with the new one, which replaces it. For i = 16 the slots
  // read are 13, 8, 2 and 0. This holds only if i rises by one from call to call, with none left
  // out or repeated.
  w[i & 15] = rotl(w[(i - 3) & 15] ^ w[(i - 8) & 15] ^ w[(i - 14) & 15] ^ w[i & 15], 1);
  return w[i & 15];
}

// Runs rounds ROUND * 20 to ROUND * 20 + 19. Four turns of five bring the variables back to their
// own names, while w carries its ring on to the next twenty, so the four instances must run in
// order.
template <int ROUND>
inline void sha1_twenty(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e, uint32_t* w) {
  for (int i = ROUND * 20; i < ROUND * 20 + 20; i += 5) {
    sha1_round<ROUND>(a, b, c, d, e, sha1_word(w, i));
    sha1_round<ROUND>(e, a, b, c, d, sha1_word(w, i + 1));
    sha1_round<ROUND>(d, e, a, b, c, sha1_word(w, i + 2));
    sha1_round<ROUND>(c, d, e, a, b, sha1_word(w, i + 3));
    sha1_round<ROUND>(b, c, d, e, a, sha1_word(w, i + 4));
  }
}

void sha1_blocks(uint32_t* state, const uint8_t* p, std::size_t count) {
  for (; count > 0; --count, p += 64) {
    uint32_t w[16];
    for (std::size_t i = 0; i < 16; ++i) w[i] = load_be32(p + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    sha1_twenty<0>(a, b, c, d, e, w);
    sha1_twenty<1>(a, b, c, d, e, w);
    sha1_twenty<2>(a, b, c, d, e, w);
    sha1_twenty<3>(a, b, c, d, e, w);
    state[0] += a, state[1] += b, state[2] += c, state[3] += d, state[4] += e;
  }
}

// MD5 (RFC 1321): four rounds of sixteen steps, each round with its own
// function, order of the message words and shifts.
constexpr uint32_t MD5_K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

template <int ROUND>
inline void md5_step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x_plus_k, int shift) {
  uint32_t f = 0;
  if constexpr (ROUND == 0) {
    f = d ^ (b & (c ^ d));
  } else if constexpr (ROUND == 1) {
    // The choice of the first round with d as the selector: b where d is 1, else c.
    f = c ^ (d & (b ^ c));
  } else if constexpr (ROUND == 2) {
    f = b ^ c ^ d;
  } else {
    f = c ^ (b | ~d);
  }
  a = b + rotl(a + f + x_plus_k, shift);
}

// Message word of step i (0..63) in round i / 16.
constexpr int md5_word(int i) {
  // i need not be reduced to its place in the round, since multiples of 16 vanish in the
  // remainder: step 16 takes word 1, step 17 word 6, step 32 word 5. The factors are odd, so each
  // round uses every word once.
  switch (i / 16) {
    case 0: return i;
    case 1: return (5 * i + 1) % 16;
    case 2: return (3 * i + 5) % 16;
    default: return (7 * i) % 16;
  }
}

// A turn is four steps, after which the variables are back in place and the same four shifts apply
// again.
template <int ROUND>
inline void md5_sixteen(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t* x, const int* shifts) {
  for (int j = 0; j < 16; j += 4) {
    const int i = ROUND * 16 + j;
    md5_step<ROUND>(a, b, c, d, x[md5_word(i)] + MD5_K[i], shifts[0]);
    md5_step<ROUND>(d, a, b, c, x[md5_word(i + 1)] + MD5_K[i + 1], shifts[1]);
    md5_step<ROUND>(c, d, a, b, x[md5_word(i + 2)] + MD5_K[i + 2], shifts[2]);
    md5_step<ROUND>(b, c, d, a, x[md5_word(i + 3)] + MD5_K[i + 3], shifts[3]);
  }
}

void md5_blocks(uint32_t* state, const uint8_t* p, std::size_t count) {
  static constexpr int SHIFTS[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  for (; count > 0; --count, p += 64) {
    uint32_t x[16];
    for (std::size_t i = 0; i < 16; ++i) x[i] = load_le32(p + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    md5_sixteen<0>(a, b, c, d, x, SHIFTS[0]);
    md5_sixteen<1>(a, b, c, d, x, SHIFTS[1]);
    md5_sixteen<2>(a, b, c, d, x, SHIFTS[2]);
    md5_sixteen<3>(a, b, c, d, x, SHIFTS[3]);
    state[0] += a, state[1] += b, state[2] += c, state[3] += d;
  }
}

// A kind with fewer than eight words leaves the rest of initial zero; neither its block function
// nor hex reads them.
struct KindTraits {
  std::string_view name;
  std::size_t words;  // of state in the digest
  bool big_endian;
  std::array<uint32_t, 8> initial;
};

// The tables are static, so the reference stays valid after the call.
const KindTraits& traits(DigestKind kind) {
  static constexpr KindTraits MD5{"md5", 4, false, {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}};
  static constexpr KindTraits SHA1{"sha1", 5, true, {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0}};
  static constexpr KindTraits SHA256{
      "sha256",
      8,
      true,
      {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19}};
  switch (kind) {
    case DigestKind::md5: return MD5;
    case DigestKind::sha1: return SHA1;
    case DigestKind::sha256: break;
  }
  return SHA256;
}

}  // namespace

std::string_view digest_name(DigestKind kind) { return traits(kind).name; }

// The match is exact, case included: "sha1" is found, "SHA1" is not.
std::optional<DigestKind> digest_kind(std::string_view name) {
  for (const DigestKind kind : DIGEST_KINDS) {
    if (digest_name(kind) == name) return kind;
  }
  return std::nullopt;
}

Digest::Digest(DigestKind kind) : kind_(kind), state_(traits(kind).initial) {}

// A count of 0 leaves the state as it is, which update relies on when less than a block is left.
void Digest::compress(const std::uint8_t* blocks, std::size_t count) {
  switch (kind_) {
    case DigestKind::md5: md5_blocks(state_.data(), blocks, count); return;
    case DigestKind::sha1: sha1_blocks(state_.data(), blocks, count); return;
    case DigestKind::sha256: sha256_blocks(state_.data(), blocks, count); return;
  }
}

// On return pending_size_ is below BLOCK, which hex needs for its padding. With 50 bytes pending
// and 100 coming in, 14 complete the block, 64 are compressed in place and 22 are kept.
void Digest::update(std::span<const std::uint8_t> bytes) {
  length_ += bytes.size();
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  if (pending_size_ > 0) {
    const std::size_t take = std::min(n, BLOCK - pending_size_);
    std::memcpy(pending_.data() + pending_size_, p, take);
    pending_size_ += take;
    p += take;
    n -= take;
    // Still short of a block, so all the input has been taken.
    if (pending_size_ < BLOCK) return;
    compress(pending_.data(), 1);
    pending_size_ = 0;
  }
  // Whole blocks straight from the caller's bytes, without a copy.
  compress(p, n / BLOCK);
  p += n / BLOCK * BLOCK;
  n %= BLOCK;
  if (n > 0) std::memcpy(pending_.data(), p, n);
  pending_size_ = n;
}

std::string Digest::hex() const {
  Digest last = *this;
  const KindTraits& t = traits(kind_);
  // The padding: a one bit, zeros up to 8 bytes short of a block's end, then
  // the length in bits, in the byte order of the kind's words.
  std::array<std::uint8_t, 2 * BLOCK> tail{};
  tail[0] = 0x80;
  // The tail ends exactly at a block's end and needs at least 9 bytes, the 0x80 and the length.
  // With 55 pending it is 9 bytes long; with 56 they no longer fit, and it runs through a further
  // block, 72 bytes.
  const std::size_t zeros_to = (pending_size_ < BLOCK - 8 ? BLOCK : 2 * BLOCK) - pending_size_;
  const std::uint64_t bits = length_ * 8;
  for (std::size_t i = 0; i < 8; ++i) {
    // i counts from the lowest byte of the length: it goes last in big-endian order, first of the
    // eight in little-endian.
    const std::size_t at = t.big_endian ? zeros_to - 1 - i : zeros_to - 8 + i;
    tail[at] = static_cast<std::uint8_t>(bits >> (8 * i));
  }
  // This completes the last block, so nothing stays pending and last.state_ is final.
  last.update({tail.data(), zeros_to});
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(t.words * 8);
  for (std::size_t i = 0; i < t.words; ++i) {
    const std::uint32_t word = last.state_[i];
    for (int b = 0; b < 4; ++b) {
      // Bytes leave a word in the order they were loaded in: a big-endian kind starts with the top
      // byte, while MD5 would write 0x67452301 as "01234567".
      const int shift = t.big_endian ? 24 - 8 * b : 8 * b;
      const auto byte = static_cast<std::uint8_t>(word >> shift);
      text += DIGITS[byte >> 4];
      text += DIGITS[byte & 15];
    }
  }
  return text;
}

}  // namespace vesk
