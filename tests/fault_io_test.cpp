// Read and write failures injected through the Reader and Writer interfaces,
// for every body decoder: the right message, and a target holding exactly
// the bytes written before the failure.
#include <gtest/gtest.h>

#include <random>

#include "checks.hpp"
#include "decode.hpp"
#include "decoders.hpp"
#include "faulty_io.hpp"
#include "gate.hpp"
#include "memory_io.hpp"
#include "packed_streams.hpp"
#include "packer.hpp"
#include "schedule.hpp"

namespace vesk {
namespace {

using test::Bytes;
using test::FaultKind;

constexpr auto BLOCK = static_cast<std::int64_t>(READ_BLOCK_SIZE);

// The failure text ("" on success) and the target a decode leaves behind.
fuzzing::DecodeOutcome decode(const Bytes& stream, BodyDecoder decoder, const test::Fault& read_fault,
                              const test::Fault& write_fault = {}, Salvage salvage = Salvage::off) {
  return fuzzing::run_decoder(stream, decoder, write_fault, read_fault, salvage);
}

Bytes packed_random_text(std::size_t size, Bytes& original) {
  std::mt19937 rng(7);
  original.resize(size);
  for (auto& b : original) b = static_cast<std::uint8_t>("abcde \n"[rng() % 7]);
  MemoryReader in(original);
  MemoryWriter out;
  pack(in, static_cast<std::int64_t>(size), out, {6, "T.TXT"});
  return out.bytes;
}

class ReadFaults : public testing::TestWithParam<FaultKind> {};

const char* mode_name(FaultKind kind) { return kind == FaultKind::error ? "Error" : "NoBytes"; }

// One raw run over six blocks: when block k fails, exactly the stream bytes
// before offset k * 4096 have been taken and produced, so the target and
// where the decoder stands are known exactly: the whole blocks of them, and
// with salvage all of them.
TEST_P(ReadFaults, EveryBlockOfARawRun) {
  const Bytes stream = test::raw_stream(5 * static_cast<std::int32_t>(BLOCK));
  const Bytes output = test::raw_stream_output(stream);
  const std::int64_t blocks = (static_cast<std::int64_t>(stream.size()) + BLOCK - 1) / BLOCK;
  for (const BodyDecoder decoder : test::all_decoders()) {
    SCOPED_TRACE(test::decoder_name(decoder));
    for (std::int64_t k = 0; k < blocks; ++k) {
      SCOPED_TRACE("block " + std::to_string(k));
      // At block 0 the quick magic check is spared; the bit reader's own
      // first read fails, before anything is produced.
      const test::Fault fault{.offset = k * BLOCK, .kind = GetParam(), .spared = k == 0 ? 1 : 0};
      const auto end = decode(stream, decoder, fault);
      EXPECT_EQ(end.message, MSG_READ_ERROR);
      const std::int64_t produced =
          std::max<std::int64_t>(0, k * BLOCK - static_cast<std::int64_t>(test::RAW_STREAM_BODY));
      EXPECT_EQ(end.target, test::prefix(output, flush_due(produced)));
      const auto salvaged = decode(stream, decoder, fault, {}, Salvage::decoded);
      EXPECT_EQ(salvaged.message, MSG_READ_ERROR);
      EXPECT_EQ(salvaged.target, test::prefix(output, produced));
      EXPECT_EQ(end.head_read, k > 0);
      if (k > 0) {
        EXPECT_EQ(end.stopped_bits, k * BLOCK * 8);
        EXPECT_EQ(end.stopped_output, produced);
      }
    }
  }
}

// The magic check itself failing is "too short", which the program reports
// as a failure to read the packed file.
TEST_P(ReadFaults, TheMagicCheck) {
  const Bytes stream = test::raw_stream(100);
  for (const BodyDecoder decoder : test::all_decoders()) {
    const auto end = decode(stream, decoder, {.offset = 0, .kind = GetParam()});
    EXPECT_EQ(end.kind, fuzzing::DecodeOutcome::Kind::not_packed);
    EXPECT_EQ(end.code, UnpackCode::too_short);
    EXPECT_TRUE(end.target.empty());
  }
}

// Literals and matches: the target is always a whole number of blocks of the
// right bytes, and a later failure never leaves less.
TEST_P(ReadFaults, EveryBlockOfAPackedFile) {
  Bytes original;
  const Bytes stream = packed_random_text(60000, original);
  const std::int64_t blocks = (static_cast<std::int64_t>(stream.size()) + BLOCK - 1) / BLOCK;
  for (const BodyDecoder decoder : test::all_decoders()) {
    SCOPED_TRACE(test::decoder_name(decoder));
    std::size_t previous = 0;
    for (std::int64_t k = 1; k < blocks; ++k) {
      SCOPED_TRACE("block " + std::to_string(k));
      const auto end = decode(stream, decoder, {.offset = k * BLOCK, .kind = GetParam()});
      EXPECT_EQ(end.message, MSG_READ_ERROR);
      EXPECT_EQ(end.target.size() % FLUSH_BLOCK_SIZE, 0u);
      EXPECT_GE(end.target.size(), previous);
      EXPECT_EQ(end.target, test::prefix(original, static_cast<std::int64_t>(end.target.size())));
      previous = end.target.size();
    }
    EXPECT_GT(previous, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Mode, ReadFaults, testing::Values(FaultKind::error, FaultKind::empty),
                         [](const auto& info) { return mode_name(info.param); });

struct WriteFault {
  const char* name;
  std::int64_t offset;  // first byte that cannot be written
};

// 25576 bytes of output: three regular blocks and a final write of 1000.
constexpr std::int64_t OUTPUT_SIZE = 3 * 8192 + 1000;
const WriteFault WRITE_FAULTS[] = {
    {"first byte", 0},
    {"second byte", 1},
    {"end of first block", 8191},
    {"second block start", 8192},
    {"inside second block", 8193},
    {"inside third block", 20000},
    {"final write start", 24576},
    {"last byte", OUTPUT_SIZE - 1},
    {"past the end", OUTPUT_SIZE},
};

// Where the write that meets `offset` starts: regular blocks are aligned,
// and the final write starts at the last block boundary below the end.
std::int64_t failing_write_start(std::int64_t offset, std::int64_t total) {
  return std::min(offset / 8192 * 8192, (total - 1) / 8192 * 8192);
}

void expect_write_faults(const Bytes& stream, const Bytes& output) {
  ASSERT_EQ(static_cast<std::int64_t>(output.size()), OUTPUT_SIZE);
  for (const BodyDecoder decoder : test::all_decoders()) {
    for (const WriteFault& fault : WRITE_FAULTS) {
      SCOPED_TRACE(std::string(test::decoder_name(decoder)) + ", " + fault.name);
      const bool fails = fault.offset < OUTPUT_SIZE;
      {
        const auto end = decode(stream, decoder, {}, {.offset = fault.offset, .kind = FaultKind::short_count});
        EXPECT_EQ(end.message, fails ? std::string_view(MSG_WRITE_ERROR) : "");
        EXPECT_EQ(end.target, test::prefix(output, fault.offset));
      }
      {
        const auto end = decode(stream, decoder, {}, {.offset = fault.offset, .kind = FaultKind::error});
        EXPECT_EQ(end.message, fails ? std::string_view(MSG_WRITE_ERROR) : "");
        EXPECT_EQ(end.target,
                  test::prefix(output, fails ? failing_write_start(fault.offset, OUTPUT_SIZE) : OUTPUT_SIZE));
      }
    }
  }
}

TEST(WriteFaults, RawRun) {
  const Bytes stream = test::raw_stream(OUTPUT_SIZE - 12);
  expect_write_faults(stream, test::raw_stream_output(stream));
}

TEST(WriteFaults, PackedFile) {
  Bytes original;
  const Bytes stream = packed_random_text(OUTPUT_SIZE, original);
  expect_write_faults(stream, original);
}

// Holds the pipelined decoder's first write back until the decoder has read
// up to a given stream offset: the decoder is then ahead of its writes, with
// one of them queued, when a read or write fails. The writer's wait is false
// when it timed out: the decoder waited for the write instead.
using test::Gate;

class GatedReader final : public Reader {
 public:
  GatedReader(Reader& inner, Gate& gate, std::int64_t open_at) : inner_(inner), gate_(gate), open_at_(open_at) {}
  std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override {
    const std::int64_t n = inner_.read_at(offset, buffer, count);
    if (offset + static_cast<std::int64_t>(count) > open_at_) gate_.open();
    return n;
  }

 private:
  Reader& inner_;
  Gate& gate_;
  std::int64_t open_at_;
};

class GatedWriter final : public Writer {
 public:
  GatedWriter(Writer& inner, Gate& gate) : inner_(inner), gate_(gate) {}
  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override {
    if (!waited_) {
      waited_ = true;
      opened_by_reader = gate_.wait();
    }
    return inner_.write_at(offset, buffer, count);
  }
  bool opened_by_reader = false;

 private:
  Writer& inner_;
  Gate& gate_;
  bool waited_ = false;
};

// The first write covers about 256 KiB of output; the decoder goes on into
// its second buffer while that write waits, reading up to `gate` and failing
// there or later as the case says. Whatever overlaps, the failure reported
// and the target left are the plain decoder's.
TEST(PipelinedFaults, DecoderAheadOfItsWrites) {
  const Bytes stream = test::raw_stream(1000000);
  struct Case {
    const char* name;
    std::optional<std::int64_t> read_fault;   // stream offset
    std::optional<std::int64_t> write_fault;  // output offset
    FaultKind write_kind;
    std::int64_t gate;  // stream offset
  };
  const Case cases[] = {
      {"input fails while a write is queued", 400000, std::nullopt, FaultKind::error, 400000},
      {"input fails at the first block after the queued write", 270000, std::nullopt, FaultKind::error, 270000},
      {"the queued write fails, then the input", 400000, 0, FaultKind::error, 400000},
      {"the queued write comes short, then the input fails", 400000, 100000, FaultKind::short_count, 400000},
      {"a write fails while the decoder is ahead", std::nullopt, 100000, FaultKind::error, 450000},
      {"the last byte of the queued write fails", std::nullopt, 200000, FaultKind::short_count, 450000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::Fault read_fault{.offset = c.read_fault};
    const test::Fault write_fault{.offset = c.write_fault, .kind = c.write_kind};
    const auto expected = decode(stream, BodyDecoder::reference, read_fault, write_fault);
    ASSERT_NE(expected.message, "");

    test::FaultyReader faulty_in(stream, read_fault);
    test::FaultyWriter faulty_out(write_fault);
    Gate gate;
    GatedReader in(faulty_in, gate, c.gate);
    GatedWriter out(faulty_out, gate);
    std::string message;
    try {
      decode_packed(in, out, BodyDecoder::pipelined);
    } catch (const UnpackError& e) {
      message = e.what();
    }
    EXPECT_TRUE(out.opened_by_reader) << "the decoder did not get ahead of its first write";
    EXPECT_EQ(message, expected.message);
    EXPECT_EQ(faulty_out.bytes.size(), expected.target.size());
    EXPECT_TRUE(faulty_out.bytes == expected.target);
    // Nothing is written after a failed write.
    if (c.write_fault && !faulty_out.calls.empty()) {
      const test::IoCall last = faulty_out.calls.back();
      EXPECT_LE(last.offset, *c.write_fault);
      EXPECT_GT(last.offset + static_cast<std::int64_t>(last.size), *c.write_fault);
    }
  }
}

}  // namespace
}  // namespace vesk
