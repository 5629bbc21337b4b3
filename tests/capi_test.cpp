// The C interface over real streams: the examples, damaged and hostile
// streams, callbacks that read in dribs or fail, and packing both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capi_helpers.hpp"
#include "capi_records.hpp"
#include "decode.hpp"
#include "faulty_io.hpp"
#include "memory_io.hpp"
#include "packed_streams.hpp"
#include "vesk/vesk.h"
#include "vesk_helpers.hpp"

namespace vesk::test {
namespace {

// Holds what one vesk_restore call gave. The output is a copy, so a test can read it after the
// library's buffer has been freed.
struct Restored {
  vesk_result result;
  Bytes output;
  vesk_head head;
  vesk_error error;
};

// Runs vesk_restore on a whole buffer. A limit of 0 leaves the bound to the size the header
// claims, and any other value takes its place.
Restored restore(const Bytes& packed, std::size_t limit = 0) {
  Restored r{};
  r.error = sized<vesk_error>();
  unsigned char* output = nullptr;
  std::size_t size = 0;
  r.result = vesk_restore(packed.data(), packed.size(), limit, &output, &size, &r.head, &r.error);
  // The library allocates the buffer, so it is copied and handed back through vesk_free. On
  // failure the pointer is expected to stay null, which leaves r.output empty, and the tests check
  // for that.
  if (output != nullptr) r.output.assign(output, output + size);
  vesk_free(output);
  return r;
}

TEST(CApiRestore, TheExamplesFromABuffer) {
  const Restored ab = restore(example("AB.PAK"));
  ASSERT_EQ(ab.result, VESK_OK) << ab.error.message;
  EXPECT_EQ(text(ab.output), "ABABABAB");
  EXPECT_STREQ(ab.head.stored_name, "AB.TXT");
  EXPECT_EQ(ab.head.version_major, 1u);
  EXPECT_EQ(ab.head.version_minor, 10u);
  EXPECT_EQ(ab.head.unpacked_size, 8);
  EXPECT_EQ(ab.error.code, VESK_OK);
  EXPECT_STREQ(ab.error.message, "");

  const Restored r = restore(example("R.PAK"));
  ASSERT_EQ(r.result, VESK_OK) << r.error.message;
  EXPECT_STREQ(r.head.stored_name, "R.BIN");
  ASSERT_EQ(r.output.size(), 315u);
  // The explicit length of 15 is needed because the literal holds zero bytes: without it the
  // string would end after \x03, at 9 characters.
  EXPECT_EQ(text(Bytes(r.output.begin(), r.output.begin() + 15)), std::string("HEAD....\x03\x00\x00\x00xyz", 15));
  // From byte 15 on, each byte repeats the one three before it, so the 300 bytes left are "xyz" a
  // hundred times. Together with the check above this pins the whole output.
  for (std::size_t i = 15; i < r.output.size(); ++i) ASSERT_EQ(r.output[i], r.output[i - 3]) << i;
}

// Each entry point reports a bad stream with the same code, the same line
// and the decoder's own text.
TEST(CApiErrors, EveryEntryPointGivesTheDecodersMessage) {
  const Bytes ab = example("AB.PAK");
  // These 31 bytes are enough for the header to be read, as the failure expected is the tree's.
  // The row cut at 28 bytes fails earlier, in the header itself.
  Bytes deep_tree(ab.begin(), ab.begin() + 31);
  deep_tree.insert(deep_tree.end(), 40, 0x00);  // inner nodes only: too deep
  const Bytes long_one = pack_buffer(sample_data(200000), "S.BIN", 6);
  // The exact length matters: a cut inside a block is reported as VESK_READ_PAST_END, but one
  // right at 4096 makes the next refill come back empty, which is VESK_READ_ERROR.
  const Bytes at_a_block(long_one.begin(), long_one.begin() + 4096);  // the next read finds nothing
  // A binary tree of n leaves has 2n - 1 nodes, so a count just over half of MAX_TREE_NODES is
  // enough to pass the node limit. The tree is well formed, and the failure must be
  // VESK_TREE_MEMORY, not VESK_BAD_TREE.
  const Bytes wide_tree = BitWriter().header("W.BIN", 1).balanced_tree(MAX_TREE_NODES / 2 + 1).finish();
  struct Case {
    const char* what;
    Bytes packed;
    vesk_result code;
    std::string message;
    bool in_head;  // inspect meets it too
  };
  // The decoder's messages begin with a line break and the magic check's do not. The loop tells
  // the two kinds apart by that, so a new row must give the text exactly as its source words it.
  const std::vector<Case> cases = {
      {"empty", {}, VESK_TOO_SHORT, "too short to be a packed file", true},
      {"text", bytes("Not a packed file, only some text here"), VESK_NOT_PACKED, "not a packed file", true},
      {"cut in the header", Bytes(ab.begin(), ab.begin() + 28), VESK_READ_PAST_END, std::string(MSG_READ_PAST_END),
       true},
      {"too deep a tree", deep_tree, VESK_BAD_TREE, std::string(MSG_BAD_TREE), true},
      {"cut in the tokens", Bytes(ab.begin(), ab.end() - 2), VESK_READ_PAST_END, std::string(MSG_READ_PAST_END), false},
      {"cut at a block boundary", at_a_block, VESK_READ_ERROR, std::string(MSG_READ_ERROR), false},
      {"trees too large for memory", wide_tree, VESK_TREE_MEMORY, std::string(MSG_TREE_MEMORY), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The unpacker's text is its own only for what it says itself: the magic
    // check speaks in the tools' words.
    const std::string unpacker_text = c.message.starts_with("\r\n") ? c.message : "";
    // Checks both texts of a failure: the one-line message for the code and the decoder's own
    // words beside it. The std::string on one side makes these compare characters and not
    // addresses.
    const auto texts_are = [&](const vesk_error& error) {
      EXPECT_EQ(error.message, std::string(vesk_strerror(c.code)));
      EXPECT_EQ(error.unpacker_text, unpacker_text);
    };
    const Restored r = restore(c.packed);
    EXPECT_EQ(r.result, c.code);
    EXPECT_EQ(r.error.code, c.code);
    texts_are(r.error);
    EXPECT_TRUE(r.output.empty());

    auto error = sized<vesk_error>();
    // Starts at 1 so that the 0 expected below must have been stored by the call. The -1 in
    // written further down serves the same end.
    std::size_t into_size = 1;
    // A null buffer asks for the size alone, and SIZE_MAX as capacity adds no bound of its own, so
    // the stream's own fault is what gets reported.
    EXPECT_EQ(vesk_restore_into(c.packed.data(), c.packed.size(), 0, nullptr, SIZE_MAX, &into_size, nullptr, &error),
              c.code);
    texts_are(error);
    EXPECT_EQ(into_size, 0u);

    auto report = sized<vesk_test_report>();
    EXPECT_EQ(vesk_test(c.packed.data(), c.packed.size(), &report, &error), c.code);
    texts_are(error);

    // At most 5 bytes come per read, so the 24 bytes of the magic take five calls. The row cut at
    // 4096 must still count as a block boundary, though 4096 is no multiple of 5.
    Source source{&c.packed, 5};
    std::int64_t written = -1;
    EXPECT_EQ(vesk_restore_stream(Source::read, &source, nullptr, nullptr, nullptr, &written, &error), c.code);
    texts_are(error);
    // With no write callback nothing was handed over, so the count is 0 even in the rows that fail
    // after some tokens were decoded.
    EXPECT_EQ(written, 0);

    auto info = sized<vesk_info>();
    // vesk_inspect stops after the header and trees, so damage in the tokens is not its to find
    // and those rows are left out.
    if (c.in_head) {
      EXPECT_EQ(vesk_inspect(c.packed.data(), c.packed.size(), &info, &error), c.code);
      texts_are(error);
    }
  }
}

TEST(CApiErrors, NullArgumentsAreRefused) {
  const Bytes ab = example("AB.PAK");
  unsigned char* output = nullptr;
  std::size_t size = 0;
  auto info = sized<vesk_info>();
  auto error = sized<vesk_error>();
  // A null buffer is refused here because its size is 5. The last check of this test passes null
  // with size 0, which gets as far as the magic check.
  EXPECT_EQ(vesk_restore(nullptr, 5, 0, &output, &size, nullptr, &error), VESK_INVALID_ARGUMENT);
  EXPECT_STREQ(error.message, "a required argument is null");
  // The error record is null as well from here on: it is optional, and a refusal must not try to
  // fill it.
  EXPECT_EQ(vesk_restore(ab.data(), ab.size(), 0, nullptr, &size, nullptr, nullptr), VESK_INVALID_ARGUMENT);
  EXPECT_EQ(vesk_inspect(ab.data(), ab.size(), nullptr, nullptr), VESK_INVALID_ARGUMENT);
  EXPECT_EQ(vesk_restore_stream(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), VESK_INVALID_ARGUMENT);
  EXPECT_EQ(vesk_pack(ab.data(), ab.size(), nullptr, nullptr, &output, &size, nullptr), VESK_INVALID_ARGUMENT);
  EXPECT_EQ(vesk_pack_stream(Source::read_at, nullptr, 0, "A", nullptr, nullptr, nullptr, nullptr, nullptr),
            VESK_INVALID_ARGUMENT);
  // An empty buffer may come as null.
  EXPECT_EQ(vesk_inspect(nullptr, 0, &info, &error), VESK_TOO_SHORT);
}

TEST(CApiErrors, MessagesOfEveryCode) {
  EXPECT_STREQ(vesk_strerror(VESK_OK), "");
  // The decoder's failures in one line: what it saw, its own words after.
  EXPECT_STREQ(vesk_strerror(VESK_READ_PAST_END),
               "the stream ends before the unpacked size was reached (Read Past end of Read Buffer)");
  EXPECT_STREQ(vesk_strerror(VESK_READ_ERROR),
               "the stream ends, or a read fails, before the unpacked size was reached (Error Reading Source File)");
  EXPECT_STREQ(vesk_strerror(VESK_BAD_TREE), "the packed file's code trees are invalid (Invalid Shannon - Fano Tree)");
  EXPECT_STREQ(vesk_strerror(VESK_TREE_MEMORY),
               "the packed file's code trees are too large for memory (Unable to allocate memory for data trees)");
  EXPECT_STREQ(vesk_strerror(VESK_WRITE_ERROR), "the restored file could not be written (Error Writing Target File)");
  // Both texts are taken from the C++ exception and not spelled out, so the C interface and
  // NotPackedError cannot drift apart in wording.
  EXPECT_EQ(vesk_strerror(VESK_NOT_PACKED), std::string(NotPackedError(MagicCheck::not_packed).what()));
  EXPECT_EQ(vesk_strerror(VESK_TOO_SHORT), std::string(NotPackedError(MagicCheck::short_read).what()));
  // The loop relies on the codes being consecutive with VESK_FILE_ERROR the last. A code added
  // after it would go unchecked until this bound is moved.
  for (int code = VESK_OK + 1; code <= VESK_FILE_ERROR; ++code) {
    EXPECT_STRNE(vesk_strerror(static_cast<vesk_result>(code)), "") << code;
    EXPECT_STRNE(vesk_strerror(static_cast<vesk_result>(code)), "unknown result") << code;
  }
  EXPECT_STREQ(vesk_strerror(static_cast<vesk_result>(99)), "unknown result");
}

// A hostile header cannot make the buffer grow past the bound.
TEST(CApiLimits, OutputIsBoundedByTheHeaderOrTheCaller) {
  // One byte claimed; a last raw run of 20000 bytes runs far past it.
  const RawPacked run = raw_packed(pattern(20000));
  Bytes packed = run.packed;
  test::set_unpacked_size(packed, 1);
  const Restored by_header = restore(packed);
  // With a claim of 1 byte and no limit given, the bound in force is 8192 bytes, which a run of
  // 20000 passes.
  EXPECT_EQ(by_header.result, VESK_TOO_LARGE);
  EXPECT_STREQ(by_header.error.message, "the output would pass the limit of 8192 bytes");
  EXPECT_TRUE(by_header.output.empty());
  // The caller's limit replaces the header's bound and is inclusive: exactly the output's size
  // succeeds, and one byte less, tried below, is refused.
  const Restored allowed = restore(packed, run.output.size());
  ASSERT_EQ(allowed.result, VESK_OK) << allowed.error.message;
  EXPECT_EQ(allowed.output, run.output);
  EXPECT_EQ(restore(packed, run.output.size() - 1).result, VESK_TOO_LARGE);

  // 2^31 - 1 bytes claimed; long matches would make them from a few bytes.
  TokenStream bomb;
  // The literal comes first because a match copies output already made. At 8191 bytes a match, the
  // thirteenth would pass the 100000 bytes allowed below, and all 200 would make about 1.6
  // million.
  bomb.literal('x');
  for (int i = 0; i < 200; ++i) bomb.match(8191, 1, true);
  const Bytes bomb_packed = bomb.finish(0x7FFFFFFF);
  const Restored big = restore(bomb_packed, 100000);
  EXPECT_EQ(big.result, VESK_TOO_LARGE);
  EXPECT_STREQ(big.error.message, "the output would pass the limit of 100000 bytes");
  // Sizing it without a buffer keeps nothing and stops at the bound.
  std::size_t size = 1;
  auto error = sized<vesk_error>();
  // The limit is 0 and the header's claim is huge, so the capacity of 100000 is the lower bound
  // and the one the message names. It counts even though there is no buffer.
  EXPECT_EQ(vesk_restore_into(bomb_packed.data(), bomb_packed.size(), 0, nullptr, 100000, &size, nullptr, &error),
            VESK_TOO_LARGE);
  EXPECT_STREQ(error.message, "the output would pass the limit of 100000 bytes");
  EXPECT_EQ(size, 0u);
}

// Sized by a first call without a buffer, then restored into exactly that
// much; the caller's capacity bounds the output as the limit does.
TEST(CApiRestore, IntoTheCallersBuffer) {
  const RawPacked run = raw_packed(pattern(20000));
  Bytes short_claim = run.packed;
  test::set_unpacked_size(short_claim, 1);
  struct Case {
    const char* what;
    Bytes packed;
    std::size_t limit;
    Bytes output;
  };
  // The last row claims 1 byte but is given its true size as the limit, so both calls below must
  // honour the limit over the claim.
  const Case cases[] = {
      {"AB.PAK", example("AB.PAK"), 0, bytes("ABABABAB")},
      {"R.PAK", example("R.PAK"), 0, restore(example("R.PAK")).output},
      {"a sample", pack_buffer(sample_data(100000), "S.BIN", 6), 0, sample_data(100000)},
      {"empty", pack_buffer({}, "E", 6), 0, {}},
      {"past a short claim, allowed", short_claim, run.output.size(), run.output},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto error = sized<vesk_error>();
    vesk_head head{};
    std::size_t needed = 0;
    // First pass: decodes everything, stores nothing and reports the size. The later steps
    // allocate and compare by that number, hence ASSERT and not EXPECT.
    ASSERT_EQ(vesk_restore_into(c.packed.data(), c.packed.size(), c.limit, nullptr, SIZE_MAX, &needed, &head, &error),
              VESK_OK)
        << error.message;
    ASSERT_EQ(needed, c.output.size());
    EXPECT_EQ(head.unpacked_size, restore(c.packed, c.limit).head.unpacked_size);

    Bytes buffer(needed + 1, 0xEE);  // one byte more, which must stay untouched
    std::size_t size = 0;
    // The capacity given is needed, not the buffer's real size, so the extra byte lies outside
    // what the call may touch. In the empty row this is a capacity of 0, which is still enough.
    ASSERT_EQ(
        vesk_restore_into(c.packed.data(), c.packed.size(), c.limit, buffer.data(), needed, &size, nullptr, &error),
        VESK_OK)
        << error.message;
    EXPECT_EQ(size, needed);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.end() - 1), c.output);
    EXPECT_EQ(buffer.back(), 0xEE);

    // For the empty row needed - 1 would wrap round to SIZE_MAX and bound nothing, so that row is
    // skipped.
    if (needed != 0) {
      const std::string message = "the output would pass the limit of " + std::to_string(needed - 1) + " bytes";
      // Sizing and restoring must refuse the same capacity with the same words. The cast gives
      // both list elements one type, which the loop needs to deduce it.
      for (unsigned char* into : {static_cast<unsigned char*>(nullptr), buffer.data()}) {
        EXPECT_EQ(
            vesk_restore_into(c.packed.data(), c.packed.size(), c.limit, into, needed - 1, &size, nullptr, &error),
            VESK_TOO_LARGE);
        EXPECT_EQ(error.message, message);
        EXPECT_EQ(size, 0u);
      }
    }
  }
  // The header's bound holds without a buffer too, and a null output size is refused.
  std::size_t size = 0;
  auto error = sized<vesk_error>();
  EXPECT_EQ(vesk_restore_into(short_claim.data(), short_claim.size(), 0, nullptr, SIZE_MAX, &size, nullptr, &error),
            VESK_TOO_LARGE);
  EXPECT_STREQ(error.message, "the output would pass the limit of 8192 bytes");
  EXPECT_EQ(vesk_restore_into(short_claim.data(), short_claim.size(), 0, nullptr, 0, nullptr, nullptr, &error),
            VESK_INVALID_ARGUMENT);
}

TEST(CApiStream, ReadsOnceInOrderAndWritesInBlocks) {
  const Bytes data = sample_data(300000);
  const Bytes packed = pack_buffer(data, "S.BIN", 6);
  // Reads of 1000 bytes never line up with the decoder's blocks, while 1 MiB lets each request be
  // met in full. The output and the sizes of the writes must not depend on which it is.
  for (const std::size_t step : {std::size_t{1000}, std::size_t{1} << 20}) {
    SCOPED_TRACE(step);
    Source source{&packed, step};
    Sink sink;
    vesk_head head{};
    std::int64_t written = 0;
    auto error = sized<vesk_error>();
    ASSERT_EQ(vesk_restore_stream(Source::read, &source, Sink::write, &sink, &head, &written, &error), VESK_OK)
        << error.message;
    EXPECT_EQ(sink.bytes, data);
    EXPECT_EQ(written, static_cast<std::int64_t>(data.size()));
    EXPECT_STREQ(head.stored_name, "S.BIN");
    // The whole packed stream has been consumed, with nothing left unread at the end.
    EXPECT_EQ(source.at, packed.size());
    // The last write is left out since it carries the remainder: 300000 bytes are 36 blocks of
    // 8192 and 5088 more.
    EXPECT_TRUE(std::all_of(sink.calls.begin(), sink.calls.end() - 1, [](std::size_t n) { return n == 8192; }));
  }
}

// After a failed write the caller holds what the unpacker leaves on disk.
TEST(CApiStream, AFailedWriteLeavesWhatTheUnpackerLeaves) {
  const Bytes data = sample_data(100000);
  const Bytes packed = pack_buffer(data, "S.BIN", 6);
  // The offsets fall at the very start, inside the first 8192-byte block, right at its end, one
  // byte past it, and in the ninth block, which begins at 65536.
  for (const std::int64_t fail_offset : {0, 5000, 8192, 8193, 70000}) {
    SCOPED_TRACE(fail_offset);
    // The C++ decoder runs first against a writer failing at the same offset. What that writer
    // holds afterwards is the reference for the C callback's sink.
    FaultyWriter disk({.offset = fail_offset});
    MemoryReader in(packed);
    EXPECT_THROW(decode_packed(in, disk), UnpackError);

    Source source{&packed, 4096};
    Sink sink;
    sink.fail_offset = fail_offset;
    std::int64_t written = -1;
    auto error = sized<vesk_error>();
    EXPECT_EQ(vesk_restore_stream(Source::read, &source, Sink::write, &sink, nullptr, &written, &error),
              VESK_WRITE_ERROR);
    EXPECT_EQ(error.unpacker_text, std::string(MSG_WRITE_ERROR));
    EXPECT_EQ(sink.bytes, disk.bytes);
    // The count matches the bytes the sink really holds, so after a failure the caller can tell
    // how much of its file is good output.
    EXPECT_EQ(written, static_cast<std::int64_t>(sink.bytes.size()));
  }
}

// However the callback fails, and wherever, it is a read error: a failure
// of the very first read is no short file.
TEST(CApiStream, AFailedReadIsTheReadMessage) {
  // This has to pack to more than 50000 bytes, or the midway rows would reach the end of the
  // stream before their failure came.
  const Bytes packed = pack_buffer(sample_data(200000), "S.BIN", 6);
  struct Case {
    const char* what;
    // How many bytes the source gives before it fails: 10 is short of the 24 asked for the magic,
    // so that failure must not turn into VESK_TOO_SHORT.
    std::int64_t fail_after;
    // What the failing callback answers. Here 0 selects the answer of more bytes than were asked
    // for, a count the library must not believe.
    std::int64_t failure;
  };
  // The first read, for the magic, asks 24 bytes; the source hands out 4096 at most.
  const Case cases[] = {
      {"fails at once", 0, -1},           {"negative at once", 0, -7},          {"more than asked at once", 0, 0},
      {"fails within the magic", 10, -1}, {"fails after a block", 4096, -1},    {"fails midway", 50000, -1},
      {"negative midway", 50000, -7},     {"more than asked midway", 50000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Source source{&packed, 4096, 0, c.fail_after, c.failure};
    auto error = sized<vesk_error>();
    EXPECT_EQ(vesk_restore_stream(Source::read, &source, nullptr, nullptr, nullptr, nullptr, &error), VESK_READ_ERROR);
    EXPECT_EQ(error.code, VESK_READ_ERROR);
    EXPECT_EQ(error.unpacker_text, std::string(MSG_READ_ERROR));
    EXPECT_STREQ(error.message, vesk_strerror(VESK_READ_ERROR));
  }
}

TEST(CApiInspect, HeaderAndTreesOfAnExample) {
  const Bytes r = example("R.PAK");
  auto info = sized<vesk_info>();
  auto error = sized<vesk_error>();
  ASSERT_EQ(vesk_inspect(r.data(), r.size(), &info, &error), VESK_OK);
  EXPECT_STREQ(info.head.stored_name, "R.BIN");
  EXPECT_EQ(info.head.unpacked_size, 315);
  EXPECT_EQ(info.packed_size, 54);
  EXPECT_DOUBLE_EQ(info.ratio, 54.0 / 315.0);
  EXPECT_EQ(info.literal_tree.leaves, 1u);
  // Two leaves sit directly under the root, so each has a one-bit code. A longest code of 0, as
  // for the distances below, means a tree that is a single leaf and costs no bits.
  EXPECT_EQ(info.length_tree.leaves, 2u);
  EXPECT_EQ(info.length_tree.longest_code, 1);
  EXPECT_EQ(info.distance_tree.longest_code, 0);

  auto report = sized<vesk_test_report>();
  Bytes padded = r;
  // Bytes after the end of the stream are no error: vesk_test still succeeds and counts them, here
  // 3.
  padded.insert(padded.end(), 3, 0);
  ASSERT_EQ(vesk_test(padded.data(), padded.size(), &report, &error), VESK_OK);
  EXPECT_EQ(report.head_read, 1);
  EXPECT_EQ(report.output_size, 315);
  EXPECT_EQ(report.trailing_bytes, 3);
}

TEST(CApiPack, BufferAndStreamAgreeAndRoundTrip) {
  const Bytes data = sample_data(150000, 7);
  for (const int level : {1, 6, 9}) {
    SCOPED_TRACE(level);
    const Bytes packed = pack_buffer(data, "P.DAT", level);
    // Here the source holds the unpacked data, read through the read_at callback. Its step is
    // larger than the 150000 bytes, so no read is cut short.
    Source source{&data, 1 << 20};
    Sink sink;
    std::int64_t packed_size = 0;
    auto error = sized<vesk_error>();
    // The first member is the record's own size, which must be set, followed by the level. The
    // members left at 0 are the same for the buffer and the stream call being compared only if
    // pack_buffer leaves them so too.
    const vesk_pack_options options{sizeof options, level, 0, 0};
    ASSERT_EQ(vesk_pack_stream(Source::read_at, &source, static_cast<std::int64_t>(data.size()), "P.DAT", &options,
                               Sink::write, &sink, &packed_size, &error),
              VESK_OK)
        << error.message;
    // The two ways of packing must agree byte for byte, not merely restore to the same data.
    EXPECT_EQ(sink.bytes, packed);
    EXPECT_EQ(packed_size, static_cast<std::int64_t>(packed.size()));
    const Restored back = restore(packed);
    EXPECT_EQ(back.output, data);
    EXPECT_STREQ(back.head.stored_name, "P.DAT");
  }
  EXPECT_EQ(restore(pack_buffer({}, "EMPTY", 6)).output, Bytes{});
}

TEST(CApiPack, RefusalsCarryThePackersMessage) {
  struct Case {
    const char* name;
    int level;
    vesk_result code;
    const char* message;
  };
  // Refused names are quoted with a backslash doubled and control bytes as \x and two hex digits.
  // The literal ending in \x07 is split before its B because B is a hex digit and would join the
  // escape. The row starting with \x1b is 13 bytes long and also holds a control byte: the length
  // is what gets reported.
  const Case cases[] = {
      {"", 6, VESK_BAD_NAME, "the stored name is empty"},
      {"DIR/A.BIN", 6, VESK_BAD_NAME, "the stored name \"DIR/A.BIN\" holds a '\\', '/', ':' or control byte"},
      {"THIRTEEN.CHAR", 6, VESK_BAD_NAME, "the stored name \"THIRTEEN.CHAR\" is longer than 12 bytes"},
      // Control bytes in a refused name reach no terminal through the message.
      {"A\x1b]0;owned\x07"
       "B",
       6, VESK_BAD_NAME, "the stored name \"A\\x1B]0;owned\\x07B\" holds a '\\', '/', ':' or control byte"},
      {"A\\B\r", 6, VESK_BAD_NAME, "the stored name \"A\\\\B\\x0D\" holds a '\\', '/', ':' or control byte"},
      {"\x1b[2J.TOO.LONG", 6, VESK_BAD_NAME, "the stored name \"\\x1B[2J.TOO.LONG\" is longer than 12 bytes"},
      {"..", 6, VESK_BAD_NAME, "the stored name \"..\" names a folder"},
      {"lpt1.doc", 6, VESK_BAD_NAME, "the stored name \"lpt1.doc\" names a device on DOS and Windows"},
  };
  const Bytes data = bytes("data");
  for (const Case& c : cases) {
    unsigned char* output = nullptr;
    std::size_t size = 0;
    auto error = sized<vesk_error>();
    const vesk_pack_options options{sizeof options, c.level, 0, 0};
    EXPECT_EQ(vesk_pack(data.data(), data.size(), c.name, &options, &output, &size, &error), c.code) << c.name;
    EXPECT_STREQ(error.message, c.message);
    // A refusal leaves the pointer null, so there is nothing to free here.
    EXPECT_EQ(output, nullptr);
  }
}

TEST(CApiNames, StoredNamesAsUtf8InACodePage) {
  const std::string pages = "(one of 437, 737, 775, 850, 852, 855, 857, 860, 861, 862, 863, 864, 865, 866, 869)";
  struct Case {
    std::string stored;
    unsigned page;
    // The size counts the ending zero byte: "AB" needs 3 and the empty name 1. For the longest
    // name that is 12 times 3 and 1, the 37 in the message below.
    std::size_t size;
    vesk_result result;
    std::string text;  // out after the call
    std::string message;
  };
  const std::string blocks(12, '\xDB');  // the longest a head's name reads: 12 characters of 3 bytes
  std::string blocks_text;
  for (int i = 0; i < 12; ++i) blocks_text += "\u2588";
  // The byte 0xD5 in page 857 comes out as U+F7D5, a private use character, so such a name still
  // converts instead of failing.
  const Case cases[] = {
      {"CAF\x90.TXT", 437, VESK_UTF8_NAME_SIZE, VESK_OK, "CAF\u00C9.TXT", ""},
      {"\x8F\xE0\xA8\xA2\xA5\xE2.TXT", 866, VESK_UTF8_NAME_SIZE, VESK_OK, "\u041F\u0440\u0438\u0432\u0435\u0442.TXT",
       ""},
      {"A\xD5", 857, VESK_UTF8_NAME_SIZE, VESK_OK, "A\uF7D5", ""},
      {blocks, 437, VESK_UTF8_NAME_SIZE, VESK_OK, blocks_text, ""},
      {blocks, 437, VESK_UTF8_NAME_SIZE - 1, VESK_TOO_LARGE, "", "the name takes 37 bytes, more than the 36 given"},
      {"", 437, 1, VESK_OK, "", ""},
      {"AB", 437, 2, VESK_TOO_LARGE, "", "the name takes 3 bytes, more than the 2 given"},
      {"AB", 720, VESK_UTF8_NAME_SIZE, VESK_INVALID_ARGUMENT, "", "no table for code page 720 " + pages},
      {"AB", 0, VESK_UTF8_NAME_SIZE, VESK_INVALID_ARGUMENT, "", "no table for code page 0 " + pages},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored + " in " + std::to_string(c.page));
    char out[64];
    // Filled with 'x' so that the ending zero must come from the call. Without one, the failing
    // rows would show the filler where "" is expected.
    std::memset(out, 'x', sizeof out);
    auto error = sized<vesk_error>();
    EXPECT_EQ(vesk_name_to_utf8(c.stored.c_str(), c.page, out, c.size, &error), c.result);
    EXPECT_EQ(std::string(out), c.text);
    EXPECT_EQ(error.code, c.result);
    EXPECT_EQ(error.message, c.message);
  }
  char out[VESK_UTF8_NAME_SIZE];
  // With a size of 0 there is no room even for the ending zero, so the call fails without being
  // able to store "".
  EXPECT_EQ(vesk_name_to_utf8("AB", 437, out, 0, nullptr), VESK_TOO_LARGE);
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(vesk_name_to_utf8(nullptr, 437, out, sizeof out, nullptr), VESK_INVALID_ARGUMENT);
  EXPECT_EQ(out[0], '\0');  // "" after this failure too
  EXPECT_EQ(vesk_name_to_utf8("AB", 437, nullptr, 0, nullptr), VESK_INVALID_ARGUMENT);
}

// No state is shared: calls on separate threads do not meet.
TEST(CApiThreads, RestoresRunSideBySide) {
  std::vector<Bytes> inputs;
  std::vector<Bytes> packed;
  for (unsigned i = 0; i < 6; ++i) {
    // Sizes and seeds differ from thread to thread, so output that ended up in the wrong place
    // would show in the comparison.
    inputs.push_back(sample_data(60000 + i * 1000, i));
    packed.push_back(pack_buffer(inputs.back(), "T.BIN", 3));
  }
  // Sized before any thread starts: each thread assigns its own element, and the vector never
  // reallocates under them.
  std::vector<Bytes> outputs(inputs.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // The index is captured by value because the loop changes it while threads run. The vectors
    // are captured by reference and outlive the threads, which are joined below.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) outputs[i] = restore(packed[i]).output;
    });
  }
  // The joins must come before outputs is read, and before the vector of threads goes away, since
  // destroying a joinable thread ends the program.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(outputs, inputs);
}

TEST(CApiVersion, IsTheProjectVersion) { EXPECT_STREQ(vesk_version(), VESK_PROJECT_VERSION); }

}  // namespace
}  // namespace vesk::test
