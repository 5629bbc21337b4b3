// vesk_scan and vesk_scan_stream, called as a C program would: the finds
// handed to the callback, their spans given back to vesk_restore, finds
// inside finds, a callback that stops, failed reads and refused arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes.hpp"
#include "capi_helpers.hpp"
#include "capi_records.hpp"
#include "packed_format.hpp"
#include "packed_streams.hpp"
#include "scan.hpp"
#include "vesk/vesk.h"
#include "vesk_helpers.hpp"

namespace vesk::test {
namespace {

// The records handed to the callback, copied; a callback that stops after
// `stop_after` of them (0: never).
struct Finds {
  std::vector<vesk_find> records;
  std::size_t stop_after = 0;
  static int found(void* context, const vesk_find* find) {
    auto& f = *static_cast<Finds*>(context);
    f.records.push_back(*find);
    return f.stop_after != 0 && f.records.size() >= f.stop_after ? 1 : 0;
  }
};

struct Scanned {
  vesk_result result;
  std::string message;
  std::vector<vesk_find> finds;
  vesk_scan_summary summary;
};

Scanned scan(const Bytes& image, unsigned depth = 0, std::size_t stop_after = 0) {
  Finds finds{{}, stop_after};
  auto options = sized<vesk_scan_options>();
  options.depth = depth;
  Scanned s{VESK_OK, {}, {}, sized<vesk_scan_summary>()};
  auto error = sized<vesk_error>();
  s.result = vesk_scan(image.data(), image.size(), &options, Finds::found, &finds, &s.summary, &error);
  s.message = error.message;
  s.finds = finds.records;
  return s;
}

Scanned scan_stream(Source& source, std::int64_t size) {
  Finds finds;
  Scanned s{VESK_OK, {}, {}, sized<vesk_scan_summary>()};
  auto error = sized<vesk_error>();
  s.result = vesk_scan_stream(Source::read_at, &source, size, nullptr, Finds::found, &finds, &s.summary, &error);
  s.message = error.message;
  s.finds = finds.records;
  return s;
}

struct Restored {
  vesk_result result;
  Bytes bytes;
};

// What vesk_restore makes of a find's span in the bytes it was found in.
Restored restore_span(const Bytes& in, const vesk_find& find) {
  unsigned char* output = nullptr;
  std::size_t size = 0;
  const vesk_result result = vesk_restore(in.data() + find.offset, static_cast<std::size_t>(find.span_length), 0,
                                          &output, &size, nullptr, nullptr);
  Restored r{result, Bytes(output, output + size)};
  vesk_free(output);
  return r;
}

TEST(CApiScan, FindsWholeDamagedAndSuspectFilesAndTheirSpansRestore) {
  const Bytes a = sample_data(30000, 1);
  const Bytes b = sample_data(50000, 2);
  const Bytes packed_a = pack_buffer(a, "A.TXT", 6);
  const Bytes packed_b = pack_buffer(b, "B.BIN", 6);
  const Bytes cut_c = prefix(pack_buffer(sample_data(90000, 3), "C.TXT", 6), 5000);
  // Three literals and a match that runs 7 bytes past the unpacked size.
  const Bytes overshooting = TokenStream("D.TXT").literal('a').literal('b').literal('c').match(10, 3).finish(6);
  const std::size_t size = 300000;
  const Bytes image =
      noise_image(size, {{0, packed_a}, {100003, packed_b}, {200000, overshooting}, {size - cut_c.size(), cut_c}});

  const Scanned s = scan(image);
  ASSERT_EQ(s.result, VESK_OK) << s.message;
  ASSERT_EQ(s.finds.size(), 4u);
  struct Expected {
    std::int64_t offset;
    const char* name;
    vesk_find_status status;
    vesk_result code;
    std::int64_t span_length;
    std::int64_t unpacked_size;
  };
  const Expected expected[] = {
      {0, "A.TXT", VESK_FIND_WHOLE, VESK_OK, static_cast<std::int64_t>(packed_a.size()), 30000},
      {100003, "B.BIN", VESK_FIND_WHOLE, VESK_OK, static_cast<std::int64_t>(packed_b.size()), 50000},
      {200000, "D.TXT", VESK_FIND_SUSPECT, VESK_OK, static_cast<std::int64_t>(overshooting.size()), 6},
      {static_cast<std::int64_t>(size - cut_c.size()), "C.TXT", VESK_FIND_DAMAGED, VESK_READ_PAST_END,
       static_cast<std::int64_t>(cut_c.size()), 90000},
  };
  for (std::size_t i = 0; i < s.finds.size(); ++i) {
    const vesk_find& f = s.finds[i];
    const Expected& e = expected[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(f.size, sizeof(vesk_find));
    EXPECT_EQ(f.offset, e.offset);
    EXPECT_STREQ(f.head.stored_name, e.name);
    EXPECT_EQ(f.head.unpacked_size, e.unpacked_size);
    EXPECT_EQ(f.status, e.status);
    EXPECT_EQ(f.code, e.code);
    EXPECT_EQ(f.span_length, e.span_length);
    EXPECT_EQ(f.end_known, e.status == VESK_FIND_DAMAGED ? 0 : 1);
    if (f.end_known != 0) {
      EXPECT_EQ(f.packed_length, f.span_length);
    }
    EXPECT_EQ(f.container, -1);
    EXPECT_EQ(f.in_restored, 0);
    EXPECT_EQ(f.depth, 0u);
    // The span restores as the file itself would.
    const Restored r = restore_span(image, f);
    EXPECT_EQ(r.result, e.code);
    if (e.code == VESK_OK) {
      EXPECT_EQ(static_cast<std::int64_t>(r.bytes.size()), f.output_size);
    }
  }
  EXPECT_EQ(restore_span(image, s.finds[0]).bytes, a);
  EXPECT_EQ(restore_span(image, s.finds[1]).bytes, b);
  EXPECT_STREQ(s.finds[0].message, "");
  EXPECT_EQ(std::string(s.finds[2].message).rfind("decoded, but may be damaged: ", 0), 0u) << s.finds[2].message;
  EXPECT_STREQ(s.finds[3].message,
               "the stream ends before the unpacked size was reached (Read Past end of Read Buffer)");
  EXPECT_EQ(s.summary.found, 4);
  EXPECT_EQ(s.summary.damaged, 1);
  EXPECT_EQ(s.summary.suspect, 1);
  EXPECT_EQ(s.summary.scanned, static_cast<std::int64_t>(size));

  // The same through positioned reads, in small pieces.
  Source source{&image, 1000};
  const Scanned streamed = scan_stream(source, static_cast<std::int64_t>(size));
  ASSERT_EQ(streamed.result, VESK_OK) << streamed.message;
  ASSERT_EQ(streamed.finds.size(), s.finds.size());
  for (std::size_t i = 0; i < s.finds.size(); ++i) {
    EXPECT_EQ(streamed.finds[i].offset, s.finds[i].offset);
    EXPECT_EQ(streamed.finds[i].packed_length, s.finds[i].packed_length);
    EXPECT_EQ(streamed.finds[i].span_length, s.finds[i].span_length);
    EXPECT_EQ(streamed.finds[i].status, s.finds[i].status);
    EXPECT_STREQ(streamed.finds[i].message, s.finds[i].message);
  }
}

// A packed file whose restored bytes hold another packed file twice, the
// second copy a match of the first: a deep scan finds both in the restored
// bytes, and each span restores from them.
TEST(CApiScan, FindsInsideRestoredBytesRestoreFromThem) {
  const Bytes inner_data = sample_data(20000, 4);
  const Bytes inner = pack_buffer(inner_data, "INNER.TXT", 6);
  Bytes outer_data = sample_data(3000, 5);
  outer_data.insert(outer_data.end(), inner.begin(), inner.end());
  outer_data.insert(outer_data.end(), 777, 'x');
  outer_data.insert(outer_data.end(), inner.begin(), inner.end());
  const Bytes image = noise_image(100000, {{5000, pack_buffer(outer_data, "OUTER.BIN", 6)}});

  const Scanned flat = scan(image);
  ASSERT_EQ(flat.result, VESK_OK) << flat.message;
  ASSERT_GE(flat.finds.size(), 1u);
  EXPECT_STREQ(flat.finds[0].head.stored_name, "OUTER.BIN");
  for (const vesk_find& f : flat.finds) EXPECT_EQ(f.in_restored, 0);

  const Scanned deep = scan(image, 1);
  ASSERT_EQ(deep.result, VESK_OK) << deep.message;
  const Bytes outer_restored = restore_span(image, deep.finds[0]).bytes;
  ASSERT_EQ(outer_restored, outer_data);
  std::vector<std::int64_t> inside;
  for (const vesk_find& f : deep.finds) {
    if (f.in_restored == 0) continue;
    EXPECT_EQ(f.container, 0);
    EXPECT_EQ(f.depth, 1u);
    EXPECT_STREQ(f.head.stored_name, "INNER.TXT");
    EXPECT_EQ(restore_span(outer_restored, f).bytes, inner_data);
    inside.push_back(f.offset);
  }
  const auto first = static_cast<std::int64_t>(3000);
  const std::vector<std::int64_t> places = {first, first + static_cast<std::int64_t>(inner.size()) + 777};
  EXPECT_EQ(inside, places);
}

TEST(CApiScan, ACallbackStopsTheScan) {
  const Bytes packed = pack_buffer(sample_data(10000, 6), "A.TXT", 6);
  const Bytes image = noise_image(200000, {{100, packed}, {50000, packed}, {150000, packed}});
  const Scanned s = scan(image, 0, 2);
  EXPECT_EQ(s.result, VESK_OK) << s.message;
  ASSERT_EQ(s.finds.size(), 2u);
  EXPECT_EQ(s.finds[1].offset, 50000);
  EXPECT_LE(s.summary.found, 2);
}

// A read that fails ends the scan: the search's read of its second piece,
// or a decode's read of a find's bytes beyond it. A find the search had
// passed the end of before is handed on and counted; one that ends beyond it
// is not, nor any later one.
TEST(CApiScan, AFailedReadEndsTheScanAfterTheFindsBeforeIt) {
  const Bytes packed = pack_buffer(sample_data(10000, 7), "A.TXT", 6);
  const auto block = static_cast<std::int64_t>(SCAN_BLOCK_SIZE);
  const std::int64_t second_piece = block - static_cast<std::int64_t>(MAGIC_SIZE - 1);
  const auto late = static_cast<std::size_t>(2 * block);
  struct Case {
    const char* name;
    std::size_t first;       // where the first find lies; the second lies in the third piece
    std::int64_t failed_at;  // the offset the message names
    std::vector<std::int64_t> reported;
  };
  const std::vector<Case> cases = {
      {"a find ending in the first piece", 100, second_piece, {100}},
      {"a find ending exactly where the second piece's search begins",
       static_cast<std::size_t>(second_piece) - packed.size(),
       second_piece,
       {second_piece - static_cast<std::int64_t>(packed.size())}},
      {"a find running on past the failure", static_cast<std::size_t>(block) - 1000, block - 1000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes image = noise_image(3 * SCAN_BLOCK_SIZE, {{c.first, packed}, {late, packed}});
    Source source{&image, 1 << 20};
    source.fail_after = second_piece;
    const Scanned s = scan_stream(source, static_cast<std::int64_t>(image.size()));
    EXPECT_EQ(s.result, VESK_READ_ERROR);
    EXPECT_EQ(s.message.rfind("cannot read the input at offset " + std::to_string(c.failed_at), 0), 0u) << s.message;
    std::vector<std::int64_t> offsets;
    for (const vesk_find& f : s.finds) offsets.push_back(f.offset);
    EXPECT_EQ(offsets, c.reported);
    EXPECT_EQ(s.summary.found, static_cast<std::int64_t>(c.reported.size()));
  }
}

TEST(CApiScan, RefusedArguments) {
  const Bytes image = noise_image(1000, {});
  auto error = sized<vesk_error>();
  EXPECT_EQ(vesk_scan(nullptr, 10, nullptr, nullptr, nullptr, nullptr, &error), VESK_INVALID_ARGUMENT);
  EXPECT_EQ(vesk_scan_stream(nullptr, nullptr, 10, nullptr, nullptr, nullptr, nullptr, &error), VESK_INVALID_ARGUMENT);
  Source source{&image, 100};
  EXPECT_EQ(vesk_scan_stream(Source::read_at, &source, -1, nullptr, nullptr, nullptr, nullptr, &error),
            VESK_INVALID_ARGUMENT);
  auto options = sized<vesk_scan_options>();
  options.depth = VESK_SCAN_MAX_DEPTH + 1;
  EXPECT_EQ(vesk_scan(image.data(), image.size(), &options, nullptr, nullptr, nullptr, &error), VESK_INVALID_ARGUMENT);
  EXPECT_EQ(std::string(error.message), "the depth is 100; it is at most 99");
  options.size = 0;  // never set
  EXPECT_EQ(vesk_scan(image.data(), image.size(), &options, nullptr, nullptr, nullptr, &error), VESK_INVALID_ARGUMENT);
  vesk_scan_summary unsized{};
  EXPECT_EQ(vesk_scan(image.data(), image.size(), nullptr, nullptr, nullptr, &unsized, &error), VESK_INVALID_ARGUMENT);
  // Nothing to hand finds to: the summary alone; nothing at all: no work.
  const Bytes packed = pack_buffer(sample_data(1000, 8), "A.TXT", 6);
  auto summary = sized<vesk_scan_summary>();
  EXPECT_EQ(vesk_scan(packed.data(), packed.size(), nullptr, nullptr, nullptr, &summary, &error), VESK_OK);
  EXPECT_EQ(summary.found, 1);
  EXPECT_EQ(vesk_scan(nullptr, 0, nullptr, nullptr, nullptr, &summary, &error), VESK_OK);
  EXPECT_EQ(summary.found, 0);
}

#ifndef _WIN32
// Restored bytes beyond the spool's memory need a temporary file: when none
// can be made, a deep scan fails with the reason; a flat one needs none.
TEST(CApiScan, ADeepScanWhoseSpoolCannotBeMadeIsAFileError) {
  const Bytes image = pack_buffer(sample_data(3 << 20, 9), "BIG.BIN", 1);
  const ScopedTmpdir nowhere("/nonexistent-folder-for-the-spool");
  const Scanned deep = scan(image, 1);
  EXPECT_EQ(deep.result, VESK_FILE_ERROR);
  EXPECT_EQ(deep.message,
            "cannot keep a find's restored bytes in a temporary file in /nonexistent-folder-for-the-spool: No such "
            "file or directory");
  EXPECT_EQ(scan(image).result, VESK_OK);
}
#endif

}  // namespace
}  // namespace vesk::test
