// UTF-8 text read character by character: for the console (console_text),
// for names shown on a terminal and for JSON.
#pragma once

#include <cstddef>
#include <string_view>

namespace vesk {

// The length of the well-formed UTF-8 character text starts with, 0 when
// there is none (a stray, overlong or surrogate sequence, or one cut short);
// its code point goes to code_point.
std::size_t utf8_char(std::string_view text, char32_t& code_point);

}  // namespace vesk
