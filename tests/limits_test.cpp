// The limits the decoder must hold whatever a stream claims: the node cap of
// a tree, the deepest tree, and sizes and run counts far beyond the body.
#include <gtest/gtest.h>

#include "code_tree.hpp"
#include "decode.hpp"
#include "decoders.hpp"
#include "memory_io.hpp"
#include "packed_streams.hpp"
#include "schedule.hpp"

namespace vesk {
namespace {

using test::BitWriter;
using test::Bytes;

struct Failure {
  std::string message;
  std::size_t tree_nodes = 0;
};

// Reads just the three trees of an encoding that starts at bit 0.
Failure read_three_trees(const Bytes& encoding) {
  MemoryReader in(encoding);
  UnpackState state;
  state.source = &in;
  reset_state(state);
  try {
    read_trees(state);
  } catch (const UnpackError& e) {
    return {e.what(), state.tree_nodes};
  }
  return {"", state.tree_nodes};
}

TEST(TreeNodeCap, ThreeTreesOfOneNodeBelowTheCapAreRead) {
  BitWriter w;
  for (int tree = 0; tree < 3; ++tree) w.balanced_tree(MAX_TREE_NODES / 2);  // 65535 nodes each
  const Failure f = read_three_trees(w.finish());
  EXPECT_EQ(f.message, "");
  EXPECT_EQ(f.tree_nodes, MAX_TREE_NODES - 1);
}

TEST(TreeNodeCap, The65537thNodeIsRefused) {
  BitWriter w;
  w.balanced_tree(MAX_TREE_NODES / 2 + 1);  // 65537 nodes
  w.bit(1).byte(0).bit(1).byte(0);
  const Failure f = read_three_trees(w.finish());
  EXPECT_EQ(f.message, MSG_TREE_MEMORY);
  EXPECT_EQ(f.tree_nodes, MAX_TREE_NODES);  // the 65536th was made
}

// A whole stream decoded through a literal tree at the cap: the codes are
// 15 bits long, leaf i = i & 0xFF.
TEST(TreeNodeCap, DecodesThroughATreeAtTheCap) {
  BitWriter w;
  w.header("CAP.BIN", 3);
  w.balanced_tree(MAX_TREE_NODES / 2);
  w.bit(1).byte(0).bit(1).byte(0);
  for (std::uint32_t leaf : {0x41u, 0x7FFFu, 0x4242u}) {
    w.bit(1);
    for (int i = 14; i >= 0; --i) w.bit((leaf >> i) & 1u);
  }
  const Bytes stream = w.finish();
  for (const BodyDecoder decoder : test::all_decoders()) {
    MemoryReader in(stream);
    MemoryWriter out;
    decode_packed(in, out, decoder);
    EXPECT_EQ(out.bytes, (Bytes{0x41, 0xFF, 0x42})) << test::decoder_name(decoder);
  }
}

// A literal tree whose zero side is a chain of `inner` inner nodes; its
// deepest two leaves are at depth `inner`.
Bytes chain_stream(int inner) {
  BitWriter w;
  w.header("DEEP.BIN", 3);
  for (int i = 0; i < inner; ++i) w.bit(0);
  for (int i = 0; i <= inner; ++i) w.bit(1).byte(static_cast<std::uint8_t>(0xA0 + i % 64));
  w.bit(1).byte(0).bit(1).byte(0);
  w.bit(1).code(std::string(static_cast<std::size_t>(inner), '0'));            // deepest zero leaf
  w.bit(1).code(std::string(static_cast<std::size_t>(inner) - 1, '0') + "1");  // deepest one leaf
  w.bit(1).code("1");                                                          // the root's one leaf
  return w.finish();
}

TEST(TreeDepth, LeavesAtDepth259AreDecoded) {
  const Bytes stream = chain_stream(MAX_TREE_DEPTH - 1);
  for (const BodyDecoder decoder : test::all_decoders()) {
    MemoryReader in(stream);
    MemoryWriter out;
    decode_packed(in, out, decoder);
    EXPECT_EQ(out.bytes, (Bytes{0xA0, 0xA1, 0xA0 + 259 % 64})) << test::decoder_name(decoder);
  }
}

TEST(TreeDepth, ANodeAtDepth260IsRefusedBeforeItIsMade) {
  const Bytes stream = chain_stream(MAX_TREE_DEPTH);
  MemoryReader in(stream);
  UnpackState state;
  state.source = &in;
  try {
    read_packed_head(state);
    FAIL() << "accepted";
  } catch (const UnpackError& e) {
    EXPECT_EQ(std::string(e.what()), MSG_BAD_TREE);
  }
  EXPECT_EQ(state.tree_nodes, static_cast<std::size_t>(MAX_TREE_DEPTH));  // depths 0..259
}

struct Claim {
  const char* name;
  Bytes stream;
  std::string_view message;
  Bytes target;  // what the target holds at the end
};

// Claims far beyond what the body holds end as soon as the body does.
std::vector<Claim> claims() {
  std::vector<Claim> out;
  {
    // Eight long matches of 8191 under a size of 2^31 - 1: a 19-byte body.
    BitWriter w;
    w.header("BIG.BIN", 0x7FFFFFFF);
    w.bit(1).byte('Q').bit(1).byte(LENGTH_CODE_LONG).bit(1).byte(0);
    w.bit(1);  // one literal, then matches at distance 1 repeat it
    for (int i = 0; i < 8; ++i) w.bit(0).bits(8191, 13).bits(1, 5);
    // One block per token goes out; the bytes of the last block stay unwritten.
    out.push_back({"size 2^31-1, long matches", w.finish(), MSG_READ_PAST_END,
                   Bytes(static_cast<std::size_t>(flush_due(1 + 8 * 8191)), 'Q')});
  }
  {
    BitWriter w;
    w.header("BIG.BIN", 0x7FFFFFFF);
    w.bit(1).byte('Q').bit(1).byte(3).bit(1).byte(0);
    w.bit(1).bit(1).bit(1);
    out.push_back({"size 2^31-1, three literals", w.finish(), MSG_READ_PAST_END, {}});
  }
  {
    // 20047 bytes: the last block is short.
    const Bytes stream = test::raw_stream(0x7FFFFFFF, 0x7FFFFFFF, 20000);
    out.push_back({"raw run of 2^31-1 over 20000 bytes", stream, MSG_READ_PAST_END,
                   test::prefix(test::raw_stream_output(stream), flush_due(12 + 20000))});
  }
  {
    // 20480 bytes, five whole blocks: the next read finds nothing.
    const Bytes stream = test::raw_stream(0x7FFFFFFF, 12, 5 * 4096 - 47);
    out.push_back({"raw run of 2^31-1 ending on a block boundary", stream, MSG_READ_ERROR,
                   test::prefix(test::raw_stream_output(stream), flush_due(12 + 5 * 4096 - 47))});
  }
  return out;
}

TEST(HugeClaims, EndWithTheBody) {
  for (const Claim& claim : claims()) {
    for (const BodyDecoder decoder : test::all_decoders()) {
      SCOPED_TRACE(std::string(claim.name) + ", " + test::decoder_name(decoder));
      MemoryReader in(claim.stream);
      MemoryWriter out;
      try {
        decode_packed(in, out, decoder);
        ADD_FAILURE() << "decoded";
      } catch (const UnpackError& e) {
        EXPECT_EQ(std::string(e.what()), claim.message);
      }
      EXPECT_EQ(out.bytes, claim.target);
    }
  }
}

}  // namespace
}  // namespace vesk
