// vesk unpack --recover, run as users run it: the built program on damaged
// packed files in temporary folders. Every byte a map marks recovered is
// held to the original.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "memory_io.hpp"
#include "packed_streams.hpp"
#include "packer.hpp"
#include "recovered_file.hpp"
#include "restore.hpp"
#include "vesk_helpers.hpp"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

// Unit of all the damage made here: sector_at rounds offsets down to a multiple of it, and damaged
// overwrites this many bytes at each offset.
constexpr std::int64_t SECTOR = 512;

// Packs in memory by calling pack directly, so a test can build its input without running the
// program. The name goes into the packed file and decides what unpack calls the result: with the
// default, A.PAK, B.PAK and T.PAK alike restore to A.TXT.
Bytes packed(const Bytes& data, const std::string& name = "A.TXT") {
  MemoryReader in(data);
  MemoryWriter out;
  pack(in, static_cast<std::int64_t>(data.size()), out, {6, name});
  return out.bytes;
}

// packed with each sector starting at the offsets given overwritten by byte.
Bytes damaged(Bytes packed, const std::vector<std::int64_t>& sectors, std::uint8_t byte = 0) {
  // The packed bytes came in by value, so the caller's copy (often the fixture's whole) stays
  // intact. Nothing checks the range: each offset must leave a full sector before the end, or
  // fill_n writes past the buffer.
  for (const std::int64_t at : sectors) {
    std::fill_n(packed.begin() + at, SECTOR, byte);
  }
  return packed;
}

TEST(RecoveredText, GroupsTheCountsAndRoundsTheShareDown) {
  const struct {
    std::int64_t recovered, size;
    std::string text;
  } cases[] = {
      {1043212, 1048576, "recovered 1,043,212 of 1,048,576 bytes (99.4 %)"},
      {999999, 1000000, "recovered 999,999 of 1,000,000 bytes (99.9 %)"},
      {0, 512, "recovered 0 of 512 bytes (0.0 %)"},
      {999, 1000, "recovered 999 of 1,000 bytes (99.9 %)"},
      {2147483646, 2147483647, "recovered 2,147,483,646 of 2,147,483,647 bytes (99.9 %)"},
      {0, 0, "recovered 0 of 0 bytes"},
  };
  for (const auto& c : cases) {
    Recovery recovery;
    recovery.recovered = c.recovered;
    recovery.size = c.size;
    EXPECT_EQ(recovered_text(recovery), c.text);
  }
  // The minus sign must not count as a digit when the commas are placed, and exactly three digits
  // take no comma.
  EXPECT_EQ(grouped(-1234567), "-1,234,567");
  EXPECT_EQ(grouped(100), "100");
}

// Gives each test a fresh folder, 300,000 sample bytes and their packed form. A test typically
// damages a copy of whole, puts it in the folder, runs the program there and compares the files,
// messages and exit status with original.
class Recover : public testing::Test {
 protected:
  // Members are initialized in the order they are declared, so original must stay declared before
  // whole, which is packed from it.
  Recover() : original(sample_data(300000, 3)), whole(packed(original)) {}
  Outcome vesk(std::vector<std::string> args, ProcessSetup setup = {}) {
    return run_vesk_in(dir, std::move(args), std::move(setup));
  }
  void put(const std::string& path, const Bytes& data) { write_file(dir / path, data); }
  // A sector of the body, a fraction of the way into the packed file.
  std::int64_t sector_at(double fraction) const {
    // The product is cut to an integer, then rounded down to a sector boundary: in a packed file
    // of 100,000 bytes, 0.4 gives 40,000, then 78 * 512 = 39,936. Fractions must stay clear of 0,
    // where the header and trees lie, and of 1, where no full sector would fit.
    return static_cast<std::int64_t>(static_cast<double>(whole.size()) * fraction) / SECTOR * SECTOR;
  }
  Bytes original;
  Bytes whole;
  TempDir dir;
};

TEST_F(Recover, AZeroedSectorGivesTheFileAtItsSizeWithItsMap) {
  put("A.PAK", damaged(whole, {sector_at(0.4)}));
  // A date far from now, so that the restored file carrying it, checked below, cannot be mere
  // chance.
  set_modification_time(dir / "A.PAK", 1000000000, 0);
  const Outcome r = vesk({"unpack", "--recover", "A.PAK"});
  // A file recovered in part is written, yet the run still exits with 1, so scripts can tell it
  // from a whole one.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "restored 1 file, 300.0 kB; 1 recovered in part\n");
  const Mapfile map = map_of(dir / "A.TXT.map");
  ASSERT_EQ(read_file(dir / "A.TXT").size(), original.size());
  // check_restored gives back a description of what is wrong, so the empty string means that the
  // file and its map agree with the original.
  EXPECT_EQ(check_restored(dir / "A.TXT", original), "");
  const std::int64_t recovered = bytes_marked(map, '+');
  // One sector of 512 packed bytes does not cost the rest of the file.
  EXPECT_GT(recovered, static_cast<std::int64_t>(original.size()) / 2);
  EXPECT_LT(recovered, static_cast<std::int64_t>(original.size()));
  // The message in the figures of the map, the share rounded down.
  const std::int64_t tenths = recovered * 1000 / static_cast<std::int64_t>(original.size());
  EXPECT_EQ(r.err, "vesk unpack: A.PAK: recovered " + grouped(recovered) + " of 300,000 bytes (" +
                       std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) +
                       " %) into A.TXT, its map A.TXT.map\n");
  const std::string map_text = text(read_file(dir / "A.TXT.map"));
  EXPECT_TRUE(
      map_text.starts_with("# Mapfile of a file recovered by vesk\n# Command line: vesk unpack --recover "
                           "A.PAK\n"))
      << map_text;
  // The restored file is dated as any restored file is.
  EXPECT_EQ(modification_time(dir / "A.TXT").tv_sec, 1000000000);
  // Comparing the whole listing also catches a temporary file left behind or a fragment that one
  // damaged region should not produce.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"A.PAK", "A.TXT", "A.TXT.map"}));
}

TEST_F(Recover, TheFillByteTakesDecimalOrHex) {
  put("A.PAK", damaged(whole, {sector_at(0.5)}));
  for (const std::string fill : {"170", "0xaa", "0XAA", "0xAa"}) {
    SCOPED_TRACE(fill);
    // Each round restores onto the names the round before left, so -f is needed from the second
    // round on.
    const Outcome r = vesk({"unpack", "--recover", "--fill", fill, "-f", "-q", "A.PAK"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(check_restored(dir / "A.TXT", original, 0xAA), "");
    // Without at least one byte marked '-' the fill would appear nowhere, and the check above
    // would pass whatever --fill did.
    ASSERT_GT(bytes_marked(map_of(dir / "A.TXT.map"), '-'), 0);
  }
  // Just out of range on both sides, a prefix without digits, hex digits without the prefix,
  // nothing at all, a trailing space, and a leading zero, which is taken neither as octal nor as
  // decimal.
  for (const std::string fill : {"256", "-1", "0x", "0x100", "ab", "", "1 ", "0777"}) {
    SCOPED_TRACE(fill);
    const Outcome r = vesk({"unpack", "--recover", "--fill", fill, "A.PAK"});
    // Wrong usage exits with 2, apart from the 1 of a run that tried and failed.
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("vesk unpack: invalid fill byte '" + fill + "' (0 to 255, decimal or 0x hex)\n"))
        << r.err;
  }
}

TEST_F(Recover, TheOptionsThatDoNotGoTogether) {
  // The packed files are whole and the map exists, so a refusal can come from the combination of
  // options alone.
  put("A.PAK", whole);
  put("B.PAK", whole);
  put("A.MAP", bytes("0 + 1\n"));
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--fill", "1", "A.PAK"}, "--fill and --bad-map go with --recover"},
      {{"--bad-map", "A.MAP", "A.PAK"}, "--fill and --bad-map go with --recover"},
      {{"--recover", "-c", "A.PAK"}, "-c writes to standard output: --recover does not go with it"},
      {{"--recover", "--bad-map", "A.MAP", "A.PAK", "B.PAK"}, "--bad-map gives the bad bytes of one FILE only"},
      {{"--recover", "--bad-map", "A.MAP", "-r", "."}, "--bad-map gives the bad bytes of one FILE only"},
      {{"--recover", "--bad-map", "-", "-"}, "standard input ('-') can be read only once"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"unpack"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    const Outcome r = vesk(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vesk unpack: " + c.message + "\nTry 'vesk unpack --help'.\n");
    // The options are refused before anything is restored.
    EXPECT_FALSE(fs::exists(dir / "A.TXT"));
  }
}

TEST_F(Recover, ABadMapGivesTheBadBytes) {
  // Damage that is no zero run: the decoder goes on through it unaware.
  const std::int64_t at = sector_at(0.3);
  put("A.PAK", damaged(whole, {at}, 0x5A));
  // Without a map it goes unseen: the stream decodes to its end, and the
  // file is restored as without --recover, wrong bytes and all. What the
  // docs say a map is for.
  const Outcome unseen = vesk({"unpack", "--recover", "A.PAK"});
  EXPECT_EQ(unseen.status, 0) << unseen.err;
  EXPECT_NE(read_file(dir / "A.TXT"), original);
  EXPECT_FALSE(fs::exists(dir / "A.TXT.map"));

  // A line takes 26 characters and the closing null, well within the buffer. Its first ten, "0x"
  // and eight hex digits, are the offset, reused below as the size of the good range in front of
  // it.
  char line[96];
  (void)std::snprintf(line, sizeof line, "0x%08llX  0x%08llX  -\n", static_cast<unsigned long long>(at),
                      static_cast<unsigned long long>(SECTOR));
  // With the damage at 0x9C00 the ranges read "0x00000000 0x00009C00 +" and "0x00009C00 0x00000200
  // -". The map ends there, short of the packed file's end; the JSON check below expects the bytes
  // it does not list not to be reported as damage.
  put("A.MAP", bytes("# Mapfile. Made by hand\n# current_pos  current_status  current_pass\n0x00000000 + 1\n"
                     "#      pos        size  status\n0x00000000  " +
                     std::string(line).substr(0, 10) + "  +\n" + line));
  // The run above left A.TXT, and without -f the next one would refuse to replace it.
  fs::remove(dir / "A.TXT");
  const Outcome r = vesk({"unpack", "--recover", "--bad-map", "A.MAP", "--json", "A.PAK"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(check_restored(dir / "A.TXT", original), "");
  EXPECT_GT(bytes_marked(map_of(dir / "A.TXT.map"), '+'), static_cast<std::int64_t>(original.size()) / 2);
  // The end of a damage range is exclusive, and "map" tells that the region was learned from the
  // mapfile rather than found in the data.
  EXPECT_NE(r.out.find("\"damage\": [{\"begin\": " + std::to_string(at) + ", \"end\": " + std::to_string(at + SECTOR) +
                       ", \"found\": \"map\"}]"),
            std::string::npos)
      << r.out;
}

TEST_F(Recover, DamageSeenOnlyByTheFailureLeavesEveryByteUnverified) {
  // The first of a few sectors of garbage that the decoder fails on (most
  // go unseen to the end: ABadMapGivesTheBadBytes).
  Outcome r;
  // Up to sixteen tries, four bytes at four places. The loops stop at the first failure, so r and
  // the files on disk both belong to that round.
  for (const std::uint8_t byte : {0x55, 0xAA, 0xFF, 0x11}) {
    for (const double at : {0.3, 0.4, 0.5, 0.6}) {
      put("A.PAK", damaged(whole, {sector_at(at)}, byte));
      // A round that decoded to the end has left a complete A.TXT, which would make the next one
      // fail for the wrong reason. Removing a file that is not there is no error.
      fs::remove(dir / "A.TXT");
      r = vesk({"unpack", "--recover", "A.PAK"});
      if (r.status != 0) break;
    }
    // The break above leaves just the inner loop; this one keeps the next byte value from
    // overwriting the failed result.
    if (r.status != 0) break;
  }
  ASSERT_EQ(r.status, 1) << "no sector of garbage made the decoder fail";
  const Mapfile map = map_of(dir / "A.TXT.map");
  EXPECT_EQ(check_restored(dir / "A.TXT", original), "");
  const std::int64_t unverified = bytes_marked(map, '?');
  EXPECT_GT(unverified, 0);
  // Unverified bytes are counted apart and do not raise the share: 0.0 % of 300,000 means that
  // fewer than 300 bytes are marked '+'.
  EXPECT_EQ(r.err, "vesk unpack: A.PAK: recovered " + grouped(bytes_marked(map, '+')) +
                       " of 300,000 bytes (0.0 %) into A.TXT (" + grouped(unverified) +
                       " bytes unverified), its map A.TXT.map\n");
}

TEST_F(Recover, AMapfileThatCannotBeReadStopsTheRun) {
  put("A.PAK", damaged(whole, {sector_at(0.3)}));
  put("BAD.MAP", bytes("# a map\n0 + 1\n0x0 0x200 +\n0x200 0x200\n"));
  Outcome r = vesk({"unpack", "--recover", "--bad-map", "BAD.MAP", "A.PAK"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "vesk unpack: BAD.MAP: not a mapfile as GNU ddrescue writes it: line 4: expected 'pos size status'; "
            "nothing restored\n");
  r = vesk({"unpack", "--recover", "--bad-map", "NONE.MAP", "A.PAK"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("vesk unpack: NONE.MAP: ")) << r.err;
  // Neither run leaves a file, although A.PAK could have been recovered in part without the map:
  // an unreadable map stops the run first.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"A.PAK", "BAD.MAP"}));
}

TEST_F(Recover, TwoRegionsFarApartLeaveTheMiddleAsAFragment) {
  put("A.PAK", damaged(whole, {sector_at(0.25), sector_at(0.75)}));
  const Outcome r = vesk({"unpack", "--recover", "--json", "A.PAK"});
  EXPECT_EQ(r.status, 1);
  const Bytes restored = read_file(dir / "A.TXT");
  ASSERT_EQ(restored.size(), original.size());
  const Mapfile map = map_of(dir / "A.TXT.map");
  EXPECT_EQ(check_restored(dir / "A.TXT", original), "");
  // The first stretch from 0 and the last, placed by the end, are there.
  ASSERT_FALSE(map.ranges.empty());
  // Both ends of the file have a known position, so the ranges at either end must be recovered
  // ones; just the stretch between the two damaged sectors floats.
  EXPECT_EQ(map.ranges.front().status, '+');
  EXPECT_EQ(map.ranges.back().status, '+');
  ASSERT_TRUE(fs::exists(dir / "A.TXT.fragment-1")) << r.err;
  // Rebuilds the library's fragment from the files and the message, so that check_fragment can
  // judge what the program wrote.
  Fragment fragment;
  fragment.bytes = read_file(dir / "A.TXT.fragment-1");
  fragment.map = state_ranges(map_of(dir / "A.TXT.fragment-1.map"));
  // Its bytes are the original's at one of the offsets it is said to start at.
  const std::string said = "vesk unpack: A.PAK: a stretch of " +
                           grouped(static_cast<std::int64_t>(fragment.bytes.size())) +
                           " bytes that could not be placed, between two damaged regions (its start somewhere from ";
  const std::size_t from = r.err.find(said);
  ASSERT_NE(from, std::string::npos) << r.err;
  // Reads a grouped number from the message, skipping commas: "12,345 to" gives 12345. With no
  // digit there, stoll throws and the test fails.
  const auto number_at = [&](std::size_t at) {
    std::string digits;
    for (; at < r.err.size() && (std::isdigit(static_cast<unsigned char>(r.err[at])) || r.err[at] == ','); ++at) {
      if (r.err[at] != ',') digits += r.err[at];
    }
    return std::stoll(digits);
  };
  const std::int64_t earliest = number_at(from + said.size());
  const std::size_t to = r.err.find(" to ", from + said.size());
  const std::int64_t latest = number_at(to + 4);
  EXPECT_LE(earliest, latest);
  fragment.earliest_start = earliest;
  fragment.latest_start = latest;
  bool placed = false;
  // The range includes both ends. Its true start is not known to the test, so one offset at which
  // the fragment matches the original is enough.
  for (std::int64_t start = earliest; start <= latest && !placed; ++start) {
    placed = check_fragment(fragment, start, original).empty();
  }
  EXPECT_TRUE(placed) << "no start in [" << earliest << ", " << latest << "] fits the fragment";
  EXPECT_NE(r.err.find("in A.TXT.fragment-1, its map A.TXT.fragment-1.map\n"), std::string::npos) << r.err;
  // The JSON must give the same figures as the message, without the grouping commas.
  EXPECT_NE(r.out.find("\"fragments\": [{\"file\": \"A.TXT.fragment-1\", \"length\": " +
                       std::to_string(fragment.bytes.size()) + ", \"earliest-start\": " + std::to_string(earliest) +
                       ", \"latest-start\": " + std::to_string(latest)),
            std::string::npos);
  EXPECT_NE(r.out.find("\"status\": \"recovered\""), std::string::npos);
  EXPECT_NE(r.out.find("\"recovered\": " + std::to_string(bytes_marked(map, '+')) +
                       ", \"unknown\": " + std::to_string(bytes_marked(map, '-')) + ", \"unverified\": " +
                       std::to_string(bytes_marked(map, '?')) + ", \"map\": [{\"begin\": 0, \"end\": "),
            std::string::npos);
}

// A header whose size is less than the stretches hold: a fragment that fits
// nowhere claims no start.
TEST_F(Recover, AFragmentLongerThanTheRoomLeftClaimsNoStart) {
  // Three damaged sectors leave two stretches in the middle with no fixed place. The local name
  // hides the function packed from here on.
  Bytes packed = damaged(whole, {sector_at(0.25), sector_at(0.5), sector_at(0.75)});
  // The header now claims 180,000 bytes instead of 300,000, less than the stretches decode to.
  set_unpacked_size(packed, static_cast<std::int64_t>(original.size()) * 6 / 10);
  put("A.PAK", packed);
  const Outcome r = vesk({"unpack", "--recover", "--json", "A.PAK"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("(no start in the unpacked size fits it), in A.TXT.fragment-"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("somewhere from -"), std::string::npos) << r.err;
  // In JSON -1 in both fields stands for no possible start; the message says so in words and must
  // not print a negative offset.
  EXPECT_NE(r.out.find("\"earliest-start\": -1, \"latest-start\": -1"), std::string::npos) << r.out;
}

TEST_F(Recover, NamesBesideTheTargetAreMetAsTheTargetIs) {
  put("A.PAK", damaged(whole, {sector_at(0.5)}));
  put("A.TXT.map", bytes("old map"));
  Outcome r = vesk({"unpack", "--recover", "A.PAK"});
  EXPECT_EQ(r.status, 1);
  // A.TXT itself does not exist yet: the map's name alone is enough to refuse the file, and
  // nothing is written.
  EXPECT_EQ(r.err, "vesk unpack: A.PAK: A.TXT.map exists; use -f\n");
  EXPECT_EQ(r.out, "restored 0 files, 0 bytes; 1 failed\n");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"A.PAK", "A.TXT.map"}));

  // With -n the same clash counts as a skip, not a failure, so the exit status is 0.
  r = vesk({"unpack", "--recover", "-n", "A.PAK"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "restored 0 files, 0 bytes; 1 skipped\n");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"A.PAK", "A.TXT.map"}));

  put("A.TXT", bytes("old file"));
  r = vesk({"unpack", "--recover", "-f", "A.PAK"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir / "A.TXT").size(), original.size());
  EXPECT_EQ(check_restored(dir / "A.TXT", original), "");
}

// -f replaces a name beside the target for what it holds itself: there
// before the run, and no FILE's of this run.
TEST_F(Recover, ForceAsksEachNameBesideTheTarget) {
  put("A.PAK", damaged(whole, {sector_at(0.5)}));
  put("A.TXT.map", bytes("old map"));
  Outcome r = vesk({"unpack", "--recover", "-f", "A.PAK"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "restored 1 file, 300.0 kB; 1 recovered in part\n");
  EXPECT_EQ(check_restored(dir / "A.TXT", original), "");
  EXPECT_GT(bytes_marked(map_of(dir / "A.TXT.map"), '+'), 0);

  // A.TXT.map restored from AM.PAK earlier in the run is not A.PAK's to replace.
  const Bytes map_file = bytes("the map AM.PAK holds\n");
  // The name stored in AM.PAK is the one A.PAK's map would take, which sets the two against each
  // other in one run.
  put("AM.PAK", packed(map_file, "A.TXT.map"));
  put("A.TXT", bytes("old file"));
  // AM.PAK must be finished before A.PAK is met, hence its place in front and -j1. It may replace
  // the A.TXT.map left by the run above, since that was there before this run began.
  r = vesk({"unpack", "--recover", "-f", "-j1", "AM.PAK", "A.PAK"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "vesk unpack: A.PAK: A.TXT.map appeared during this run (another FILE's, under a name this system holds "
            "for the same); not replaced\n");
  EXPECT_EQ(read_file(dir / "A.TXT.map"), map_file);
  // The refusal over the map must come before the target is touched, so the old file survives
  // despite -f.
  EXPECT_EQ(read_file(dir / "A.TXT"), bytes("old file"));
}

// A name beside the target that -f may not replace fails the file before
// the target replaces the file there.
TEST_F(Recover, ANameBesideThatCannotBeReplacedLeavesTheOldTarget) {
  put("A.PAK", damaged(whole, {sector_at(0.5)}));
  put("A.TXT", bytes("old file"));
  // A folder in the map's place is something -f does not replace.
  fs::create_directories(dir / "A.TXT.map");
  const Outcome r = vesk({"unpack", "--recover", "-f", "A.PAK"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vesk unpack: A.TXT.map: not a regular file or a symlink; not replaced\n");
  EXPECT_EQ(r.out, "restored 0 files, 0 bytes; 1 failed\n");
  EXPECT_EQ(read_file(dir / "A.TXT"), bytes("old file"));
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"A.PAK", "A.TXT", "A.TXT.map"}));
}

TEST_F(Recover, RenamedFilesTakeTheirMapsAlong) {
  put("A.PAK", damaged(whole, {sector_at(0.5)}));
  put("B.PAK", damaged(whole, {sector_at(0.6)}));
  // Both packed files hold the name A.TXT, so the second one is renamed, and its map must follow
  // the new name rather than clash with the first map.
  const Outcome r = vesk({"unpack", "--recover", "--rename", "A.PAK", "B.PAK"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("vesk unpack: B.PAK: restored as A~2.TXT (A.TXT is restored from A.PAK)\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "restored 2 files, 600.0 kB; 2 recovered in part\n");
  EXPECT_EQ(dir.entries(),
            (std::vector<std::string>{"A.PAK", "A.TXT", "A.TXT.map", "A~2.TXT", "A~2.TXT.map", "B.PAK"}));
  EXPECT_EQ(check_restored(dir / "A~2.TXT", original), "");
}

TEST_F(Recover, AWholeFileIsRestoredAsWithout) {
  Bytes trailing = whole;
  // Three bytes after the packed data are no damage and must not start a recovery.
  trailing.insert(trailing.end(), {1, 2, 3});
  put("A.PAK", whole);
  put("T.PAK", trailing);
  for (const std::string file : {"A.PAK", "T.PAK"}) {
    SCOPED_TRACE(file);
    // The plain run supplies the expected output, so the test stays right if the wording changes.
    // Both runs need -f because they write the same A.TXT.
    const Outcome plain = vesk({"unpack", "-f", file});
    const Outcome recovering = vesk({"unpack", "--recover", "-f", file});
    EXPECT_EQ(recovering.status, 0);
    EXPECT_EQ(recovering.status, plain.status);
    EXPECT_EQ(recovering.out, plain.out);
    EXPECT_EQ(recovering.err, plain.err);
    EXPECT_EQ(read_file(dir / "A.TXT"), original);
    EXPECT_FALSE(fs::exists(dir / "A.TXT.map"));
    // --json too: the object of a whole file gains nothing.
    EXPECT_EQ(vesk({"unpack", "--recover", "--json", "-f", file}).out, vesk({"unpack", "--json", "-f", file}).out);
  }
}

TEST_F(Recover, NothingIsRecoveredWithoutTheTrees) {
  put("A.PAK", prefix(whole, 40));  // cut inside the trees, after the header
  const Outcome r = vesk({"unpack", "--recover", "A.PAK"});
  EXPECT_EQ(r.status, 1);
  // Just the end is compared, because the reason for the failure stands in front of it.
  EXPECT_TRUE(r.err.ends_with("; nothing recovered: no byte decodes without the trees\n")) << r.err;
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"A.PAK"}));
}

#ifndef _WIN32
// Other users: POSIX only.
TEST_F(Recover, AsAnOrdinaryUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs as uid 65534, which needs root";
  put("A.PAK", damaged(whole, {sector_at(0.25), sector_at(0.75)}));
  // The other user has to read the packed file and enter the test folder, but can write in out
  // alone; closed lets nobody but root create files.
  ASSERT_EQ(::chmod((dir / "A.PAK").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "closed");
  ASSERT_EQ(::chmod((dir / "out").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((dir / "closed").c_str(), 0555), 0);
  // The umask turns the usual 0666 of a new file into 0640. The restored file, its map, the
  // fragment and the fragment's map must all end up so, not with the tighter mode of a temporary
  // file.
  Outcome r = run_shell(dir, "umask 027; \"$VESK\" unpack -q --recover A.PAK -d out", unprivileged());
  EXPECT_EQ(r.status, 1) << r.err;
  for (const std::string name : {"A.TXT", "A.TXT.map", "A.TXT.fragment-1", "A.TXT.fragment-1.map"}) {
    SCOPED_TRACE(name);
    struct stat st {};
    ASSERT_EQ(::stat((dir / ("out/" + name)).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
  // Where the user may not write, nothing is made, and no temporary is left.
  r = run_shell(dir, "\"$VESK\" unpack -q --recover A.PAK -d closed", unprivileged());
  EXPECT_EQ(r.status, 1);
  // The message names the target the user asked for, not a temporary file or the map.
  EXPECT_EQ(r.err, "vesk unpack: closed/A.TXT: Permission denied\n");
  EXPECT_TRUE(fs::is_empty(dir / "closed"));
}
#endif

}  // namespace
}  // namespace vesk::test
