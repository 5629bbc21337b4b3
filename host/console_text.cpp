#include "console_text.hpp"

#include <cstring>
#include <utility>

#include "utf8.hpp"

namespace vesk::host {

namespace {

// Whether text, too short for a character, is how a well-formed one starts:
// completed with the lowest or the highest continuation bytes (every lead's
// second byte allows one of them), it then reads as one longer than text.
bool starts_a_character(std::string_view text) {
  for (const char pad : {'\x80', '\xBF'}) {
    std::string completed(text);
    completed.resize(4, pad);
    char32_t ignored = 0;
    if (utf8_char(completed, ignored) > text.size()) return true;
  }
  return false;
}

void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

}  // namespace

ConsoleTextBuffer::ConsoleTextBuffer(Sink sink, const std::array<char16_t, 256>& stray)
    : sink_(std::move(sink)), stray_(stray) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

ConsoleTextBuffer::~ConsoleTextBuffer() { (void)write_held(true); }

ConsoleTextBuffer::int_type ConsoleTextBuffer::overflow(int_type c) {
  if (!write_held(false)) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

int ConsoleTextBuffer::sync() { return write_held(false) ? 0 : -1; }

bool ConsoleTextBuffer::write_held(bool all) {
  std::string_view text(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  converted_.clear();
  while (!text.empty()) {
    char32_t c = 0;
    std::size_t length = utf8_char(text, c);
    if (length > 0) {
      append_utf16(converted_, c);
    } else if (!all && text.size() < 4 && starts_a_character(text)) {
      break;
    } else {
      length = 1;
      converted_ += stray_[static_cast<unsigned char>(text[0])];
    }
    text.remove_prefix(length);
  }
  // What is held moves to the front, for the bytes that complete it.
  std::memmove(buffer_.data(), text.data(), text.size());
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  pbump(static_cast<int>(text.size()));
  return converted_.empty() || sink_(converted_);
}

}  // namespace vesk::host
