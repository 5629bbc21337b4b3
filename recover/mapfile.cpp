/*
 * Reads and writes the text map of a ddrescue rescue. The first line that is neither blank nor a
 * comment is taken as the status line and the later ones as ranges; a malformed line ends the read
 * with a MapfileError that names it. Ranges are accepted only in increasing order and without
 * overlap, which lets bad_ranges join neighbours in one pass.
 */
#include "mapfile.hpp"

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <optional>

#include "escaped.hpp"

namespace vesk {

namespace {

constexpr std::string_view RANGE_STATUSES = "?*/-+";
constexpr std::string_view CURRENT_STATUSES = "?*/-FG+";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The line's fields, split at blanks (a CR of a CR LF line among them).
std::vector<std::string_view> fields_of(std::string_view line) {
  // The fields are views into the line, so the text must outlive them.
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && is_blank(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !is_blank(line[at])) ++at;
    // Trailing blanks bring start to the end of the line. No empty field is added then, so
    // read_mapfile can look at fields[0][0] once it knows there is a field.
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Above every base in use, so number_of refuses the character. A sign ends up here too, which
  // keeps parsed numbers from being negative.
  return 99;
}

// A number as ddrescue reads one (the C library's rule for base 0): 0x hex,
// a leading 0 octal, else decimal; none when it is not one, or too large.
std::optional<std::int64_t> number_of(std::string_view text) {
  int base = 10;
  // A lone "0" matches neither prefix and reads as decimal 0; a bare "0x" is taken as octal and
  // refused at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    const int digit = digit_value(c);
    if (digit >= base) return std::nullopt;
    // Tested before multiplying, as signed overflow is undefined. In decimal, 922337203685477580
    // may still take a final 7, which gives the maximum, but not an 8.
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

[[noreturn]] void fail(std::size_t line, const std::string& why) {
  throw MapfileError("line " + std::to_string(line) + ": " + why);
}

std::int64_t number_field(std::string_view field, std::size_t line, const char* what) {
  const auto value = number_of(field);
  if (!value)
    fail(line, std::string(what) + " '" + shown_name(field) + "' is not a number (decimal, 0x hex or 0 octal)");
  return *value;
}

char status_field(std::string_view field, std::string_view allowed, std::size_t line) {
  if (field.size() != 1 || allowed.find(field[0]) == std::string_view::npos) {
    fail(line, "status '" + shown_name(field) + "' is not one of " + std::string(allowed));
  }
  return field[0];
}

}  // namespace

Mapfile read_mapfile(std::string_view text) {
  Mapfile map;
  bool status_read = false;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without a newline is taken whole, and the emptied text ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::vector<std::string_view> fields = fields_of(line);
    if (fields.empty() || fields[0][0] == '#') continue;
    if (!status_read) {
      if (fields.size() < 2 || fields.size() > 3) {
        fail(number, "expected the status line 'current_pos current_status [current_pass]'");
      }
      map.current_pos = number_field(fields[0], number, "current_pos");
      map.current_status = status_field(fields[1], CURRENT_STATUSES, number);
      if (fields.size() == 3) {
        const std::int64_t pass = number_field(fields[2], number, "current_pass");
        // The upper bound makes the cast to int below lossless.
        if (pass < 1 || pass > std::numeric_limits<int>::max()) fail(number, "current_pass must be 1 or more");
        map.current_pass = static_cast<int>(pass);
      }
      status_read = true;
      continue;
    }
    if (fields.size() != 3) fail(number, "expected 'pos size status'");
    MapfileRange range;
    range.pos = number_field(fields[0], number, "pos");
    range.size = number_field(fields[1], number, "size");
    range.status = status_field(fields[2], RANGE_STATUSES, number);
    // Written as a subtraction because pos + size could itself overflow. Passing it also keeps the
    // sum in the order test below within range.
    if (range.size > std::numeric_limits<std::int64_t>::max() - range.pos) fail(number, "the range ends past 2^63");
    if (!map.ranges.empty()) {
      const MapfileRange& last = map.ranges.back();
      // Gaps are allowed: after a range at 100 of size 50, the next may start at 150 or later, but
      // not at 149.
      if (range.pos < last.pos + last.size) fail(number, "the range starts before the end of the one before it");
    }
    map.ranges.push_back(range);
  }
  if (!status_read) throw MapfileError("no status line: not a mapfile");
  return map;
}

std::vector<ByteRange> bad_ranges(const Mapfile& map) {
  std::vector<ByteRange> bad;
  for (const MapfileRange& range : map.ranges) {
    // Whatever is not '+' counts as bad, and the different bad statuses are merged: '-' over 0 to
    // 512 and '?' over 512 to 1024 give one range, 0 to 1024.
    if (range.status == '+' || range.size == 0) continue;
    if (!bad.empty() && bad.back().end == range.pos) {
      bad.back().end += range.size;
    } else {
      bad.push_back({range.pos, range.pos + range.size});
    }
  }
  return bad;
}

std::string write_mapfile(const std::vector<StateRange>& map, std::string_view command) {
  std::string text = "# Mapfile of a file recovered by vesk\n# Command line: ";
  // The command must stay on one line, since anything after a line break would lose its # and be
  // read as the status line.
  text += one_line(command, std::numeric_limits<std::size_t>::max());
  text += "\n# current_pos  current_status  current_pass\n0x00000000     +               1\n";
  text += "#      pos        size  status\n";
  for (const StateRange& range : map) {
    if (range.end <= range.begin) continue;
    // Both '-' and '?' come back from bad_ranges as bad, so only recovered bytes are left out
    // there.
    const char status = range.state == ByteState::recovered ? '+' : range.state == ByteState::unknown ? '-' : '?';
    // The 8 digits are a minimum width; with 16 digits in both numbers the line takes 43
    // characters, its end mark included.
    char line[64];
    (void)std::snprintf(line, sizeof line, "0x%08" PRIX64 "  0x%08" PRIX64 "  %c\n",
                        static_cast<std::uint64_t>(range.begin), static_cast<std::uint64_t>(range.end - range.begin),
                        status);
    text += line;
  }
  return text;
}

}  // namespace vesk
