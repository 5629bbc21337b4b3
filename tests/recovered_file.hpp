// A file recovered to disk (vesk unpack --recover, VESK_UNPACK_RECOVER)
// judged by the map beside it, read as any tool reads it: the checks every
// caller of the engine shares (testkit/recovery_checks.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "mapfile.hpp"
#include "recovery_checks.hpp"
#include "temp_files.hpp"

namespace vesk::test {

inline Mapfile map_of(const std::string& path) { return read_mapfile(text(read_file(path))); }

inline std::int64_t bytes_marked(const Mapfile& map, char status) {
  std::int64_t count = 0;
  for (const MapfileRange& range : map.ranges) {
    if (range.status == status) count += range.size;
  }
  return count;
}

// The mapfile's ranges as the engine's.
inline std::vector<StateRange> state_ranges(const Mapfile& map) {
  std::vector<StateRange> ranges;
  for (const MapfileRange& range : map.ranges) {
    const ByteState state = range.status == '+'   ? ByteState::recovered
                            : range.status == '-' ? ByteState::unknown
                                                  : ByteState::unverified;
    ranges.push_back({range.pos, range.pos + range.size, state});
  }
  return ranges;
}

// "" when every byte PATH.map marks recovered is the original's and every
// unknown one the fill byte (check_recovery), else what is wrong.
inline std::string check_restored(const std::string& path, const Bytes& original, std::uint8_t fill = 0) {
  const Mapfile map = map_of(path + ".map");
  const Bytes restored = read_file(path);
  Recovery recovery;
  recovery.size = static_cast<std::int64_t>(restored.size());
  recovery.map = state_ranges(map);
  recovery.recovered = bytes_marked(map, '+');
  recovery.unknown = bytes_marked(map, '-');
  recovery.unverified = bytes_marked(map, '?');
  return check_recovery(recovery, restored, original, fill);
}

}  // namespace vesk::test
