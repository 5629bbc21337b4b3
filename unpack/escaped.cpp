/*
 * Makes bytes fit to print: shown_name escapes everything outside printable ASCII, while one_line
 * escapes only control bytes and cuts the result to at most room bytes.
 */
#include "escaped.hpp"

#include <cstdio>

namespace vesk {

void append_escaped(std::string& out, char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (c == '\\') {
    out += "\\\\";
  } else if (byte >= 0x20 && byte < 0x7F) {
    out += c;
  } else {
    // The escape takes four characters and a terminator.
    char hex[8];
    (void)std::snprintf(hex, sizeof hex, "\\x%02X", byte);
    out += hex;
  }
}

std::string shown_name(std::string_view name) {
  std::string out;
  for (const char c : name) append_escaped(out, c);
  return out;
}

std::string one_line(std::string_view text, std::size_t room) {
  std::string line;
  for (const char c : text) {
    const std::size_t before = line.size();
    if (is_control_byte(c)) {
      append_escaped(line, c);
    } else {
      line += c;
    }
    if (line.size() <= room) continue;
    // Takes back all that c added, so an escape is kept whole or not at all.
    line.resize(before);
    // A continuation byte that does not fit leaves its character unfinished:
    // the bytes of it already in go too.
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) {
      while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80) line.pop_back();
      // With room 2, "a" followed by C3 A9 overflows at A9; C3 is dropped here, leaving "a".
      if (!line.empty() && static_cast<unsigned char>(line.back()) >= 0xC0) line.pop_back();
    }
    break;
  }
  return line;
}

}  // namespace vesk
