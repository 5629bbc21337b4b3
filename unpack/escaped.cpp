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

}  // namespace vesk
