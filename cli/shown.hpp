// How bytes from files and the decoder are shown on a line of output.
#pragma once

#include <string>
#include <string_view>

#include "escaped.hpp"

namespace vesk::cli {

// Printable ASCII as it is, everything else escaped (\xHH, a backslash as
// \\ but on Windows, where it separates folders), so that a line of output
// stays one line whatever a file holds.
std::string shown(std::string_view text);

// A stored name's bytes, escaped as shown() does, but a backslash as \\ on
// every system; the library's messages show names the same way.
using vesk::shown_name;

// Text that is UTF-8 already (a stored name read through its code page):
// well-formed printable characters beyond ASCII stay as they are, the rest
// is escaped as shown() does, byte by byte, a backslash as \\ on every
// system (it separates nothing in a name).
std::string shown_text(std::string_view text);

// The decoder's messages are framed by CR LF for its console; the framing
// goes (unframed, in plain_words.hpp), anything inside is escaped (\r and \n
// by name).
std::string shown_message(std::string_view message);

// Characters that move, hide or reorder text on a terminal although they
// draw nothing: C0 and C1 controls and DEL, zero-width and direction marks
// and overrides, line and paragraph separators, the byte order mark.
bool is_unsafe_to_show(char32_t c);

// The length of the well-formed UTF-8 character text starts with, 0 when
// there is none (a stray, overlong or surrogate sequence, or one cut short);
// its code point goes to code_point.
std::size_t utf8_char(std::string_view text, char32_t& code_point);

}  // namespace vesk::cli
