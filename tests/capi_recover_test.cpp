// vesk_recover, vesk_recover_at and VESK_UNPACK_RECOVER, called as a C
// program calls them: the map and fragments handed over, the options record
// at every size, null pointers and values refused before anything is done.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "capi_helpers.hpp"
#include "capi_records.hpp"
#include "packed_streams.hpp"
#include "recovered_file.hpp"
#include "restore.hpp"
#include "temp_files.hpp"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

// What the callback was handed, copied out while its pointers held.
struct Told {
  // Starts at 0 and is only ever raised, so a test can tell a callback that was not made (0) from
  // one made exactly once (1).
  int calls = 0;
  std::size_t size = 0;
  // The starting value -1 is neither of the 0 and 1 the tests expect, so a field that was not
  // filled in fails its comparison. The counts below start at -1 for the same reason.
  int whole = -1;
  std::int64_t output_size = -1, recovered = -1, unknown = -1, unverified = -1;
  std::vector<vesk_state_range> map;
  std::vector<vesk_damage> damage;
  // Fragments, their maps and their starts are three lists with one shared index: entry i of each
  // describes the same fragment, so they must be appended to together.
  std::vector<Bytes> fragments;
  std::vector<std::vector<vesk_state_range>> fragment_maps;
  std::vector<std::pair<std::int64_t, std::int64_t>> starts;
  // Static, so that it can be passed as a plain C function pointer. The Told to fill comes back
  // through context, which means the caller has to pass the address of a Told along with this
  // function.
  static void done(void* context, const vesk_recovery* r) {
    auto& t = *static_cast<Told*>(context);
    ++t.calls;
    t.size = r->size;
    t.whole = r->whole;
    t.output_size = r->output_size;
    t.recovered = r->recovered;
    t.unknown = r->unknown;
    t.unverified = r->unverified;
    // The map and damage are replaced on each call, but the fragments below are appended and calls
    // goes on counting. A Told used for a second recovery that reports fragments would hold both
    // sets, so take a new one for each.
    t.map.assign(r->map, r->map + r->map_count);
    t.damage.assign(r->damage, r->damage + r->damage_count);
    for (std::size_t i = 0; i < r->fragment_count; ++i) {
      const vesk_fragment& f = r->fragments[i];
      // Copies the bytes from begin to begin plus length; keeping f.bytes itself would leave a
      // pointer that is only good during the callback.
      t.fragments.emplace_back(f.bytes, f.bytes + f.length);
      t.fragment_maps.emplace_back(f.map, f.map + f.map_count);
      t.starts.emplace_back(f.earliest_start, f.latest_start);
    }
  }
};

std::vector<StateRange> state_ranges(const std::vector<vesk_state_range>& ranges) {  // the C record's
  std::vector<StateRange> map;
  // The state is carried over by its number, so this relies on the C constants and ByteState
  // numbering their states alike.
  for (const vesk_state_range& r : ranges) map.push_back({r.begin, r.end, static_cast<ByteState>(r.state)});
  return map;
}

// check_recovery (testkit) of what the callback was told and the output.
std::string check(const Told& told, const Bytes& output, const Bytes& original, std::uint8_t fill = 0) {
  Recovery recovery;
  recovery.size = told.output_size;
  // Only an explicit 1 counts as whole: both 0 and the unset -1 become false.
  recovery.whole = told.whole == 1;
  recovery.map = state_ranges(told.map);
  recovery.recovered = told.recovered;
  recovery.unknown = told.unknown;
  recovery.unverified = told.unverified;
  return check_recovery(recovery, output, original, fill);
}

// The fixture for these tests. GoogleTest builds a new one for each test, so a test may change
// error or damage a copy of the packed bytes without affecting another.
class CApiRecover : public testing::Test {
 protected:
  CApiRecover() : original(random_bytes(200000, 5, 16)), whole(pack_buffer(original, "A.TXT", 6)) {}
  // Returns a copy of the packed file with one 512-byte sector zeroed for each fraction of its
  // length; whole itself stays intact.
  Bytes zeroed(std::vector<double> fractions) const {
    Bytes damaged = whole;
    for (const double f : fractions) {
      // Dividing and multiplying by 512 in whole numbers rounds down to a sector boundary: in a
      // packed file of 100000 bytes, 0.5 gives 50000, then 97, then offset 49664. A fraction must
      // leave 512 bytes after that offset, as the fill below runs on for the full sector.
      const auto at = static_cast<std::size_t>(static_cast<double>(whole.size()) * f) / 512 * 512;
      std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(at), 512, 0);
    }
    return damaged;
  }
  // vesk_recover over data, its output kept.
  vesk_result recover(const Bytes& data, const vesk_recover_options* options, Told& told, Bytes& output) {
    // Null and 0 to begin with, so a call that hands back no output leaves an empty range for the
    // copy below.
    unsigned char* out = nullptr;
    std::size_t size = 0;
    // Renewed for each call, so a message left by an earlier recovery in the same test can't be
    // taken for this one's.
    error = sized<vesk_error>();
    const vesk_result result = vesk_recover(data.data(), data.size(), options, &out, &size, Told::done, &told, &error);
    // Copied before vesk_free, as the buffer belongs to the library; the tests then hold ordinary
    // bytes that need no freeing.
    output.assign(out, out + size);
    vesk_free(out);
    return result;
  }
  // Must stay declared before whole: members are initialised in the order of declaration, and
  // whole is packed from original.
  Bytes original;
  Bytes whole;
  vesk_error error{};
};

TEST_F(CApiRecover, AWholeFileIsTheRestore) {
  Told told;
  Bytes output;
  EXPECT_EQ(recover(whole, nullptr, told, output), VESK_OK);
  EXPECT_EQ(output, original);
  EXPECT_STREQ(error.message, "");
  EXPECT_EQ(told.calls, 1);
  EXPECT_EQ(told.size, sizeof(vesk_recovery));
  EXPECT_EQ(told.whole, 1);
  EXPECT_EQ(told.recovered, static_cast<std::int64_t>(original.size()));
  // Asserted rather than expected, since the next line reads element 0. An undamaged file gives a
  // single range, all of it recovered.
  ASSERT_EQ(told.map.size(), 1u);
  EXPECT_EQ(told.map[0].state, VESK_BYTES_RECOVERED);
  EXPECT_TRUE(told.damage.empty());
}

// Bytes after the end leave the stream unverified in the map, yet it is the
// plain restore, as vesk unpack --recover restores it.
TEST_F(CApiRecover, TrailingBytesAfterACleanStreamAreWhole) {
  Bytes trailing = whole;
  trailing.insert(trailing.end(), {1, 2, 3, 4});
  Told told;
  Bytes output;
  EXPECT_EQ(recover(trailing, nullptr, told, output), VESK_OK);
  EXPECT_STREQ(error.message, "");
  EXPECT_EQ(output, original);
  EXPECT_EQ(told.whole, 1);
  // The four added bytes are not reported as damage, and no fragment is made of them.
  EXPECT_TRUE(told.damage.empty());
  EXPECT_TRUE(told.fragments.empty());
}

// A header that claims more than the bits give: the output held counts
// against the memory limit, and is not allocated past it.
TEST_F(CApiRecover, TheOutputIsHeldWithinTheMemoryLimit) {
  Bytes claiming = zeroed({0.5});
  // The header now claims 4194304 bytes where the original had 200000. That lies between the two
  // limits tried below, 1048576 and 8388608, so the first call must be refused and the second go
  // through.
  set_unpacked_size(claiming, std::int64_t{4} << 20);
  vesk_recover_options options = sized<vesk_recover_options>();
  options.memory_limit = std::int64_t{1} << 20;
  Told told;
  Bytes output;
  EXPECT_EQ(recover(claiming, &options, told, output), VESK_TOO_LARGE);
  EXPECT_STREQ(error.message, "the output would pass the limit of 1048576 bytes");
  EXPECT_TRUE(output.empty());
  // The refusal comes before the callback is made, so told is still untouched when it is used
  // again for the second call.
  EXPECT_EQ(told.calls, 0);
  options.memory_limit = std::int64_t{8} << 20;
  EXPECT_EQ(recover(claiming, &options, told, output), VESK_NOT_WHOLE);
  // The output has the length the header claims, not the 200000 bytes that were packed.
  EXPECT_EQ(output.size(), std::size_t{4} << 20);
}

TEST_F(CApiRecover, AZeroedSectorIsNotWhole) {
  const Bytes damaged = zeroed({0.5});
  Told told;
  Bytes output;
  EXPECT_EQ(recover(damaged, nullptr, told, output), VESK_NOT_WHOLE);
  ASSERT_EQ(output.size(), original.size());
  EXPECT_EQ(told.output_size, static_cast<std::int64_t>(original.size()));
  EXPECT_EQ(told.whole, 0);
  EXPECT_EQ(check(told, output, original), "");
  ASSERT_EQ(told.damage.size(), 1u);
  // No range was given as bad, so the sector was found from its zeros alone. The second half of
  // this test names the same sector and expects VESK_FOUND_BY_MAP instead.
  EXPECT_EQ(told.damage[0].found, VESK_FOUND_BY_ZERO_RUN);
  // The expected message is built from the counts the callback was told, so the error text and the
  // record have to agree with each other.
  Recovery counts;
  counts.recovered = told.recovered;
  counts.size = told.output_size;
  EXPECT_EQ(std::string(error.message), recovered_text(counts));
  EXPECT_STREQ(error.unpacker_text, "");

  // The same through read_at, with the fill byte and the sector given as bad.
  const auto at = static_cast<std::int64_t>(static_cast<double>(whole.size()) * 0.5) / 512 * 512;
  const vesk_range bad[] = {{at, at + 512}};
  vesk_recover_options options = sized<vesk_recover_options>();
  options.fill = 0xEE;
  options.bad = bad;
  options.bad_count = 1;
  Source source{&damaged, 1000};
  Told again;
  unsigned char* out = nullptr;
  std::size_t size = 0;
  EXPECT_EQ(vesk_recover_at(Source::read_at, &source, static_cast<std::int64_t>(damaged.size()), &options, &out, &size,
                            Told::done, &again, &error),
            VESK_NOT_WHOLE);
  const Bytes filled(out, out + size);
  vesk_free(out);
  // The fill is passed on to the check because the options asked for 0xEE in place of the default
  // 0.
  EXPECT_EQ(check(again, filled, original, 0xEE), "");
  ASSERT_EQ(again.damage.size(), 1u);
  EXPECT_EQ(again.damage[0].found, VESK_FOUND_BY_MAP);
}

TEST_F(CApiRecover, TwoRegionsGiveAFragmentThatFitsItsStarts) {
  Told told;
  Bytes output;
  // Two damaged sectors leave a stretch between them that can be decoded without its exact place
  // in the output being known; that stretch is the one fragment expected.
  EXPECT_EQ(recover(zeroed({0.2, 0.8}), nullptr, told, output), VESK_NOT_WHOLE);
  EXPECT_EQ(check(told, output, original), "");
  ASSERT_EQ(told.fragments.size(), 1u);
  Fragment fragment;
  fragment.bytes = told.fragments[0];
  fragment.map = state_ranges(told.fragment_maps[0]);
  std::tie(fragment.earliest_start, fragment.latest_start) = told.starts[0];
  bool placed = false;
  // The record gives only a range of possible starts, both ends included. Each is tried until the
  // fragment agrees with the original, so the test proves that the true place lies within the
  // range, not which start it is.
  for (std::int64_t start = fragment.earliest_start; start <= fragment.latest_start && !placed; ++start) {
    placed = check_fragment(fragment, start, original).empty();
  }
  EXPECT_TRUE(placed);
}

TEST_F(CApiRecover, ArgumentsAndOptionsRefused) {
  Told told;
  unsigned char* out = reinterpret_cast<unsigned char*>(&told);  // set to null whatever the outcome
  // Not 0, so that the check for 0 below shows the refused call wrote to it.
  std::size_t size = 7;
  EXPECT_EQ(vesk_recover(nullptr, 10, nullptr, &out, &size, nullptr, nullptr, &error), VESK_INVALID_ARGUMENT);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(vesk_recover(whole.data(), whole.size(), nullptr, nullptr, &size, nullptr, nullptr, &error),
            VESK_INVALID_ARGUMENT);
  EXPECT_EQ(vesk_recover_at(nullptr, nullptr, 10, nullptr, &out, &size, nullptr, nullptr, &error),
            VESK_INVALID_ARGUMENT);
  Source source{&whole, 100};
  EXPECT_EQ(vesk_recover_at(Source::read_at, &source, -1, nullptr, &out, &size, nullptr, nullptr, &error),
            VESK_INVALID_ARGUMENT);
  // No callback, no size: the output alone.
  EXPECT_EQ(vesk_recover(whole.data(), whole.size(), nullptr, &out, nullptr, nullptr, nullptr, nullptr), VESK_OK);
  EXPECT_NE(out, nullptr);
  vesk_free(out);

  const vesk_range backwards[] = {{100, 50}};
  const vesk_range negative[] = {{-1, 50}};
  // The members after what follow the order in which vesk_recover_options is filled in below.
  // Sizes in the messages are computed, since they vary with the platform's pointer width.
  const struct {
    const char* what;
    std::size_t size;
    unsigned fill, flags;
    const vesk_range* bad;
    std::size_t count;
    std::int64_t memory_limit;
    std::string message;
  } cases[] = {
      {"a size never set", 0, 0, 0, nullptr, 0, 0,
       "the recovery options' size is 0, less than the " + std::to_string(sizeof(vesk_recover_options)) +
           " of their first version"},
      {"a size short of memory_limit", offsetof(vesk_recover_options, memory_limit), 0, 0, nullptr, 0, 0,
       "the recovery options' size is " + std::to_string(offsetof(vesk_recover_options, memory_limit)) +
           ", less than the " + std::to_string(sizeof(vesk_recover_options)) + " of their first version"},
      {"a fill past a byte", sizeof(vesk_recover_options), 256, 0, nullptr, 0, 0,
       "the fill byte is 256; it is 0 to 255"},
      {"an unknown flag", sizeof(vesk_recover_options), 0, 0x80, nullptr, 0, 0,
       "unknown flags in vesk_recover_options"},
      {"a null array with a count", sizeof(vesk_recover_options), 0, 0, nullptr, 2, 0,
       "bad is null, bad_count is not 0"},
      {"a range ending before it begins", sizeof(vesk_recover_options), 0, 0, backwards, 1, 0,
       "bad range 0 is [100, 50): begin must be 0 or more, end no less than begin"},
      {"a negative range", sizeof(vesk_recover_options), 0, 0, negative, 1, 0,
       "bad range 0 is [-1, 50): begin must be 0 or more, end no less than begin"},
      {"a negative memory limit", sizeof(vesk_recover_options), 0, 0, nullptr, 0, -1, "the memory limit is negative"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const vesk_recover_options options{c.size, c.fill, c.flags, c.bad, c.count, c.memory_limit};
    Told none;
    error = sized<vesk_error>();
    EXPECT_EQ(vesk_recover(whole.data(), whole.size(), &options, &out, &size, Told::done, &none, &error),
              VESK_INVALID_ARGUMENT);
    EXPECT_EQ(std::string(error.message), c.message);
    // Before the first case out still holds the pointer freed above, so null here shows that the
    // refused call cleared it.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(none.calls, 0);
  }
  // A record larger than this library's: the members it knows are read.
  struct Larger {
    // Must come first: the library is given the address of known, and the larger size has to count
    // from there on through later.
    vesk_recover_options known;
    int later;
  } larger{};
  larger.known.size = sizeof larger;
  larger.known.fill = 7;
  Told told_larger;
  EXPECT_EQ(vesk_recover(whole.data(), whole.size(), &larger.known, &out, &size, Told::done, &told_larger, &error),
            VESK_OK);
  vesk_free(out);
}

TEST_F(CApiRecover, AHeadOrTreesUnreadAreTheDecodersFailure) {
  // Forty bytes are enough to begin decoding but end too soon, while the three bytes further down
  // are refused as too short. Both keep the decoder's own code rather than VESK_NOT_WHOLE, as
  // there is no output to hand over.
  const Bytes cut(whole.begin(), whole.begin() + 40);
  Told told;
  Bytes output;
  EXPECT_EQ(recover(cut, nullptr, told, output), VESK_READ_PAST_END);
  EXPECT_EQ(told.calls, 0);
  EXPECT_TRUE(output.empty());
  EXPECT_EQ(recover(Bytes{1, 2, 3}, nullptr, told, output), VESK_TOO_SHORT);
}

// Only NAME.map there: written names the target, the message the map.
TEST_F(CApiRecover, UnpackFileTellsTheTargetWhenANameBesideIsTaken) {
  TempDir dir;
  write_file(dir / "A.PAK", zeroed({0.5}));
  fs::create_directory(dir / "out");
  write_file(dir / "out/A.TXT.map", Bytes{'m'});
  const std::string folder = dir / "out";
  // Room for the folder's path and the name added to it, so the length has to come from the folder
  // really used.
  std::vector<char> written(folder.size() + VESK_UNPACK_PATH_ROOM);
  const struct {
    unsigned flags;
    vesk_result result;
    vesk_unpacked outcome;
    std::string message;
  } cases[] = {
      {VESK_UNPACK_SKIP_EXISTING, VESK_OK, VESK_UNPACKED_SKIPPED, ""},
      {0, VESK_EXISTS, VESK_UNPACKED_NOTHING, (fs::path(folder) / "A.TXT.map").string() + " exists; not replaced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    vesk_unpacked outcome = VESK_UNPACKED_NOTHING;
    // Null recovery options along with the flag are accepted, and the recovery then runs on its
    // defaults.
    vesk_unpack_options options = {sizeof options, VESK_UNPACK_RECOVER | c.flags, 0, nullptr};
    error = sized<vesk_error>();
    EXPECT_EQ(vesk_unpack_file((dir / "A.PAK").c_str(), folder.c_str(), &options, written.data(), written.size(),
                               &outcome, &error),
              c.result);
    EXPECT_EQ(outcome, c.outcome);
    // The path of A.TXT is given in both cases, although no such file is made; the message names
    // A.TXT.map, which is what stood in the way.
    EXPECT_EQ(std::string(written.data()), (fs::path(folder) / "A.TXT").string());
    EXPECT_EQ(std::string(error.message), c.message);
  }
  EXPECT_EQ(entry_names(folder), (std::vector<std::string>{"A.TXT.map"}));
}

TEST_F(CApiRecover, UnpackFileWritesTheMapAndFragmentsBeside) {
  TempDir dir;
  // Two sectors rather than one, so that there is a fragment between them to be written as a file
  // of its own.
  write_file(dir / "A.PAK", zeroed({0.2, 0.8}));
  fs::create_directory(dir / "out");
  const std::string folder = dir / "out";
  std::vector<char> written(folder.size() + VESK_UNPACK_PATH_ROOM);
  vesk_unpacked outcome = VESK_UNPACKED_NOTHING;
  vesk_recover_options recovering = sized<vesk_recover_options>();
  recovering.fill = 0x20;
  // Holds the address of recovering, not a copy: the changes made to recovering.flags further down
  // reach the later calls through this same record.
  vesk_unpack_options options = {sizeof options, VESK_UNPACK_RECOVER, 0, &recovering};
  error = sized<vesk_error>();
  EXPECT_EQ(vesk_unpack_file((dir / "A.PAK").c_str(), folder.c_str(), &options, written.data(), written.size(),
                             &outcome, &error),
            VESK_NOT_WHOLE);
  EXPECT_EQ(outcome, VESK_UNPACKED_RECOVERED);
  EXPECT_EQ(std::string(written.data()), (fs::path(folder) / "A.TXT").string());
  EXPECT_TRUE(std::string(error.message).starts_with("recovered ")) << error.message;
  EXPECT_EQ(entry_names(folder),
            (std::vector<std::string>{"A.TXT", "A.TXT.fragment-1", "A.TXT.fragment-1.map", "A.TXT.map"}));
  EXPECT_EQ(check_restored(dir / "out/A.TXT", original, 0x20), "");
  // Again: the names beside are taken now, so nothing is done.
  EXPECT_EQ(vesk_unpack_file((dir / "A.PAK").c_str(), folder.c_str(), &options, written.data(), written.size(),
                             &outcome, &error),
            VESK_EXISTS);
  // Recovery options without the flag, or for data that goes on past its end.
  options.flags = 0;
  EXPECT_EQ(vesk_unpack_file((dir / "A.PAK").c_str(), folder.c_str(), &options, written.data(), written.size(),
                             &outcome, &error),
            VESK_INVALID_ARGUMENT);
  EXPECT_STREQ(error.message, "recovery options without VESK_UNPACK_RECOVER");
  // With force set, the names already taken can't be the reason for the refusal that follows; the
  // unknown end is.
  options.flags = VESK_UNPACK_RECOVER | VESK_UNPACK_FORCE;
  recovering.flags = VESK_RECOVER_END_UNKNOWN;
  EXPECT_EQ(vesk_unpack_file((dir / "A.PAK").c_str(), folder.c_str(), &options, written.data(), written.size(),
                             &outcome, &error),
            VESK_INVALID_ARGUMENT);
  // A whole file with the flag: as without it.
  write_file(dir / "A.PAK", whole);
  // Cleared because the call above was refused for it. Force is still set in options, which lets
  // this call replace the A.TXT left by the first recovery.
  recovering.flags = 0;
  EXPECT_EQ(vesk_unpack_file((dir / "A.PAK").c_str(), folder.c_str(), &options, written.data(), written.size(),
                             &outcome, &error),
            VESK_OK);
  // Written, not recovered: the outcome tells a plain restore from a partial one even when the
  // flag was given.
  EXPECT_EQ(outcome, VESK_UNPACKED_WRITTEN);
  EXPECT_EQ(read_file(dir / "out/A.TXT"), original);
}

}  // namespace
}  // namespace vesk::test
