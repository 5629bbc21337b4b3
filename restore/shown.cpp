#include "shown.hpp"

#include "paths.hpp"
#include "plain_words.hpp"
#include "utf8.hpp"

namespace vesk {

namespace {

// Well-formed characters that are safe to show as they are, every other
// byte escaped; a backslash as it is only where it separates folders.
std::string shown_as_text(std::string_view text, bool in_path) {
  std::string out;
  while (!text.empty()) {
    char32_t c = 0;
    std::size_t length = utf8_char(text, c);
    if (length > 1 && !is_unsafe_to_show(c)) {
      out += text.substr(0, length);
    } else if (in_path && text[0] == '\\' && host::is_separator('\\')) {
      length = 1;
      out += '\\';
    } else {
      length = 1;
      append_escaped(out, text[0]);
    }
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace

bool is_unsafe_to_show(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

std::string shown(std::string_view text) { return shown_as_text(text, true); }

std::string shown_text(std::string_view text) { return shown_as_text(text, false); }

std::string shown_message(std::string_view message) {
  std::string out;
  for (const char c : unframed(message)) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

}  // namespace vesk
