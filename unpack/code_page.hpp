// Stored names are DOS names: their bytes are text in the code page of the
// PC the packed file was made on, 437 unless the user says otherwise.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesk {

inline constexpr unsigned DEFAULT_CODE_PAGE = 437;

// The code pages names can be read in, in increasing order: the DOS pages of
// the Latin, Greek, Cyrillic, Baltic, Turkish, Hebrew and Arabic PCs.
std::span<const unsigned> code_pages();
bool is_code_page(unsigned code_page);
// "437, 737, ..., 869", for messages.
std::string code_page_list();
// "866", "cp866" or "ibm866" (any case) when 866 is one of code_pages();
// nothing for anything else, a sign or a leading zero included.
std::optional<unsigned> parse_code_page(std::string_view text);

// The name's bytes as UTF-8: bytes below 0x80 are ASCII and stay as they are,
// each byte from 0x80 up becomes the character code_page gives it (in 437,
// 0x90 is U+00C9, so "CAF\x90.TXT" reads "CAF\u00C9.TXT"). A byte the page
// leaves undefined (three in 857, six in 864, nine in 869) becomes U+F700
// plus the byte, in the private use area: U+F7D5 for 0xD5 in 857. So every
// byte maps to its own character in every page, and no name is lost or
// merged with another. Throws std::invalid_argument for a page that is not
// one of code_pages().
std::string to_utf8(std::string_view bytes, unsigned code_page);

// The reverse, for a name typed today: the bytes of text (UTF-8) in
// code_page. False when a character has no byte there (or text is not
// well-formed UTF-8, or the page is not one of code_pages()); bytes is then
// incomplete.
bool from_utf8(std::string_view text, unsigned code_page, std::string& bytes);

// The same in the default page.
inline std::string cp437_to_utf8(std::string_view bytes) { return to_utf8(bytes, DEFAULT_CODE_PAGE); }
inline bool utf8_to_cp437(std::string_view text, std::string& bytes) {
  return from_utf8(text, DEFAULT_CODE_PAGE, bytes);
}

}  // namespace vesk
