/*
 * Holds a recovery's state map, counts and bytes against a reference, and drives that check from
 * fuzzer input. Failures come back as text and success as an empty string, so one check can pass
 * another's result straight on. The map is checked before the byte loops, because they index by
 * its ranges. The fuzzing entry runs the plain decoder and then the recovery over the same bytes,
 * each into its own capped writer, and uses the plain output as the reference where the two can be
 * expected to agree.
 */
#include "recovery_checks.hpp"

#include <algorithm>
#include <cstring>

#include "decode.hpp"
#include "memory_io.hpp"

namespace vesk::test {

namespace {

std::string at(const char* what, std::int64_t offset) { return std::string(what) + " at " + std::to_string(offset); }

// "" when map runs over [0, size) in order without gaps.
std::string check_map(const std::vector<StateRange>& map, std::int64_t size) {
  // The end of the last accepted range, where the next must begin. For size 10, [0,4) [4,10)
  // passes, while [0,4) [5,10) stops at 5. An empty map passes only for size 0.
  std::int64_t expect = 0;
  for (const StateRange& r : map) {
    if (r.begin != expect || r.end <= r.begin) return at("map range out of order or empty", r.begin);
    expect = r.end;
  }
  if (expect != size) return "map ends at " + std::to_string(expect) + ", not " + std::to_string(size);
  return {};
}

}  // namespace

std::string check_recovery(const Recovery& recovery, std::span<const std::uint8_t> target,
                           std::span<const std::uint8_t> original, std::uint8_t fill) {
  if (std::string problem = check_map(recovery.map, recovery.size); !problem.empty()) return problem;
  // Must come before the loop: with the map ending at recovery.size, equal sizes keep every
  // target[o] below in range.
  if (static_cast<std::int64_t>(target.size()) != recovery.size) {
    return "target holds " + std::to_string(target.size()) + " bytes, not " + std::to_string(recovery.size);
  }
  std::int64_t counts[3] = {};
  for (const StateRange& r : recovery.map) {
    // The state's numeric value is the index, so the totals compared after the loop rely on
    // recovered being 0, unknown 1 and unverified 2.
    counts[static_cast<int>(r.state)] += r.end - r.begin;
    for (std::int64_t i = r.begin; i < r.end; ++i) {
      const auto o = static_cast<std::size_t>(i);
      if (r.state == ByteState::unknown && target[o] != fill) return at("unknown byte not the fill", i);
      if (r.state != ByteState::recovered) continue;
      if (o >= original.size()) return at("byte marked recovered past the original's end", i);
      if (target[o] != original[o]) return at("wrong byte marked recovered", i);
    }
  }
  if (counts[0] != recovery.recovered || counts[1] != recovery.unknown || counts[2] != recovery.unverified) {
    return "byte counts do not add up";
  }
  if (recovery.whole && (recovery.recovered != recovery.size || !recovery.fragments.empty())) {
    return "whole with bytes not recovered";
  }
  return {};
}

std::string check_fragment(const Fragment& fragment, std::int64_t start, std::span<const std::uint8_t> original) {
  if (std::string problem = check_map(fragment.map, static_cast<std::int64_t>(fragment.bytes.size()));
      !problem.empty()) {
    return "fragment: " + problem;
  }
  if (start < fragment.earliest_start || start > fragment.latest_start) {
    return "fragment's true start " + std::to_string(start) + " outside " + std::to_string(fragment.earliest_start) +
           ".." + std::to_string(fragment.latest_start);
  }
  for (const StateRange& r : fragment.map) {
    if (r.state != ByteState::recovered) continue;
    for (std::int64_t i = r.begin; i < r.end; ++i) {
      // A negative sum becomes a huge size_t and so fails the range test below, like an offset
      // past the original's end.
      const auto o = static_cast<std::size_t>(start + i);
      if (o >= original.size() || fragment.bytes[static_cast<std::size_t>(i)] != original[o]) {
        return at("wrong byte marked recovered in a fragment", i);
      }
    }
  }
  return {};
}

}  // namespace vesk::test

namespace vesk::fuzzing {

namespace {

// Keeps what is written below the cap and counts the rest, so that a
// header's 2 GiB costs no memory.
class CappedWriter final : public Writer {
 public:
  explicit CappedWriter(std::int64_t cap) : cap_(cap) {}
  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override {
    const std::int64_t n = static_cast<std::int64_t>(count);
    // Tracks the furthest end asked for, beyond the cap too. With cap 100, a write of 30 bytes at
    // 90 keeps 10, sets end to 120 and returns 30, so the caller sees a full write.
    end = std::max(end, offset + n);
    if (offset < cap_) {
      const std::int64_t kept = std::min(n, cap_ - offset);
      // Grows only, so rewriting an earlier offset never cuts off later bytes; a gap left by a
      // skipped offset reads as zeros.
      if (static_cast<std::int64_t>(bytes.size()) < offset + kept)
        bytes.resize(static_cast<std::size_t>(offset + kept));
      std::memcpy(bytes.data() + offset, buffer, static_cast<std::size_t>(kept));
    }
    return n;
  }
  std::vector<std::uint8_t> bytes;
  std::int64_t end = 0;

 private:
  std::int64_t cap_;
};

constexpr std::int64_t KEPT = std::int64_t{4} << 20;

}  // namespace

std::string check_recover(std::span<const std::uint8_t> data) {
  // Three option bytes and at least one packed byte.
  if (data.size() < 4) return {};
  RecoverOptions options;
  options.find_zero_runs = (data[0] & 1) == 0;
  options.end_known = (data[0] & 2) == 0;
  options.fill = (data[0] & 4) != 0 ? 0xAA : 0;
  options.memory_limit = std::int64_t{64} << 20;
  if ((data[0] & 8) != 0) {
    // Begins at a multiple of 4 up to 1020 and spans 1 to 128: data[1] = 3 and data[2] = 130 give
    // {12, 15}. Both bytes are skipped as options even when this bit is clear.
    const std::int64_t begin = std::int64_t{data[1]} * 4;
    options.bad.push_back({begin, begin + 1 + data[2] % 128});
  }
  const std::span<const std::uint8_t> packed = data.subspan(3);

  // A clean decode of the same bytes, if it succeeds within the cap.
  std::optional<DecodeResult> clean;
  CappedWriter plain(KEPT);
  try {
    MemoryReader in(packed);
    clean = decode_packed(in, plain);
  } catch (const UnpackError&) {
  }
  // Past the cap plain.bytes is only a prefix, which cannot serve as the original.
  if (clean && plain.end > KEPT) clean.reset();

  CappedWriter out(KEPT);
  Recovery recovery;
  try {
    MemoryReader in(packed);
    recovery = recover_packed(in, static_cast<std::int64_t>(packed.size()), out, options);
  } catch (const RecoverError&) {
    return {};
  } catch (const UnpackError& e) {
    // CappedWriter reports every write as complete, so this code cannot stem from the sink.
    if (e.code() == UnpackCode::write_error) return "write error from a sink that takes everything";
    if (clean) return "recovery failed on a stream that decodes";
    return {};
  }
  if (out.end != recovery.size) return "target written to " + std::to_string(out.end) + ", not the recovery's size";
  // Above the cap only the size can be checked, since the target's tail was not kept.
  if (recovery.size > KEPT) return {};
  out.bytes.resize(static_cast<std::size_t>(recovery.size));
  // Placement by the end takes the stream to end with the file (but for
  // zero padding) and its last token not to run past the unpacked size, as
  // packers write it; a stream that does otherwise is held only to a sound
  // map, as is one that does not decode (no original to compare with).
  bool as_packed = false;
  if (clean) {
    // Rounds up to whole bytes: 17 bits consumed end at byte 3, and zeros are expected from there
    // on.
    const std::int64_t end = (clean->consumed_bits + 7) / 8;
    as_packed = overshoot(*clean) == 0 &&
                std::all_of(packed.begin() + std::min<std::int64_t>(end, static_cast<std::int64_t>(packed.size())),
                            packed.end(), [](std::uint8_t b) { return b == 0; });
  }
  const bool compare = clean && (as_packed || !options.end_known);
  // Without a usable original the target stands in for itself: the byte comparison then holds
  // trivially, while map, counts and fill are still checked.
  const std::span<const std::uint8_t> original = compare ? std::span<const std::uint8_t>(plain.bytes) : out.bytes;
  if (std::string problem = test::check_recovery(recovery, out.bytes, original, options.fill); !problem.empty()) {
    return problem;
  }
  const bool nothing_found = recovery.damage.empty();
  if (clean && nothing_found && (as_packed || !options.end_known) && (!recovery.whole || out.bytes != plain.bytes)) {
    return "clean stream not restored whole";
  }
  return {};
}

}  // namespace vesk::fuzzing
