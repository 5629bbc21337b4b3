// MD5, SHA-1 and SHA-256 of our own: against the system's tools on the
// lengths around the padding's edges, fed whole and in pieces; against
// published values where the tools are missing; and the sink that hashes
// what the decoders write.
#include "digest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes.hpp"
#include "decode.hpp"
#include "decoders.hpp"
#include "hashing_writer.hpp"
#include "memory_io.hpp"
#include "packer.hpp"
#include "system_digest.hpp"
#include "temp_files.hpp"

namespace vesk::test {
namespace {

// data given to a new digest in pieces of the sizes in turn (all of it at
// once when there are none), asking for the digest between pieces.
std::string digest_in_pieces(DigestKind kind, const Bytes& data, const std::vector<std::size_t>& pieces) {
  Digest digest(kind);
  if (pieces.empty()) {
    digest.update(data);
    return digest.hex();
  }
  std::size_t at = 0;
  for (std::size_t i = 0; at < data.size(); ++i) {
    const std::size_t n = std::min(pieces[i % pieces.size()], data.size() - at);
    digest.update({data.data() + at, n});
    if (pieces.size() > 1) (void)digest.hex();  // the digest so far leaves the state as it was
    at += n;
  }
  return digest.hex();
}

TEST(Digest, MatchesTheSystemsToolsAroundEveryPaddingEdge) {
  TempDir dir;
  write_file(dir.path() / "empty", {});
  if (!system_digest(DigestKind::sha256, dir.path() / "empty")) GTEST_SKIP() << "no sha256sum here";
  // The padding takes one block up to 55 bytes left over, two from 56; the
  // blocks are 64 bytes.
  const std::size_t lengths[] = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 1 << 20};
  const std::vector<std::vector<std::size_t>> feeds = {{}, {1}, {3, 61, 7, 127, 1, 64, 200}, {64}, {65536}};
  for (const std::size_t length : lengths) {
    const Bytes data = random_bytes(length, static_cast<unsigned>(length));
    const auto path = dir.path() / ("data." + std::to_string(length));
    write_file(path, data);
    for (const DigestKind kind : DIGEST_KINDS) {
      const auto expected = system_digest(kind, path);
      ASSERT_TRUE(expected) << digest_name(kind) << " on " << path;
      for (const auto& pieces : feeds) {
        SCOPED_TRACE(std::string(digest_name(kind)) + " of " + std::to_string(length) + " bytes, in " +
                     std::to_string(pieces.size()) + " piece sizes");
        EXPECT_EQ(digest_in_pieces(kind, data, pieces), *expected);
      }
    }
  }
}

// Published values, so that the digests are checked where the system's
// tools are not (under wine) too.
TEST(Digest, PublishedValues) {
  struct Case {
    std::string input;
    const char* md5;
    const char* sha1;
    const char* sha256;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits in the first block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21", "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.input.size()) + " bytes");
    const Bytes data = bytes(c.input);
    EXPECT_EQ(digest_in_pieces(DigestKind::md5, data, {}), c.md5);
    EXPECT_EQ(digest_in_pieces(DigestKind::sha1, data, {}), c.sha1);
    EXPECT_EQ(digest_in_pieces(DigestKind::sha256, data, {7, 1, 100}), c.sha256);
  }
}

DigestSet every_kind() {
  DigestSet all;
  for (const DigestKind kind : DIGEST_KINDS) all.add(kind);
  return all;
}

class HashingWriterDecoders : public testing::TestWithParam<NamedDecoder> {};

// Each decoder writes its blocks in order, so the digests are those of the
// restored bytes; a decoder writing elsewhere would fail here, its write
// refused.
TEST_P(HashingWriterDecoders, HashesWhatTheDecoderRestores) {
  // Several of the decoders' flush blocks, compressible and not.
  Bytes data = random_bytes(300000, 5);
  for (std::size_t i = 0; i < 600000; ++i) data.push_back(static_cast<std::uint8_t>("catalogue "[i % 10]));
  MemoryReader in(data);
  MemoryWriter packed;
  pack(in, static_cast<std::int64_t>(data.size()), packed, {6, "DATA.BIN"});
  MemoryReader source(packed.bytes);
  HashingWriter sink(every_kind());
  const DecodeResult result = decode_packed(source, sink, GetParam().decoder);
  EXPECT_EQ(result.output_size, static_cast<std::int64_t>(data.size()));
  EXPECT_EQ(sink.end(), static_cast<std::int64_t>(data.size()));
  EXPECT_TRUE(sink.in_order());
  for (const DigestKind kind : DIGEST_KINDS) {
    EXPECT_EQ(sink.digests().of(kind), digest_in_pieces(kind, data, {})) << digest_name(kind);
  }
}

INSTANTIATE_TEST_SUITE_P(All, HashingWriterDecoders, testing::ValuesIn(BODY_DECODERS), DecoderName());

TEST(HashingWriter, RefusesWritesOutOfOrderAndThenGivesNoDigest) {
  const Bytes data = bytes("0123456789");
  struct Case {
    const char* label;
    std::int64_t second_at;  // the first write is data at 0
    bool taken;
  };
  const Case cases[] = {
      {"right after", 10, true}, {"overlapping", 5, false}, {"again at 0", 0, false}, {"after a gap", 11, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HashingWriter sink(DigestSet().add(DigestKind::sha256));
    ASSERT_EQ(sink.write_at(0, data.data(), data.size()), 10);
    EXPECT_EQ(sink.write_at(c.second_at, data.data(), data.size()), c.taken ? 10 : -1);
    EXPECT_EQ(sink.in_order(), c.taken);
    // Once out of order, even the write that would have been next is refused.
    EXPECT_EQ(sink.write_at(sink.end(), data.data(), 1), c.taken ? 1 : -1);
    const HexDigests digests = sink.digests();
    const auto expected = c.taken
                              ? std::optional(digest_in_pieces(DigestKind::sha256, bytes("012345678901234567890"), {}))
                              : std::nullopt;
    EXPECT_EQ(digests.of(DigestKind::sha256), expected);
  }
}

TEST(HashingWriter, WithoutKindsOnlyCounts) {
  HashingWriter sink{DigestSet()};
  const Bytes data = random_bytes(100, 1);
  EXPECT_EQ(sink.write_at(0, data.data(), data.size()), 100);
  EXPECT_EQ(sink.end(), 100);
  for (const DigestKind kind : DIGEST_KINDS) EXPECT_FALSE(sink.digests().of(kind)) << digest_name(kind);
}

}  // namespace
}  // namespace vesk::test
