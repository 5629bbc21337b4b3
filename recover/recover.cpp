#include "recover.hpp"

#include <algorithm>

namespace vesk {

ByteState state_at(const std::vector<StateRange>& map, std::int64_t offset) {
  const auto after = std::upper_bound(map.begin(), map.end(), offset,
                                      [](std::int64_t at, const StateRange& range) { return at < range.begin; });
  if (after == map.begin()) return ByteState::unknown;
  const StateRange& range = *(after - 1);
  return offset < range.end ? range.state : ByteState::unknown;
}

// For now only the clean path: a stream that decodes is whole, any other is
// reported failed with nothing recovered.
Recovery recover_packed(Reader& in, std::int64_t size, Writer& out, const RecoverOptions& options) {
  (void)size;
  (void)options;
  Recovery recovery;
  const DecodeResult result = decode_packed(in, out);
  recovery.head = result.head;
  recovery.size = result.output_size;
  recovery.whole = true;
  recovery.signs = result.signs;
  if (recovery.size > 0) recovery.map.push_back({0, recovery.size, ByteState::recovered});
  recovery.recovered = recovery.size;
  recovery.packed_end = (result.consumed_bits + 7) / 8;
  return recovery;
}

}  // namespace vesk
