// The built vesk unpack --salvage on truncated packed files: it keeps every
// byte decoded before the cut, more than the whole blocks veskador leaves,
// and a disk that cannot take them all keeps what it took before.
#include <gtest/gtest.h>

#include <string>

#include "checks.hpp"
#include "packed_streams.hpp"
#include "schedule.hpp"
#include "vesk_helpers.hpp"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

const std::string READ_PAST_END = "the stream ends before the unpacked size was reached (Read Past end of Read Buffer)";
const std::string READ_ERROR =
    "the stream ends, or a read fails, before the unpacked size was reached (Error Reading Source File)";

TEST(VeskSalvage, KeepsEveryByteDecodedBeforeTheCut) {
  const Bytes text = random_words(60000, 5);
  const Bytes packed_text = packed_by_vesk(text, "DATA.BIN");
  const Bytes raw = raw_stream(40000);
  ASSERT_GT(packed_text.size(), 3 * READ_BLOCK_SIZE);
  struct Case {
    const char* name;
    Bytes stream;
    Bytes original;
    std::size_t cut;
    std::string failure;
    std::int64_t veskador_kept;  // -1: whole blocks, fewer than vesk keeps
  };
  const Case cases[] = {
      {"text cut in its first block", packed_text, text, 800, READ_PAST_END, 0},
      {"text cut at a block boundary", packed_text, text, 2 * READ_BLOCK_SIZE, READ_ERROR, -1},
      {"text cut inside a block", packed_text, text, 3 * READ_BLOCK_SIZE - 100, READ_PAST_END, -1},
      {"a raw run cut", raw, raw_stream_output(raw), 20000, READ_PAST_END, 16384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "CUT.PAK", prefix(c.stream, static_cast<std::int64_t>(c.cut)));
    const Bytes expected = fuzzing::salvaged(prefix(c.stream, static_cast<std::int64_t>(c.cut)));
    ASSERT_EQ(expected, prefix(c.original, static_cast<std::int64_t>(expected.size())));
    const std::string stored = c.stream == raw ? "RAW.BIN" : "DATA.BIN";
    const Outcome r = run_vesk_in(dir, {"unpack", "-q", "--salvage", "-d", "out", "CUT.PAK"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vesk unpack: CUT.PAK: " + c.failure + "; kept " + std::to_string(expected.size()) + " bytes in " +
                         native("out/" + stored + ".partial") + "\n");
    EXPECT_EQ(read_file(dir / ("out/" + stored + ".partial")), expected);
    if (c.stream == raw) {
      // A raw run's bytes are the stream's own: all of them up to the cut.
      EXPECT_EQ(expected.size(), c.cut - RAW_STREAM_BODY);
    }

    fs::create_directory(dir / "theirs");
    run_in(dir, VESKADOR_PROGRAM, {"CUT.PAK", "theirs"});
    const Bytes theirs = read_file(dir / ("theirs/" + stored));
    EXPECT_EQ(theirs.size() % FLUSH_BLOCK_SIZE, 0u);
    EXPECT_LT(theirs.size(), expected.size());
    if (c.veskador_kept >= 0) {
      EXPECT_EQ(static_cast<std::int64_t>(theirs.size()), c.veskador_kept);
    }
  }
}

#ifndef _WIN32
// The file size limit falls among the bytes handed over at the end, which
// is done as far as the file takes them: the cut is what is reported, and
// the part keeps the whole blocks written before, not the piece of the
// hand-over a short write left after them.
TEST(VeskSalvage, AFileThatCannotTakeTheBytesHandedOverKeepsWhatWasWrittenBefore) {
  const Bytes raw = raw_stream(40000);
  TempDir dir;
  write_file(dir / "CUT.PAK", prefix(raw, 20000));
  fs::create_directory(dir / "out");
  const auto blocks = static_cast<std::int64_t>(2 * FLUSH_BLOCK_SIZE);
  const Outcome r =
      run_vesk_in(dir, {"unpack", "-q", "--salvage", "-d", "out", "CUT.PAK"}, {.file_size_limit = blocks + 100});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vesk unpack: CUT.PAK: " + READ_PAST_END + "; kept " + std::to_string(blocks) + " bytes in " +
                       native("out/RAW.BIN.partial") + "\n");
  EXPECT_EQ(read_file(dir / "out/RAW.BIN.partial"), prefix(raw_stream_output(raw), blocks));
}
#endif

}  // namespace
}  // namespace vesk::test
