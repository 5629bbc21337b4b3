// GNU ddrescue's mapfile: the map of a rescue that preservation tools read
// and write. The one reader and writer of it here: vesk unpack --recover
// writes the map of a recovered file, and --bad-map reads the map of the
// disk image or packed file for the bytes known to be bad.
//
// The format: lines starting with '#' are comments; the first other line
// is the status line "current_pos current_status [current_pass]"; every
// later one is "pos size status", a range of bytes in a state: '+'
// finished (good), '-' bad, '?' not tried, '*' not trimmed, '/' not
// scraped. Numbers are read as ddrescue reads them: decimal, 0x hex, or
// octal with a leading 0.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "recover.hpp"

namespace vesk {

struct MapfileRange {
  std::int64_t pos = 0, size = 0;
  char status = '?';
  bool operator==(const MapfileRange&) const = default;
};

struct Mapfile {
  std::int64_t current_pos = 0;
  char current_status = '+';
  int current_pass = 1;              // 1 when the line leaves it out, as in older mapfiles
  std::vector<MapfileRange> ranges;  // in order, none overlapping
};

// A mapfile that cannot be read; what() names the line: "line 4: ...".
class MapfileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws MapfileError.
Mapfile read_mapfile(std::string_view text);

// The bytes a mapfile does not mark finished: every range whose status is
// not '+', neighbours joined.
std::vector<ByteRange> bad_ranges(const Mapfile& map);

// The map of a recovered file as a mapfile: a comment naming vesk and
// command (the command line as the user reads it, kept to one line), the
// status line (finished), then one line for each range: '+' recovered,
// '-' unknown, '?' written but unverified.
std::string write_mapfile(const std::vector<StateRange>& map, std::string_view command);

}  // namespace vesk
