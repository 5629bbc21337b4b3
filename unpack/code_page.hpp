// Stored names are DOS names: their bytes are text in code page 437, the
// code page of the PCs the packed files were made on.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// The name's bytes as UTF-8: bytes below 0x80 are ASCII and stay as they are,
// each byte from 0x80 up becomes the character code page 437 gives it (0x90 is
// U+00C9, so "CAF\x90.TXT" reads "CAF\u00C9.TXT"). Every byte maps to one
// character, so no name is lost or merged with another.
std::string cp437_to_utf8(std::string_view bytes);

// The reverse, for a name typed today: the bytes of text (UTF-8) in code page
// 437 into bytes. False when a character has no byte there (or text is not
// well-formed UTF-8); bytes is then incomplete.
bool utf8_to_cp437(std::string_view text, std::string& bytes);

}  // namespace vesk
