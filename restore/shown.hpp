// How bytes from files and the decoder are shown on a line of output.
#pragma once

#include <string>
#include <string_view>

#include "escaped.hpp"

namespace vesk {

// A path or an argument as the user's terminal shows it: well-formed UTF-8
// as it is, but characters unsafe to show (is_unsafe_to_show); those and
// every byte that is no part of well-formed UTF-8 escaped byte by byte
// (\xHH, a backslash as \\ but on Windows, where it separates folders), so
// that a line of output stays one line whatever a file holds and a file
// named in UTF-8 reads as its name.
std::string shown(std::string_view text);

// A stored name's raw bytes are shown by shown_name (escaped.hpp).

// A name read from a packed file (UTF-8 from its code page), as shown()
// shows it, but a backslash as \\ on every system: it separates nothing in
// a name.
std::string shown_text(std::string_view text);

// The decoder's messages are framed by CR LF for its console; the framing
// goes (unframed, in plain_words.hpp), anything inside is escaped (\r and \n
// by name).
std::string shown_message(std::string_view message);

// Characters that move, hide or reorder text on a terminal although they
// draw nothing: C0 and C1 controls and DEL, zero-width and direction marks
// and overrides, line and paragraph separators, the byte order mark.
bool is_unsafe_to_show(char32_t c);

}  // namespace vesk
