/*
 * Turns arbitrary bytes into printable ASCII for one line of output. shown_message trims line
 * breaks from both ends, names the inner ones and passes each other byte to shown.
 */
#include "shown.hpp"

#include <cstdio>

namespace vesk::cli {

std::string shown(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Where char is signed, byte 0xE9 would be negative and print as FFFFFFE9 instead of E9.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    }
  }
  return out;
}

std::string shown_message(std::string_view message) {
  const auto first = message.find_first_not_of("\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = message.find_last_not_of("\r\n");
  std::string out;
  for (const char c : message.substr(first, last - first + 1)) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += shown(std::string_view(&c, 1));
    }
  }
  return out;
}

}  // namespace vesk::cli
