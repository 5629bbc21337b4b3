// Recovery of damaged packed files: every byte marked recovered is the
// original's at its offset, whatever the damage, and as much as can be known
// is recovered. Fixtures are packed by the packer or built token by token.
#include "recover.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "decode.hpp"
#include "memory_io.hpp"
#include "packed_streams.hpp"
#include "recovery_checks.hpp"

namespace vesk::test {
namespace {

constexpr std::int64_t SECTOR = 512;

// Words from a small vocabulary: compresses with matches and literals, and
// the packer writes no raw run for it (so its trees have no raw code).
Bytes words(std::size_t size, unsigned seed) {
  static const char* const vocabulary[] = {"floppy ", "sector ", "packed ", "file ",     "disk ",    "image ",
                                           "bad ",    "byte ",   "the ",    "of ",       "recover ", "tree ",
                                           "token ",  "window ", "match ",  "literal\n", "run ",     "stream "};
  std::mt19937 rng(seed);
  Bytes data;
  while (data.size() < size) {
    const char* w = vocabulary[rng() % std::size(vocabulary)];
    data.insert(data.end(), w, w + std::char_traits<char>::length(w));
  }
  data.resize(size);
  return data;
}

// Words with a stretch of incompressible bytes in the middle: literals of
// every value among the matches.
Bytes words_and_noise(std::size_t size, unsigned seed) {
  Bytes data = words(size, seed);
  const Bytes noise = random_bytes(size / 2, seed + 1);
  std::copy(noise.begin(), noise.end(), data.begin() + static_cast<std::ptrdiff_t>(size / 3));
  return data;
}

Bytes pack_bytes(const Bytes& data) { return packed_by_vesk(data); }

// The first byte after the one the trees end in.
std::int64_t after_trees(const Bytes& packed) { return body_bit(packed) / 8 + 1; }

struct Recovered {
  Recovery recovery;
  Bytes target;
};

Recovered recover(const Bytes& packed, const RecoverOptions& options = {}) {
  MemoryReader in(packed);
  MemoryWriter out;
  Recovered r;
  r.recovery = recover_packed(in, static_cast<std::int64_t>(packed.size()), out, options);
  r.target = out.bytes;
  EXPECT_LE(static_cast<std::int64_t>(r.target.size()), r.recovery.size) << "written past the unpacked size";
  r.target.resize(static_cast<std::size_t>(r.recovery.size));
  return r;
}

// The original's bytes are the ones to hold the recovery to; fragments too,
// at some start in their range.
void expect_sound(const Recovered& r, const Bytes& original, std::uint8_t fill = 0, bool fragments = true) {
  EXPECT_EQ(check_recovery(r.recovery, r.target, original, fill), "");
  if (!fragments) return;
  for (const Fragment& f : r.recovery.fragments) {
    bool placed = false;
    for (std::int64_t at = f.earliest_start; at <= f.latest_start && !placed; ++at) {
      placed = check_fragment(f, at, original).empty();
    }
    EXPECT_TRUE(placed) << "no start in " << f.earliest_start << ".." << f.latest_start << " fits the fragment";
  }
}

// Bytes from 0 on that are recovered.
std::int64_t recovered_prefix(const Recovery& r) {
  return !r.map.empty() && r.map.front().state == ByteState::recovered ? r.map.front().end : 0;
}

// Bytes from `offset` on that are recovered.
std::int64_t recovered_from(const Recovery& r, std::int64_t offset) {
  std::int64_t n = 0;
  for (const StateRange& s : r.map) {
    if (s.state == ByteState::recovered && s.end > offset) n += s.end - std::max(s.begin, offset);
  }
  return n;
}

TEST(Recover, CleanFileIsThePlainRestoreWhole) {
  const Bytes original = words(40000, 1);
  const Bytes packed = pack_bytes(original);
  const Recovered r = recover(packed);
  EXPECT_TRUE(r.recovery.whole);
  EXPECT_TRUE(r.recovery.damage.empty());
  EXPECT_FALSE(r.recovery.failure);
  EXPECT_EQ(r.target, original);
  EXPECT_EQ(r.recovery.map, (std::vector<StateRange>{{0, 40000, ByteState::recovered}}));
  EXPECT_EQ(r.recovery.packed_end, static_cast<std::int64_t>(packed.size()));
  EXPECT_EQ(r.recovery.head.stored_name, "DATA.BIN");
}

// Where the damage is, and how it is known.
struct DamageCase {
  const char* name;
  // Bad byte ranges of the packed file, from its size and the first byte
  // after the trees.
  std::function<std::vector<ByteRange>(std::int64_t size, std::int64_t body)> where;
  bool map;                // given as bad ranges (the bytes then hold garbage), else zeroed and found
  bool suffix_placed;      // the stream's end places the last stretch
  std::size_t fragments;   // stretches between regions
  double least_recovered;  // share of the original, at least
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class Damage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damage, RecoversWhatCanBeKnownAndNothingWrong) {
  const DamageCase& c = GetParam();
  const Bytes original = words(120000, 2);
  Bytes packed = pack_bytes(original);
  const std::vector<ByteRange> bad = c.where(static_cast<std::int64_t>(packed.size()), after_trees(packed));
  RecoverOptions options;
  for (const ByteRange& b : bad) {
    for (std::int64_t i = b.begin; i < b.end; ++i) packed[static_cast<std::size_t>(i)] = c.map ? 0x5A : 0;
    if (c.map) options.bad.push_back(b);
  }
  const Recovered r = recover(packed, options);
  expect_sound(r, original);
  EXPECT_FALSE(r.recovery.whole);
  EXPECT_EQ(r.recovery.size, static_cast<std::int64_t>(original.size()));
  ASSERT_EQ(r.recovery.damage.size(), bad.size());
  for (std::size_t i = 0; i < bad.size(); ++i) {
    EXPECT_EQ(r.recovery.damage[i].found, c.map ? FoundBy::map : FoundBy::zero_run);
    // A zero run may take in zero bytes beside it.
    EXPECT_LE(r.recovery.damage[i].bytes.begin, bad[i].begin);
    EXPECT_GE(r.recovery.damage[i].bytes.end, bad[i].end);
  }
  EXPECT_EQ(r.recovery.unverified, 0);  // no raw code in these trees
  EXPECT_EQ(r.recovery.packed_end >= 0, c.suffix_placed);
  EXPECT_EQ(r.recovery.fragments.size(), c.fragments);
  EXPECT_GE(static_cast<double>(r.recovery.recovered), c.least_recovered * static_cast<double>(original.size()));
  if (c.suffix_placed) {
    EXPECT_GT(recovered_from(r.recovery, r.recovery.size * 9 / 10), 0);
  }
}

std::vector<ByteRange> sectors(std::initializer_list<std::int64_t> starts) {
  std::vector<ByteRange> out;
  for (const std::int64_t s : starts) out.push_back({s, s + SECTOR});
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Recover, Damage,
    ::testing::Values(
        DamageCase{"before_the_first_token", [](std::int64_t, std::int64_t body) { return sectors({body}); }, false,
                   true, 0, 0.05},
        DamageCase{"in_the_middle", [](std::int64_t size, std::int64_t) { return sectors({size / 2}); }, false, true, 0,
                   0.45},
        DamageCase{"in_the_middle_given", [](std::int64_t size, std::int64_t) { return sectors({size / 2}); }, true,
                   true, 0, 0.45},
        DamageCase{"near_the_end", [](std::int64_t size, std::int64_t) { return sectors({size - SECTOR - 200}); },
                   false, true, 0, 0.8},
        DamageCase{"over_the_end", [](std::int64_t size, std::int64_t) { return sectors({size - SECTOR}); }, true,
                   false, 0, 0.8},
        DamageCase{"two_far_apart",
                   [](std::int64_t size, std::int64_t) {
                     return sectors({size / 4, 3 * size / 4});
                   },
                   false, true, 1, 0.2},
        DamageCase{"two_given_far_apart",
                   [](std::int64_t size, std::int64_t) {
                     return sectors({size / 4, 3 * size / 4});
                   },
                   true, true, 1, 0.2},
        DamageCase{"one_byte_given",
                   [](std::int64_t size, std::int64_t) {
                     return std::vector<ByteRange>{{size / 3, size / 3 + 1}};
                   },
                   true, true, 0, 0.7}));

TEST(Recover, TwoRegionsGiveAnExactPrefixAndSuffixAndTheMiddleAsAFragment) {
  const Bytes original = words(200000, 3);
  Bytes packed = pack_bytes(original);
  const auto size = static_cast<std::int64_t>(packed.size());
  RecoverOptions options;
  for (const std::int64_t s : {size / 3, 2 * size / 3}) options.bad.push_back({s, s + SECTOR});
  const Recovered r = recover(packed, options);
  expect_sound(r, original);
  ASSERT_EQ(r.recovery.fragments.size(), 1u);
  const Fragment& f = r.recovery.fragments[0];
  EXPECT_EQ(f.why, Unplaced::between_regions);
  // Its packed bytes lie between the two regions; its length is what they
  // decode to, and its true place lies between the prefix and the suffix.
  EXPECT_GE(f.packed.begin, size / 3 + SECTOR);
  EXPECT_LE(f.packed.end, 2 * size / 3);
  EXPECT_GE(f.earliest_start, recovered_prefix(r.recovery));
  EXPECT_LT(f.earliest_start, f.latest_start);
  EXPECT_LE(f.latest_start + static_cast<std::int64_t>(f.bytes.size()), r.recovery.map.back().begin);
  EXPECT_GT(f.bytes.size(), 10000u);
  EXPECT_GT(recovered_prefix(r.recovery), 40000);
  EXPECT_EQ(r.recovery.map.back().end, static_cast<std::int64_t>(original.size()));
}

// A raw run whose head is intact says where it ends: damage among its bytes
// costs only those bytes, found or given.
TEST(Recover, DamageInsideARawRunCostsOnlyItsBytes) {
  const Bytes payload = pattern(30000, 5);
  for (const bool given : {false, true}) {
    SCOPED_TRACE(given ? "given" : "found");
    RawPacked raw = raw_packed(payload);
    const std::int64_t begin = 10000, end = begin + SECTOR;
    RecoverOptions options;
    for (std::int64_t i = begin; i < end; ++i) raw.packed[static_cast<std::size_t>(i)] = given ? 0xC3 : 0;
    if (given) options.bad.push_back({begin, end});
    const Recovered r = recover(raw.packed, options);
    expect_sound(r, raw.output);
    // The run's bytes start at RAW_STREAM_BODY + 12 in the packed file... and
    // at 12 in the output, past the head.
    const std::int64_t out_begin = begin - static_cast<std::int64_t>(RAW_STREAM_BODY);
    EXPECT_EQ(r.recovery.map,
              (std::vector<StateRange>{
                  {0, out_begin, ByteState::recovered},
                  {out_begin, out_begin + SECTOR, ByteState::unknown},
                  {out_begin + SECTOR, static_cast<std::int64_t>(raw.output.size()), ByteState::recovered}}));
  }
}

// A raw run whose head is lost has no known end: nothing after it is marked
// recovered.
TEST(Recover, DamagedRawRunHeadLosesTheRun) {
  const RawPacked raw = raw_packed(pattern(30000, 6));
  RecoverOptions options;
  options.bad.push_back(
      {static_cast<std::int64_t>(RAW_STREAM_BODY) + 4, static_cast<std::int64_t>(RAW_STREAM_BODY) + 8});
  const Recovered r = recover(raw.packed, options);
  expect_sound(r, raw.output);
  EXPECT_EQ(r.recovery.recovered, 0);
}

// Where the trees hold the raw code, a region may end inside a raw run
// whose head it holds: what follows it is written but unverified.
TEST(Recover, AfterARegionWithRawRunsPossibleBytesAreUnverified) {
  // Full 8-bit trees, so the length tree holds the raw code: text as
  // literals and matches, a raw run, more text.
  TokenStream s;
  const Bytes text = words(6000, 7);
  const auto add_text = [&] {
    for (std::size_t i = 0; i < text.size(); i += 40) {
      for (std::size_t j = i; j < i + 20 && j < text.size(); ++j) s.literal(text[j]);
      s.match(20, 20 + static_cast<unsigned>(i % 200));
    }
  };
  add_text();
  s.raw_run(pattern(3000, 7));
  add_text();
  const Bytes packed = s.finish();
  const Bytes& original = s.output();
  const auto size = static_cast<std::int64_t>(packed.size());
  RecoverOptions options;
  options.bad.push_back({size - size / 5, size - size / 5 + 100});
  const Recovered r = recover(packed, options);
  expect_sound(r, original);
  EXPECT_GT(recovered_prefix(r.recovery), 0);
  EXPECT_GT(r.recovery.unverified, 0);
  EXPECT_EQ(r.recovery.map.back().state, ByteState::unverified);
  EXPECT_EQ(r.recovery.packed_end, size);
  // What is written there is nonetheless the original, here.
  const StateRange& last = r.recovery.map.back();
  EXPECT_TRUE(std::equal(r.target.begin() + last.begin, r.target.end(), original.begin() + last.begin));
}

// The end places the last stretch only when the stream ends at the
// unpacked size in the last byte; else the stretch is a fragment.
TEST(Recover, AStreamThatDoesNotEndAtTheUnpackedSizeIsNotPlacedByTheEnd) {
  const Bytes original = words(120000, 8);
  struct Variant {
    const char* name;
    std::function<void(Bytes&)> change;
    bool end_known;
    bool fragments_in_range = true;
  };
  const Variant variants[] = {
      // More than the region's bits can make, or less than the stretches
      // around it hold. (A size a few bytes off cannot be told from a
      // region that made a few bytes more or less: the header is taken as
      // it reads, like every byte outside the regions.)
      {"size far more", [&](Bytes& p) { set_unpacked_size(p, static_cast<std::int64_t>(original.size()) * 4); }, true},
      {"size less than the stretches",
       [&](Bytes& p) { set_unpacked_size(p, static_cast<std::int64_t>(original.size()) - 20000); }, true, false},
      {"a byte after the stream", [](Bytes& p) { p.push_back(0x41); }, true},
      {"end not known", [](Bytes&) {}, false},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    Bytes packed = pack_bytes(original);
    v.change(packed);
    const auto size = static_cast<std::int64_t>(packed.size());
    RecoverOptions options;
    options.end_known = v.end_known;
    options.bad.push_back({size / 2, size / 2 + SECTOR});
    const Recovered r = recover(packed, options);
    // A header that says less than the stretches hold puts the fragment's
    // range short of its true place, or leaves it none: the header is taken
    // as it reads.
    expect_sound(r, original, 0, v.fragments_in_range);
    EXPECT_EQ(r.recovery.packed_end, -1);
    ASSERT_EQ(r.recovery.fragments.size(), 1u);
    EXPECT_EQ(r.recovery.fragments[0].why, v.end_known ? Unplaced::end_did_not_place : Unplaced::end_unknown);
    EXPECT_EQ(r.recovery.map.back().state, ByteState::unknown);
  }
}

// Zero padding after the last token can decode as one more token; when the
// end places the last stretch, nothing of it is written past the size.
TEST(Recover, ATokenReadFromThePaddingIsNotWrittenPastTheSize) {
  StreamTrees trees;
  trees.length = {{"0", 200}, {"10", 20}, {"11", 3}};  // eight zero bits are a match of 200
  trees.distance = {{"0", 0}, {"10", 1}, {"11", 2}};
  int placed = 0;
  for (unsigned seed = 0; seed < 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TokenStream s(trees);
    std::mt19937 rng(seed);
    for (int i = 0; i < 3000; ++i) {
      s.literal(static_cast<std::uint8_t>(rng()));
      if (i % 50 == 49) s.match(20, 33);
    }
    s.literal(0xFF);
    const auto unpacked = static_cast<std::int64_t>(s.output().size());
    s.bits().bits(0, 8);
    const Bytes packed = s.finish(unpacked);
    const auto size = static_cast<std::int64_t>(packed.size());
    RecoverOptions options;
    const std::int64_t late = size - 100 - seed;
    options.bad = {{size / 2, size / 2 + 1}, {late, late + 1}};
    MemoryReader in(packed);
    MemoryWriter out;
    const Recovery r = recover_packed(in, size, out, options);
    EXPECT_EQ(r.size, unpacked);
    EXPECT_EQ(static_cast<std::int64_t>(out.bytes.size()), unpacked);
    ASSERT_FALSE(r.map.empty());
    EXPECT_EQ(r.map.back().end, unpacked);
    EXPECT_EQ(check_recovery(r, out.bytes, s.output()), "");
    placed += r.packed_end == size ? 1 : 0;
  }
  EXPECT_GT(placed, 0);  // the case is met: the end placed the last stretch
}

// Fragments that hold more than the header's size leaves room for claim no
// start.
TEST(Recover, FragmentsPastTheRoomOfTheSizeClaimNoStart) {
  const Bytes original = words(120000, 8);
  Bytes packed = pack_bytes(original);
  set_unpacked_size(packed, 70000);
  const auto size = static_cast<std::int64_t>(packed.size());
  RecoverOptions options;
  options.bad = {{size / 4, size / 4 + SECTOR}, {size / 2, size / 2 + SECTOR}, {size * 3 / 4, size * 3 / 4 + SECTOR}};
  const Recovered r = recover(packed, options);
  ASSERT_GE(r.recovery.fragments.size(), 2u);
  bool none = false;
  for (const Fragment& f : r.recovery.fragments) {
    SCOPED_TRACE(std::to_string(f.earliest_start) + ".." + std::to_string(f.latest_start));
    EXPECT_TRUE(f.earliest_start <= f.latest_start || (f.earliest_start == -1 && f.latest_start == -1));
    none = none || f.earliest_start == -1;
  }
  EXPECT_TRUE(none);
}

// Bytes after the stream's end say it was not what it claims, unless they
// are zeros or known bad.
TEST(Recover, BytesAfterTheEndAreTrustedOnlyAsZerosOrBad) {
  const Bytes original = words(30000, 16);
  const Bytes packed = pack_bytes(original);
  for (const std::uint8_t tail : {0x00, 0x41}) {
    for (const bool given : {false, true}) {
      SCOPED_TRACE(std::to_string(tail) + (given ? " given" : ""));
      Bytes longer = packed;
      longer.insert(longer.end(), 100, tail);
      RecoverOptions options;
      if (given)
        options.bad.push_back({static_cast<std::int64_t>(packed.size()), static_cast<std::int64_t>(longer.size())});
      const Recovered r = recover(longer, options);
      expect_sound(r, original);
      EXPECT_EQ(r.target, original);
      const bool trusted = tail == 0 || given;
      EXPECT_EQ(r.recovery.whole, trusted);
      EXPECT_EQ(r.recovery.unverified, trusted ? 0 : 30000);
    }
  }
}

// Without a map or zeros, damage shows only as the decoder's failure, which
// may come long after it: nothing decoded is marked recovered.
TEST(Recover, AFailureWithNothingToExplainItLeavesEveryByteUnverified) {
  const Bytes original = words(60000, 9);
  Bytes packed = pack_bytes(original);
  packed.resize(packed.size() * 3 / 4);  // cut short
  const Recovered r = recover(packed);
  expect_sound(r, original);
  ASSERT_TRUE(r.recovery.failure);
  EXPECT_EQ(r.recovery.failure->code(), UnpackCode::read_past_end);
  ASSERT_EQ(r.recovery.damage.size(), 1u);
  EXPECT_EQ(r.recovery.damage[0].found, FoundBy::failure);
  EXPECT_EQ(r.recovery.recovered, 0);
  EXPECT_GT(r.recovery.unverified, 30000);
  EXPECT_EQ(r.recovery.size, static_cast<std::int64_t>(original.size()));
  // What a plain decode wrote before failing is there, byte for byte.
  EXPECT_TRUE(std::equal(r.target.begin(), r.target.begin() + 30000, original.begin()));
}

// A reader that cannot read some bytes: each read that touches them fails,
// as a bad sector of a disk does.
class HoleReader final : public Reader {
 public:
  HoleReader(const Bytes& data, ByteRange hole) : data_(data), hole_(hole) {}
  std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override {
    if (offset < hole_.end && offset + static_cast<std::int64_t>(count) > hole_.begin) return -1;
    return data_.read_at(offset, buffer, count);
  }

 private:
  MemoryReader data_;
  ByteRange hole_;
};

TEST(Recover, UnreadableBytesAreDamageLikeBadOnes) {
  const Bytes original = words(120000, 15);
  const Bytes packed = pack_bytes(original);
  const auto size = static_cast<std::int64_t>(packed.size());
  HoleReader in(packed, {size / 2, size / 2 + 1});
  MemoryWriter out;
  Recovered r;
  r.recovery = recover_packed(in, size, out, {});
  r.target = out.bytes;
  expect_sound(r, original);
  ASSERT_EQ(r.recovery.damage.size(), 1u);
  EXPECT_EQ(r.recovery.damage[0].found, FoundBy::map);
  EXPECT_LE(r.recovery.damage[0].bytes.begin, size / 2);
  EXPECT_GT(r.recovery.damage[0].bytes.end, size / 2);
  EXPECT_EQ(r.recovery.damage[0].bytes.end - r.recovery.damage[0].bytes.begin, 512);  // read again sector by sector
  EXPECT_EQ(r.recovery.packed_end, size);
  EXPECT_GT(recovered_from(r.recovery, r.recovery.size * 9 / 10), 0);
}

TEST(Recover, TheFillByteStandsForUnknownBytes) {
  const Bytes original = words(60000, 10);
  const Bytes packed = pack_bytes(original);
  RecoverOptions options;
  options.fill = 0xEE;
  options.bad.push_back(
      {static_cast<std::int64_t>(packed.size()) / 2, static_cast<std::int64_t>(packed.size()) / 2 + 100});
  const Recovered r = recover(packed, options);
  expect_sound(r, original, 0xEE);
  EXPECT_GT(r.recovery.unknown, 0);
}

TEST(Recover, DamageInTheHeaderOrTreesIsAClearFailure) {
  const Bytes packed = pack_bytes(words(20000, 11));
  const std::int64_t body = after_trees(packed);
  for (const ByteRange bad : {ByteRange{0, 4}, ByteRange{20, 21}, ByteRange{40, 41}, ByteRange{body - 1, body}}) {
    SCOPED_TRACE(bad.begin);
    RecoverOptions options;
    options.bad.push_back(bad);
    MemoryReader in(packed);
    CountingWriter out;
    try {
      recover_packed(in, static_cast<std::int64_t>(packed.size()), out, options);
      ADD_FAILURE() << "no failure";
    } catch (const RecoverError& e) {
      EXPECT_NE(std::string(e.what()).find("header and code trees"), std::string::npos) << e.what();
    }
    EXPECT_EQ(out.end, 0);
  }
  // A zeroed sector over the trees' last bytes: the trees read from it are
  // wrong, so it is refused like bad bytes there.
  const std::int64_t last_tree_byte = (body_bit(packed) - 1) / 8;
  for (const std::int64_t from : {last_tree_byte, last_tree_byte - 10}) {
    SCOPED_TRACE("zeros from " + std::to_string(from));
    Bytes zeroed = packed;
    std::fill_n(zeroed.begin() + from, SECTOR, 0);
    MemoryReader in(zeroed);
    CountingWriter out;
    try {
      recover_packed(in, static_cast<std::int64_t>(zeroed.size()), out);
      ADD_FAILURE() << "no failure";
    } catch (const RecoverError& e) {
      EXPECT_NE(std::string(e.what()).find("header and code trees"), std::string::npos) << e.what();
    } catch (const UnpackError&) {  // the zeros may not read as trees at all
    }
    EXPECT_EQ(out.end, 0);
  }
  // An unreadable header: damage, not a file that is not packed.
  HoleReader holed(packed, {0, 1});
  CountingWriter holed_out;
  try {
    recover_packed(holed, static_cast<std::int64_t>(packed.size()), holed_out);
    ADD_FAILURE() << "no failure";
  } catch (const RecoverError& e) {
    EXPECT_NE(std::string(e.what()).find("header and code trees"), std::string::npos) << e.what();
  }
  // Not a packed file, or cut inside its trees: the decoder's own failures.
  const Bytes text = bytes("plain text, no magic at all here");
  MemoryReader not_packed(text);
  CountingWriter sink;
  EXPECT_THROW(recover_packed(not_packed, static_cast<std::int64_t>(text.size()), sink), NotPackedError);
  const Bytes cut = prefix(packed, 40);
  MemoryReader cut_in(cut);
  try {
    recover_packed(cut_in, static_cast<std::int64_t>(cut.size()), sink);
    ADD_FAILURE() << "no failure";
  } catch (const UnpackError& e) {
    EXPECT_EQ(e.code(), UnpackCode::read_past_end);
  }
}

// A header that claims 2 GiB over a few bytes of body: the target gets the
// size, all unknown past what decodes, and memory stays small; a stretch
// that would need more than the limit is a clear failure.
TEST(Recover, AHostileSizeCostsNoMemory) {
  Bytes packed = seven_a_tokens("BIG.BIN", MAX_UNPACKED_SIZE).bits(0, 7).finish();
  packed.insert(packed.end(), 100, 0);  // a zero run to the end: damage
  MemoryReader in(packed);
  CountingWriter out;
  RecoverOptions options;
  options.memory_limit = 1 << 20;
  const Recovery r = recover_packed(in, static_cast<std::int64_t>(packed.size()), out, options);
  EXPECT_EQ(r.size, MAX_UNPACKED_SIZE);
  EXPECT_EQ(out.end, MAX_UNPACKED_SIZE);
  // The zero run takes in the byte that ends the second token.
  EXPECT_GE(r.recovered, 1);
  EXPECT_LE(r.recovered, 7);
  EXPECT_EQ(r.recovered + r.unknown, MAX_UNPACKED_SIZE);

  // A stretch after a region is held, two bytes a byte, within the limit
  // (beside the first, some 60000 bytes at three bytes a byte).
  const Bytes packed_words = pack_bytes(words(120000, 4));
  const auto size = static_cast<std::int64_t>(packed_words.size());
  MemoryReader words_in(packed_words);
  options.bad.push_back({size / 2, size / 2 + SECTOR});
  options.memory_limit = size + 240000;
  EXPECT_THROW(recover_packed(words_in, size, out, options), RecoverError);
  options.memory_limit = size + 400000;
  EXPECT_NO_THROW(recover_packed(words_in, size, out, options));
}

// The first stretch is held too: a single raw run of the whole file, two
// bytes a byte and the copy written out, more than the packed file again.
TEST(Recover, TheFirstStretchIsHeldWithinTheLimit) {
  const RawPacked raw = raw_packed(pattern(std::size_t{1} << 20, 7));
  const auto size = static_cast<std::int64_t>(raw.packed.size());
  RecoverOptions options;
  options.bad.push_back({size / 2, size / 2 + SECTOR});
  MemoryReader in(raw.packed);
  CountingWriter out;
  options.memory_limit = 2 * size;
  EXPECT_THROW(recover_packed(in, size, out, options), RecoverError);
  options.memory_limit = 4 * size + 4096;
  EXPECT_NO_THROW(recover_packed(in, size, out, options));
}

// Files of each kind, damaged at random (zeroed and found, or garbage and
// given, one to three regions of any length), with the end known or not:
// no byte marked recovered is ever wrong.
TEST(Recover, RandomDamageNeverMarksAWrongByteRecovered) {
  const Bytes originals[] = {words(50000, 12), words_and_noise(50000, 13), random_bytes(40000, 14, 16)};
  std::mt19937 rng(25);
  for (const Bytes& original : originals) {
    const Bytes packed = pack_bytes(original);
    const std::int64_t body = after_trees(packed);
    const auto size = static_cast<std::int64_t>(packed.size());
    for (int trial = 0; trial < 100; ++trial) {
      Bytes damaged = packed;
      RecoverOptions options;
      options.end_known = rng() % 4 != 0;
      const bool given = rng() % 2 == 0;
      const int regions = 1 + static_cast<int>(rng() % 3);
      std::string trace;
      for (int i = 0; i < regions; ++i) {
        const std::int64_t length =
            std::min<std::int64_t>((size - body) / 4, given ? 1 + rng() % 600 : ZERO_RUN_BYTES + rng() % 600);
        // Whole within the file, so zeros are a run long enough to be found.
        const std::int64_t begin =
            body + static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(size - body - length));
        const std::int64_t end = begin + length;
        for (std::int64_t b = begin; b < end; ++b) damaged[static_cast<std::size_t>(b)] = given ? rng() & 0xFF : 0;
        if (given) options.bad.push_back({begin, end});
        trace += " [" + std::to_string(begin) + "," + std::to_string(end) + ")";
      }
      SCOPED_TRACE("trial " + std::to_string(trial) + trace + (given ? " given" : " found") +
                   (options.end_known ? "" : " end not known"));
      expect_sound(recover(damaged, options), original);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace vesk::test
