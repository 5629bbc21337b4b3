// Salvage: at a failure of the source the target keeps every byte the
// tokens produced before it, the window's unwritten bytes and those of a raw
// run cut off included, for every body decoder; a failed write keeps what was
// written and nothing more.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checks.hpp"
#include "decoders.hpp"
#include "faulty_io.hpp"
#include "packed_streams.hpp"
#include "schedule.hpp"

namespace vesk {
namespace {

using test::Bytes;
using test::FaultKind;

constexpr auto BLOCK = static_cast<std::int64_t>(READ_BLOCK_SIZE);

fuzzing::DecodeOutcome decode(const Bytes& stream, BodyDecoder decoder, Salvage salvage,
                              const test::Fault& write_fault = {}) {
  return fuzzing::run_decoder(stream, decoder, write_fault, {}, salvage);
}

// A token of the fixture: where its bits end in the stream, how much output
// there is after it, and for a raw run the stream byte its head starts at.
struct TokenEnd {
  std::int64_t bits;
  std::int64_t output;
  std::int64_t raw_start = -1;
};

// Literals, matches near and far, a short raw run and one longer than the
// window holds between flush checks: some 23 KB of output from 16 KB of
// stream, so cuts fall in every kind of token and across read and flush
// blocks.
struct Fixture {
  Bytes stream;
  Bytes output;
  std::int64_t body_start = 0;  // the first stream byte after the trees
  std::vector<TokenEnd> tokens;

  // The output a stream cut to its first n bytes has produced.
  std::int64_t produced(std::int64_t n) const {
    std::int64_t out = 0;
    for (const TokenEnd& t : tokens) {
      if (t.bits <= n * 8) {
        out = t.output;
      } else {
        if (t.raw_start >= 0 && n > t.raw_start) out += n - t.raw_start;
        break;
      }
    }
    return out;
  }
};

Fixture make_fixture() {
  Fixture f;
  test::TokenStream s;
  f.body_start = static_cast<std::int64_t>(s.bits().bit_count() + 7) / 8;
  const auto ended = [&](bool raw, std::size_t raw_size = 0) {
    const auto bits = static_cast<std::int64_t>(s.bits().bit_count());
    f.tokens.push_back({bits, static_cast<std::int64_t>(s.output().size()),
                        raw ? bits / 8 - static_cast<std::int64_t>(raw_size) : -1});
  };
  const Bytes text = test::pattern(9000, 3);
  const auto literals = [&](std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i) {
      s.literal(text[i]);
      ended(false);
    }
  };
  const auto raw_run = [&](std::size_t size) {
    s.raw_run(Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size)));
    ended(true, size + RAW_RUN_HEAD_SIZE);
  };
  literals(0, 2000);
  s.match(100, 50);
  ended(false);
  raw_run(300);
  literals(2000, 3000);
  s.match(8000, 3, true);
  ended(false);
  s.match(253, 0);  // a whole window back
  ended(false);
  raw_run(MAX_WINDOWED_RAW_COUNT + 800);
  literals(5000, 500);
  f.stream = s.finish();
  f.output = s.output();
  return f;
}

// Cuts that matter, and a sample of the rest: around every read block, and
// around where each raw run's head and bytes start and end.
std::vector<std::int64_t> cuts(const Fixture& f) {
  std::vector<std::int64_t> at;
  const auto size = static_cast<std::int64_t>(f.stream.size());
  for (std::int64_t n = f.body_start; n < size; ++n) {
    bool near = n % 31 == 0 || n % BLOCK <= 1 || n % BLOCK == BLOCK - 1;
    for (const TokenEnd& t : f.tokens) {
      if (t.raw_start < 0) continue;
      const std::int64_t end = t.bits / 8;
      near = near || (n >= t.raw_start - 2 && n <= t.raw_start + 14) || (n >= end - 2 && n <= end);
    }
    if (near) at.push_back(n);
  }
  return at;
}

TEST(Salvage, KeepsEveryByteProducedBeforeTheStreamEnds) {
  const Fixture f = make_fixture();
  ASSERT_GT(f.stream.size(), 4 * READ_BLOCK_SIZE);
  ASSERT_GT(f.output.size(), 2 * FLUSH_BLOCK_SIZE);
  for (const std::int64_t n : cuts(f)) {
    const Bytes cut = test::prefix(f.stream, n);
    const std::int64_t produced = f.produced(n);
    for (const BodyDecoder decoder : test::all_decoders()) {
      SCOPED_TRACE(std::string(test::decoder_name(decoder)) + ", cut at " + std::to_string(n));
      const auto plain = decode(cut, decoder, Salvage::off);
      const auto kept = decode(cut, decoder, Salvage::decoded);
      // Cut on a block boundary, the next read finds nothing: a read error.
      EXPECT_EQ(kept.message, n % BLOCK == 0 ? MSG_READ_ERROR : MSG_READ_PAST_END);
      EXPECT_EQ(kept.message, plain.message);
      ASSERT_EQ(kept.target, test::prefix(f.output, produced));
      EXPECT_EQ(plain.target, test::prefix(f.output, static_cast<std::int64_t>(plain.target.size())));
      EXPECT_LE(plain.target.size(), kept.target.size());
    }
  }
}

// A small packed text cut inside its first read block: the plain decoder has
// no block to write yet; salvage keeps the text decoded so far, and more of
// it the further the cut.
TEST(Salvage, ACutInTheFirstBlockOfAPackedText) {
  const Bytes original = test::random_words(30000, 5);
  const Bytes packed = test::packed_by_vesk(original, "WORDS.TXT");
  ASSERT_GT(packed.size(), 2 * READ_BLOCK_SIZE);
  for (const BodyDecoder decoder : test::all_decoders()) {
    SCOPED_TRACE(test::decoder_name(decoder));
    std::size_t previous = 0;
    for (std::int64_t n = 400; n <= BLOCK; n += 200) {
      const Bytes cut = test::prefix(packed, n);
      const auto plain = decode(cut, decoder, Salvage::off);
      if (!plain.head_read) continue;  // cut inside the trees
      const auto kept = decode(cut, decoder, Salvage::decoded);
      EXPECT_EQ(kept.message, plain.message);
      EXPECT_TRUE(plain.target.empty());
      EXPECT_EQ(kept.target, test::prefix(original, static_cast<std::int64_t>(kept.target.size())));
      EXPECT_GE(kept.target.size(), previous);
      previous = kept.target.size();
    }
    // 800 bytes of it hold tokens for some hundreds of bytes, the first
    // block for thousands, where the plain decoder leaves nothing.
    EXPECT_GT(decode(test::prefix(packed, 800), decoder, Salvage::decoded).target.size(), 100u);
    EXPECT_GT(previous, 4000u);
  }
}

// The disk fills up: while decoding, salvage writes nothing more than the
// plain decoder, and the failure is the write's; after the stream ends, the
// bytes handed over are written up to where the disk takes them, and the
// failure is still the stream's (a file that cannot hold more is no news of
// the damage), flushed_position counting the bytes written whole.
TEST(Salvage, AFailedWriteKeepsWhatWasWrittenAndNothingMore) {
  const Fixture f = make_fixture();
  const std::int64_t n = f.tokens[f.tokens.size() - 200].bits / 8;  // inside the last literals
  const Bytes cut = test::prefix(f.stream, n);
  const std::int64_t produced = f.produced(n);
  const std::int64_t flushed = flush_due(produced);
  ASSERT_GT(produced - flushed, 100);
  struct Case {
    const char* name;
    std::int64_t cap;  // the disk takes the output bytes before this offset
    std::int64_t kept;
    UnpackMessage message;
  };
  const Case cases[] = {
      {"full before the first block", 100, 100, MSG_WRITE_ERROR},
      {"full at a block's end", flushed, flushed, MSG_READ_PAST_END},
      {"full inside the bytes handed over", flushed + 50, flushed + 50, MSG_READ_PAST_END},
      {"full at their last byte", produced - 1, produced - 1, MSG_READ_PAST_END},
      {"room for all of them", produced, produced, MSG_READ_PAST_END},
  };
  for (const Case& c : cases) {
    for (const BodyDecoder decoder : test::all_decoders()) {
      SCOPED_TRACE(std::string(test::decoder_name(decoder)) + ", " + c.name);
      const auto kept = decode(cut, decoder, Salvage::decoded, fuzzing::capped_at(c.cap));
      EXPECT_EQ(kept.message, c.message);
      EXPECT_EQ(kept.target, test::prefix(f.output, c.kept));
      if (c.cap < flushed) {
        // Failed while decoding: exactly what the plain decoder leaves.
        EXPECT_EQ(kept.target, decode(cut, decoder, Salvage::off, fuzzing::capped_at(c.cap)).target);
      }
    }
  }
  // A write that fails outright, not short, puts none of its bytes.
  for (const BodyDecoder decoder : test::all_decoders()) {
    SCOPED_TRACE(test::decoder_name(decoder));
    const auto kept = decode(cut, decoder, Salvage::decoded, {.offset = flushed + 50, .kind = FaultKind::error});
    EXPECT_EQ(kept.message, MSG_READ_PAST_END);
    EXPECT_EQ(kept.target, test::prefix(f.output, flushed));
  }
}

// A stream that decodes whole is not touched by salvage.
TEST(Salvage, AWholeStreamIsTheSame) {
  const Fixture f = make_fixture();
  for (const BodyDecoder decoder : test::all_decoders()) {
    SCOPED_TRACE(test::decoder_name(decoder));
    const auto kept = decode(f.stream, decoder, Salvage::decoded);
    EXPECT_EQ(kept.message, "");
    EXPECT_EQ(kept.target, f.output);
  }
}

}  // namespace
}  // namespace vesk
