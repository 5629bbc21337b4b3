// Bytes from a packed file as a line of text shows them, for the tool's
// output and the library's messages alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk {

// True for a control byte: below 0x20, or 0x7F. No stored name holds one,
// and none is shown raw.
constexpr bool is_control_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// Appends byte c as shown: printable ASCII as it is, a backslash doubled,
// anything else as \xHH, so that no control byte reaches a terminal.
void append_escaped(std::string& out, char c);

// A stored name's bytes, each escaped by append_escaped (a backslash too,
// on every system: it separates nothing in a name).
std::string shown_name(std::string_view name);

// text as one line of at most room bytes, for a message field of fixed size:
// each control byte (below 0x20, and 0x7F) escaped as append_escaped does,
// all else as it is (names in it are escaped already, UTF-8 stays). Cut
// where the next escape or character would not fit whole.
std::string one_line(std::string_view text, std::size_t room);

}  // namespace vesk
