// The scan harness's check: finds in arbitrary bytes, and in what they
// restore, are where and what the scan says.
#include <algorithm>
#include <cstring>

#include "checks.hpp"
#include "memory_io.hpp"
#include "scan.hpp"

namespace vesk::fuzzing {

namespace {

// What a deep scan keeps of each find's restored bytes.
constexpr std::int64_t DEEP_BYTES = std::int64_t{1} << 18;

std::string at(const Find& find) { return " (find at " + std::to_string(find.offset) + ")"; }

// What one find at depth 0 must be, against the bytes it was found in.
std::string check_find(std::span<const std::uint8_t> data, const std::vector<Find>& finds, std::size_t i) {
  const Find& find = finds[i];
  const auto size = static_cast<std::int64_t>(data.size());
  if (find.offset < 0 || find.offset + static_cast<std::int64_t>(MAGIC_SIZE) > size ||
      std::memcmp(data.data() + find.offset, PACKED_MAGIC.data(), MAGIC_SIZE) != 0)
    return "no magic at the find" + at(find);
  if (find.packed_length < static_cast<std::int64_t>(HEADER_SIZE) || find.offset + find.packed_length > size)
    return "packed length " + std::to_string(find.packed_length) + " not within the input" + at(find);
  if (find.span < find.packed_length || find.offset + find.span > size) return "span not within the input" + at(find);
  if (i > 0 && finds[i - 1].depth == 0 && finds[i - 1].offset >= find.offset) return "finds out of order" + at(find);
  if (find.end_known != (find.status != FindStatus::damaged)) return "end known for a damaged find" + at(find);
  if (find.container) {
    const Find& outer = finds.at(*find.container);
    if (*find.container >= i || find.in_restored || outer.offset >= find.offset ||
        outer.offset + outer.packed_length <= find.offset)
      return "container does not hold it" + at(find);
  }
  if (find.status == FindStatus::damaged) return {};
  // Whole or suspect: its span decodes alone to what the scan counted.
  MemoryReader in(data);
  SpanReader span = find_span(in, size, find);
  CountingWriter counted;
  try {
    const DecodeResult result = decode_packed(span, counted);
    if (result.output_size != find.output_size || (result.consumed_bits + 7) / 8 != find.packed_length)
      return "its span decodes to other sizes" + at(find);
  } catch (const UnpackError& error) {
    return std::string("its span does not decode: ") + error.what() + at(find);
  }
  return {};
}

std::string check_summary(const ScanResult& result) {
  const auto count = [&](FindStatus status) {
    return static_cast<std::size_t>(std::count_if(result.finds.begin(), result.finds.end(),
                                                  [status](const Find& find) { return find.status == status; }));
  };
  if (result.summary.found != result.finds.size() || result.summary.damaged != count(FindStatus::damaged) ||
      result.summary.suspect != count(FindStatus::suspect) || result.summary.rejected < 0)
    return "the summary does not count the finds";
  return {};
}

}  // namespace

std::string check_scan(std::span<const std::uint8_t> data) {
  MemoryReader in(data);
  const auto size = static_cast<std::int64_t>(data.size());
  const ScanResult flat = scan_packed(in, size);
  if (std::string finding = check_summary(flat); !finding.empty()) return finding;
  // Every place with the magic is a find or a reject, none lost or counted twice.
  std::int64_t magics = 0;
  for (std::size_t i = 0; i + MAGIC_SIZE <= data.size(); ++i)
    magics += std::memcmp(data.data() + i, PACKED_MAGIC.data(), MAGIC_SIZE) == 0 ? 1 : 0;
  if (static_cast<std::int64_t>(flat.finds.size()) + flat.summary.rejected != magics)
    return "finds and rejects are not the places with the magic";
  if (flat.summary.scanned != size) return "not every byte searched";
  for (std::size_t i = 0; i < flat.finds.size(); ++i) {
    if (std::string finding = check_find(data, flat.finds, i); !finding.empty()) return finding;
  }

  // A layer deeper, bounded: the same finds at depth 0, each deep one inside
  // what its container restored.
  const ScanResult deep = scan_packed(in, size, {.depth = 2, .deep_bytes = DEEP_BYTES});
  if (std::string finding = check_summary(deep); !finding.empty()) return "deep: " + finding;
  std::size_t top = 0;
  for (std::size_t i = 0; i < deep.finds.size(); ++i) {
    const Find& find = deep.finds[i];
    if (find.depth == 0) {
      if (top >= flat.finds.size() || flat.finds[top].offset != find.offset || flat.finds[top].status != find.status)
        return "deep: another find at depth 0" + at(find);
      ++top;
      continue;
    }
    if (!find.container || *find.container >= i) return "deep: no container" + at(find);
    const Find& outer = deep.finds[*find.container];
    // In a raw run of a find of its own layer, or in what a find of the
    // layer above restores.
    const bool held = find.in_restored
                          ? outer.depth + 1 == find.depth && find.offset + find.packed_length <=
                                                                 std::min<std::int64_t>(outer.output_size, DEEP_BYTES)
                          : outer.depth == find.depth && outer.offset < find.offset &&
                                find.offset < outer.offset + outer.packed_length;
    if (!held) return "deep: not within its container" + at(find);
  }
  if (top != flat.finds.size()) return "deep: finds at depth 0 missing";
  return {};
}

}  // namespace vesk::fuzzing
