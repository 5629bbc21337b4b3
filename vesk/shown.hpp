// How bytes from files and the decoder are shown on a line of output.
#pragma once

#include <string>
#include <string_view>

namespace vesk::cli {

// Printable ASCII as it is, everything else escaped (\xHH, a backslash as
// \\), so that a line of output stays one line whatever a file holds.
std::string shown(std::string_view text);

// The decoder's messages are framed by CR LF for its console; the framing
// goes, anything inside is escaped (\r and \n by name).
std::string shown_message(std::string_view message);

}  // namespace vesk::cli
