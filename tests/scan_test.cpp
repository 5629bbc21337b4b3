// The scan over bytes in memory: where finds are, what they are, what is no
// find, and finds inside finds.
#include "scan.hpp"

#include <gtest/gtest.h>

#include "bytes.hpp"
#include "faulty_io.hpp"
#include "memory_io.hpp"
#include "packed_streams.hpp"

namespace vesk::test {
namespace {

ScanResult scan(const Bytes& image, unsigned depth = 0) {
  MemoryReader in(image);
  return scan_packed(in, static_cast<std::int64_t>(image.size()), {.depth = depth});
}

// image with piece written over it at offset.
void put(Bytes& image, std::size_t offset, const Bytes& piece) {
  ASSERT_LE(offset + piece.size(), image.size());
  std::copy(piece.begin(), piece.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
}

Bytes sample(std::size_t size, std::uint32_t seed) { return random_bytes(size, seed, 16); }

// A packed file and its offset in an image.
using Placed = std::pair<std::size_t, Bytes>;

TEST(Scan, FindsAPackedFileWhereverItLies) {
  const Bytes packed = packed_by_vesk(sample(20000, 1), "DATA.TXT");
  const std::size_t size = 3 * SCAN_BLOCK_SIZE;
  struct Case {
    const char* what;
    std::size_t image_size;
    std::size_t offset;
  };
  const Case cases[] = {
      {"the file alone", packed.size(), 0},
      {"at offset 0 of an image", size, 0},
      {"in the middle", size, 123457},
      {"ending at the image's last byte", size, size - packed.size()},
      {"its magic across the first block boundary", size, SCAN_BLOCK_SIZE - 5},
      {"its magic ending at a block's last byte", size, SCAN_BLOCK_SIZE - MAGIC_SIZE},
      {"its magic starting the overlap", size, SCAN_BLOCK_SIZE - MAGIC_SIZE + 1},
      {"its magic starting the second block", size, SCAN_BLOCK_SIZE},
      {"its magic across the second block boundary", size, 2 * SCAN_BLOCK_SIZE - MAGIC_SIZE - 1 + 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScanResult result = scan(noise_image(c.image_size, {{c.offset, packed}}));
    ASSERT_EQ(result.finds.size(), 1u);
    const Find& find = result.finds[0];
    EXPECT_EQ(find.offset, static_cast<std::int64_t>(c.offset));
    EXPECT_EQ(find.packed_length, static_cast<std::int64_t>(packed.size()));
    EXPECT_EQ(find.status, FindStatus::whole) << find.message;
    EXPECT_TRUE(find.end_known);
    EXPECT_EQ(find.head.stored_name, "DATA.TXT");
    EXPECT_EQ(find.head.unpacked_size, 20000);
    EXPECT_EQ(find.output_size, 20000);
    EXPECT_FALSE(find.container);
    EXPECT_EQ(result.summary.found, 1u);
    EXPECT_EQ(result.summary.rejected, 0);
    EXPECT_EQ(result.summary.scanned, static_cast<std::int64_t>(c.image_size));
  }
}

std::string numbered(unsigned i) {
  std::string name = "F";
  name += std::to_string(i);
  name += ".BIN";
  return name;
}

TEST(Scan, ManyFindsInARowEachAtItsOffset) {
  std::vector<Placed> files;
  std::size_t offset = 100;
  for (unsigned i = 0; i < 40; ++i) {
    files.push_back({offset, packed_by_vesk(sample(500 + 37 * i, i), numbered(i))});
    offset += files.back().second.size();  // back to back, no gap
  }
  const ScanResult result = scan(noise_image(offset + 100, files));
  ASSERT_EQ(result.finds.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(result.finds[i].offset, static_cast<std::int64_t>(files[i].first)) << i;
    EXPECT_EQ(result.finds[i].packed_length, static_cast<std::int64_t>(files[i].second.size())) << i;
    EXPECT_EQ(result.finds[i].head.stored_name, numbered(static_cast<unsigned>(i)));
    EXPECT_EQ(result.finds[i].status, FindStatus::whole);
    EXPECT_FALSE(result.finds[i].container) << i;
  }
}

// Each damaged or doubtful find is still a find, with the decoder's word on it.
TEST(Scan, StatusOfAFind) {
  const Bytes packed = packed_by_vesk(sample(30000, 2), "CUT.BIN");
  const Bytes set_padding = seven_a_tokens("PAD.BIN", 7).bits(0b101, 3).align().finish();
  // Cut short, then a sector never written: its tokens decode from zeros to
  // the unpacked size, with no sign of damage but the zeros.
  Bytes unwritten = prefix(packed, 1000);
  unwritten.resize(1000 + 64 * 1024, 0);
  struct Case {
    const char* what;
    Bytes image;
    FindStatus status;
    std::string message;
    std::int64_t packed_length;
  };
  const Case cases[] = {
      {"the body cut by the image's end", noise_image(5000, {{5000 - 1000, prefix(packed, 1000)}}), FindStatus::damaged,
       std::string(MSG_READ_PAST_END), 1000},
      {"the body cut, then zeros", noise_image(80000, {{100, unwritten}}), FindStatus::damaged,
       "holds 64 or more zero bytes in a row from offset 1100 (a sector never written or wiped), which no packer "
       "writes: what it decodes from there on is not its own",
       1000},
      {"bits set after the last token", noise_image(300, {{10, set_padding}}), FindStatus::suspect,
       "decoded, but may be damaged: bits set after the last token", static_cast<std::int64_t>(set_padding.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScanResult result = scan(c.image);
    ASSERT_EQ(result.finds.size(), 1u);
    const Find& find = result.finds[0];
    EXPECT_EQ(find.status, c.status);
    EXPECT_EQ(find.message, c.message);
    EXPECT_EQ(find.packed_length, c.packed_length);
    EXPECT_EQ(find.end_known, c.status != FindStatus::damaged);
    EXPECT_EQ(result.summary.damaged, c.status == FindStatus::damaged ? 1u : 0u);
    EXPECT_EQ(result.summary.suspect, c.status == FindStatus::suspect ? 1u : 0u);
  }
}

// A packed file in a container that goes on after it: the decoder stops at
// the unpacked size, so the find's length is its own, not the container's rest.
TEST(Scan, ADamagedBodyEndsWhereTheDecoderFailed) {
  // The unpacked size asks for more than the tokens give: read on into the
  // bytes after it, which are zeros here (a distance tree's zero code ...).
  Bytes packed = seven_a_tokens("Z.BIN", 7).align().finish();
  set_unpacked_size(packed, 100000);
  Bytes image = noise_image(4096, {{50, packed}});
  const ScanResult result = scan(image);
  ASSERT_EQ(result.finds.size(), 1u);
  const Find& find = result.finds[0];
  EXPECT_EQ(find.status, FindStatus::damaged);
  EXPECT_FALSE(find.end_known);
  EXPECT_GT(find.packed_length, static_cast<std::int64_t>(packed.size()));
  EXPECT_LE(find.offset + find.packed_length, static_cast<std::int64_t>(image.size()));
}

// Places that hold the magic but no packed file a packer made: rejects, and
// the scan goes on past them.
TEST(Scan, AMagicWithoutAHeaderAndTreesIsNoFind) {
  auto magic = [] { return Bytes(PACKED_MAGIC.begin(), PACKED_MAGIC.end()); };
  const Bytes good = packed_by_vesk(sample(3000, 3), "GOOD.BIN");
  struct Case {
    const char* what;
    Bytes candidate;
  };
  Bytes deep_tree = BitWriter().header("DEEP.BIN", 10).finish();
  deep_tree.resize(deep_tree.size() + 40, 0);  // inner nodes only: deeper than any tree may be
  Bytes other_version = good;
  other_version[VERSION_OFFSET + 1] = 11;
  Bytes control_name = good;
  control_name[NAME_OFFSET] = '\n';
  Bytes no_name = good;
  no_name[NAME_OFFSET] = 0;
  const Case cases[] = {
      {"the magic alone", magic()},
      {"a tree deeper than the format allows", deep_tree},
      {"another version", other_version},
      {"a control byte in the name", control_name},
      {"no name", no_name},
      {"text that quotes the magic", bytes("a Packed File is what the packer makes, with its name.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScanResult result = scan(noise_image(20000, {{100, c.candidate}, {10000, good}}));
    ASSERT_EQ(result.finds.size(), 1u);
    EXPECT_EQ(result.finds[0].offset, 10000);
    EXPECT_EQ(result.summary.rejected, 1);
  }
  // The magic as the image's last bytes: too short for a header.
  Bytes image = noise_image(20000, {{100, good}});
  put(image, image.size() - MAGIC_SIZE, magic());
  const ScanResult result = scan(image);
  EXPECT_EQ(result.finds.size(), 1u);
  EXPECT_EQ(result.summary.rejected, 1);
}

// A packed file stored in another's raw run is found, its container named,
// and the outer one is not hidden by it, nor a find after both.
TEST(Scan, AFindInsideAnotherFindsRawRun) {
  const Bytes inner = packed_by_vesk(sample(4000, 4), "INNER.BIN");
  Bytes payload = random_bytes(3000, 9);
  payload.insert(payload.begin() + 1000, inner.begin(), inner.end());
  const RawPacked outer = raw_packed(payload, "OUTER.BIN");
  const Bytes after = packed_by_vesk(sample(2000, 5), "AFTER.BIN");
  const std::size_t outer_at = 300;
  const std::size_t after_at = outer_at + outer.packed.size() + 50;
  const ScanResult result =
      scan(noise_image(after_at + after.size() + 10, {{outer_at, outer.packed}, {after_at, after}}));
  ASSERT_EQ(result.finds.size(), 3u);
  EXPECT_EQ(result.finds[0].head.stored_name, "OUTER.BIN");
  EXPECT_EQ(result.finds[0].packed_length, static_cast<std::int64_t>(outer.packed.size()));
  EXPECT_FALSE(result.finds[0].container);
  EXPECT_EQ(result.finds[1].head.stored_name, "INNER.BIN");
  EXPECT_EQ(result.finds[1].offset, static_cast<std::int64_t>(outer_at + RAW_STREAM_BODY + 12 + 1000));
  ASSERT_TRUE(result.finds[1].container);
  EXPECT_EQ(*result.finds[1].container, 0u);
  EXPECT_FALSE(result.finds[1].in_restored);
  EXPECT_EQ(result.finds[2].head.stored_name, "AFTER.BIN");
  EXPECT_FALSE(result.finds[2].container);
}

// Hundreds of packed files in one raw run (a disk image packed whole): each
// is found where it lies, held by the outer one, which is decoded once for
// all of them, not once for each.
TEST(Scan, ManyFindsInsideOneRawRunDecodeItOnce) {
  constexpr std::size_t COUNT = 300;
  const auto name = [](std::size_t i) { return std::to_string(i).append(".BIN"); };
  Bytes payload = random_bytes(100, 9);
  std::vector<std::pair<std::size_t, Bytes>> inner;  // at in the payload, packed bytes
  for (std::size_t i = 0; i < COUNT; ++i) {
    inner.emplace_back(payload.size(),
                       packed_by_vesk(sample(200 + i % 7 * 50, static_cast<std::uint32_t>(i)), name(i)));
    payload.insert(payload.end(), inner.back().second.begin(), inner.back().second.end());
    payload.insert(payload.end(), i % 3, std::uint8_t{0x20});  // and a few bytes between some
  }
  const RawPacked outer = raw_packed(payload, "OUTER.IMG");
  const std::size_t outer_at = 500;
  const ScanResult result = scan(noise_image(outer_at + outer.packed.size() + 100, {{outer_at, outer.packed}}));
  ASSERT_EQ(result.finds.size(), COUNT + 1);
  EXPECT_EQ(result.finds[0].head.stored_name, "OUTER.IMG");
  EXPECT_EQ(result.finds[0].status, FindStatus::whole);
  EXPECT_EQ(result.finds[0].packed_length, static_cast<std::int64_t>(outer.packed.size()));
  for (std::size_t i = 0; i < COUNT; ++i) {
    const Find& find = result.finds[i + 1];
    EXPECT_EQ(find.head.stored_name, name(i));
    EXPECT_EQ(find.offset, static_cast<std::int64_t>(outer_at + RAW_STREAM_BODY + 12 + inner[i].first)) << i;
    EXPECT_EQ(find.packed_length, static_cast<std::int64_t>(inner[i].second.size())) << i;
    EXPECT_EQ(find.status, FindStatus::whole) << i;
    EXPECT_EQ(find.container, std::optional<std::size_t>{0}) << i;
  }
  EXPECT_EQ(result.summary.holder_decodes, 1);
}

// content packed as literals of 9 bits each, so that no byte of it shows
// in the packed bytes: what is inside is found only in the restored bytes.
Bytes literally_packed(const Bytes& content, std::string_view name) {
  TokenStream stream(name);
  for (const std::uint8_t b : content) stream.literal(b);
  return stream.finish();
}

// A deep scan of a find held in a raw run: its holder's restored bytes
// hold it too, so what it restores is scanned there, once (it was scanned
// a second time as the held find's own).
TEST(Scan, ADeepScanLooksInsideAHeldFindOnce) {
  const Bytes leaf = packed_by_vesk(sample(1500, 6), "LEAF.BIN");
  const Bytes inner = literally_packed(noise_image(3000, {{500, leaf}}), "INNER.IMG");
  Bytes payload = random_bytes(2000, 9);
  payload.insert(payload.begin() + 700, inner.begin(), inner.end());
  const RawPacked outer = raw_packed(payload, "OUTER.BIN");
  const ScanResult result = scan(noise_image(outer.packed.size() + 400, {{200, outer.packed}}), 2);
  std::vector<std::string> found;
  for (const Find& find : result.finds)
    found.push_back(find.head.stored_name + " " + std::to_string(find.depth) + (find.in_restored ? " restored" : ""));
  EXPECT_EQ(found,
            (std::vector<std::string>{"OUTER.BIN 0", "INNER.IMG 1 restored", "LEAF.BIN 2 restored", "INNER.IMG 0"}));
  EXPECT_EQ(result.summary.found, found.size());
}

// A file whose bytes go on elsewhere (a fragmented file on a disk image)
// decodes on through whatever follows its first piece, here another packed
// file, and may even end at its unpacked size: that file is not in any raw
// run of it, so the first one's own bytes end there.
TEST(Scan, AFindRunningIntoAnotherPackedFileEndsThere) {
  const Bytes first = packed_by_vesk(sample(60000, 11), "FIRST.TXT");
  const Bytes other = packed_by_vesk(sample(5000, 12), "OTHER.TXT");
  const std::size_t piece = 4096;  // of the first, before the other
  Bytes image = noise_image(100000, {{1000, prefix(first, piece)}, {1000 + piece, other}});
  put(image, 1000 + piece + other.size() + 512, Bytes(first.begin() + piece, first.end()));  // the rest, further on
  const ScanResult result = scan(image);
  ASSERT_EQ(result.finds.size(), 2u);
  const Find& cut = result.finds[0];
  EXPECT_EQ(cut.head.stored_name, "FIRST.TXT");
  EXPECT_EQ(cut.status, FindStatus::damaged);
  EXPECT_FALSE(cut.code);
  EXPECT_EQ(cut.message,
            "runs into the packed file at offset 5096, which it does not restore: its bytes from there on "
            "are not its own");
  EXPECT_FALSE(cut.end_known);
  EXPECT_EQ(cut.packed_length, static_cast<std::int64_t>(piece));
  EXPECT_EQ(cut.span, static_cast<std::int64_t>(piece));
  EXPECT_EQ(result.finds[1].head.stored_name, "OTHER.TXT");
  EXPECT_EQ(result.finds[1].status, FindStatus::whole);
  EXPECT_FALSE(result.finds[1].container);
  EXPECT_EQ(result.summary.damaged, 1u);
}

// An image packed whole, holding packed files of its own, one of which
// holds another: each level found only as deep as asked.
TEST(Scan, DeepScansTheRestoredBytesToItsBound) {
  const Bytes innermost = packed_by_vesk(sample(1500, 6), "LEAF.BIN");
  const Bytes middle = literally_packed(noise_image(5000, {{700, innermost}}), "MIDDLE.IMG");
  const Bytes other = packed_by_vesk(sample(900, 7), "OTHER.BIN");
  const Bytes top = literally_packed(noise_image(40000, {{1000, middle}, {30000, other}}), "TOP.IMG");
  const Bytes after = packed_by_vesk(sample(800, 8), "AFTER.BIN");
  const Bytes image = noise_image(100000, {{10, top}, {90000, after}});
  struct Expected {
    std::string name;
    std::int64_t offset;
    std::optional<std::size_t> container;  // counted in the order of the report
    unsigned depth;
  };
  const std::vector<Expected> all = {{"TOP.IMG", 10, {}, 0},
                                     {"MIDDLE.IMG", 1000, 0, 1},
                                     {"LEAF.BIN", 700, 1, 2},
                                     {"OTHER.BIN", 30000, 0, 1},
                                     {"AFTER.BIN", 90000, {}, 0}};
  for (unsigned depth = 0; depth <= 3; ++depth) {
    SCOPED_TRACE(depth);
    std::vector<Expected> expected;
    for (const Expected& e : all)
      if (e.depth <= depth) expected.push_back(e);
    const ScanResult result = scan(image, depth);
    ASSERT_EQ(result.finds.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const Find& find = result.finds[i];
      EXPECT_EQ(find.head.stored_name, expected[i].name);
      EXPECT_EQ(find.offset, expected[i].offset) << expected[i].name;
      EXPECT_EQ(find.container, expected[i].container) << expected[i].name;
      EXPECT_EQ(find.in_restored, find.depth > 0) << expected[i].name;
      EXPECT_EQ(find.depth, expected[i].depth);
      EXPECT_EQ(find.status, FindStatus::whole);
    }
  }
  // Only the first bytes of what a find restores are scanned, when bounded.
  MemoryReader in(image);
  const ScanResult bounded =
      scan_packed(in, static_cast<std::int64_t>(image.size()), {.depth = 3, .deep_bytes = 20000});
  std::vector<std::string> names;
  for (const Find& find : bounded.finds) names.push_back(find.head.stored_name);
  EXPECT_EQ(names, (std::vector<std::string>{"TOP.IMG", "MIDDLE.IMG", "LEAF.BIN", "AFTER.BIN"}));
}

// The deep scan's bytes are counted over the whole scan: once the first
// find's restored bytes have spent them, no later find is looked into, and
// the summary says how many were not.
TEST(Scan, TheDeepScanStopsWhenItsTotalIsSpent) {
  const Bytes leaf = packed_by_vesk(sample(900, 7), "LEAF.BIN");
  const Bytes first = literally_packed(noise_image(4000, {{1000, leaf}}), "FIRST.IMG");
  const Bytes second = literally_packed(noise_image(3000, {{500, leaf}}), "SECOND.IMG");
  const Bytes image = noise_image(30000, {{10, first}, {20000, second}});
  MemoryReader in(image);
  const ScanResult result = scan_packed(in, static_cast<std::int64_t>(image.size()), {.depth = 3, .deep_total = 4000});
  std::vector<std::string> found;
  for (const Find& find : result.finds) found.push_back(find.head.stored_name + " " + std::to_string(find.depth));
  EXPECT_EQ(found, (std::vector<std::string>{"FIRST.IMG 0", "LEAF.BIN 1", "SECOND.IMG 0"}));
  EXPECT_EQ(result.summary.not_looked_into, 2u);  // the leaf in the first, and the second
  EXPECT_EQ(scan(image, 3).summary.not_looked_into, 0u);
  EXPECT_EQ(scan(image, 3).finds.size(), 4u);
}

TEST(Scan, TheSinkStopsTheScan) {
  const Bytes packed = packed_by_vesk(sample(100, 1), "A.BIN");
  const Bytes image = noise_image(10000, {{10, packed}, {2000, packed}, {5000, packed}});
  MemoryReader in(image);
  std::size_t seen = 0;
  const ScanSummary summary =
      scan_packed(in, static_cast<std::int64_t>(image.size()), {}, [&seen](const Find&) { return ++seen < 2; });
  EXPECT_EQ(seen, 2u);
  EXPECT_EQ(summary.found, 2u);
}

// A read that fails is the scan's failure, where it happened, not damage of a find.
TEST(Scan, AReadErrorEndsTheScan) {
  const Bytes packed = packed_by_vesk(sample(20000, 1), "DATA.TXT");
  const Bytes image = noise_image(3 * SCAN_BLOCK_SIZE, {{100, packed}});
  for (const std::int64_t at : {std::int64_t{5000}, std::int64_t{2 * SCAN_BLOCK_SIZE + 7}}) {
    SCOPED_TRACE(at);
    FaultyReader in(image, {.offset = at, .kind = FaultKind::error});
    std::vector<Find> finds;
    try {
      scan_packed(in, static_cast<std::int64_t>(image.size()), {}, [&finds](const Find& find) {
        finds.push_back(find);
        return true;
      });
      ADD_FAILURE() << "no error";
    } catch (const ScanReadError& error) {
      EXPECT_LE(error.offset(), at);
      // The summary so far, of the finds handed on and the bytes searched.
      EXPECT_EQ(error.summary().found, finds.size());
      const auto searched = static_cast<std::int64_t>(2 * (SCAN_BLOCK_SIZE - (MAGIC_SIZE - 1)));
      EXPECT_EQ(error.summary().scanned, at < std::int64_t{SCAN_BLOCK_SIZE} ? 0 : searched);
    }
    EXPECT_TRUE(finds.empty() || at > 100 + static_cast<std::int64_t>(packed.size()));
  }
}

TEST(Scan, TheSpanOfAFind) {
  const Bytes packed = packed_by_vesk(sample(2000, 1), "A.BIN");
  const Bytes image = noise_image(10000, {{10, packed}, {10000 - 400, prefix(packed, 400)}});
  MemoryReader in(image);
  const ScanResult result = scan(image);
  ASSERT_EQ(result.finds.size(), 2u);
  SpanReader whole = find_span(in, static_cast<std::int64_t>(image.size()), result.finds[0]);
  MemoryWriter out;
  EXPECT_EQ(decode_packed(whole, out).output_size, 2000);
  EXPECT_EQ(out.bytes, sample(2000, 1));
  Bytes rest(1000);
  SpanReader cut = find_span(in, static_cast<std::int64_t>(image.size()), result.finds[1]);
  EXPECT_EQ(cut.read_at(0, rest.data(), rest.size()), 400);  // to the end of the image
}

}  // namespace
}  // namespace vesk::test
