/*
 * Converts DOS name bytes to UTF-8 and back through one table per code page, which covers only the
 * upper 128 bytes. Both directions go through character and append_utf8, so from_utf8 finds a byte
 * by encoding candidates just as to_utf8 would. For an unknown page to_utf8 throws, while
 * from_utf8 returns false. The tables are constant, so calls share no changing state.
 */
#include "code_page.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

#include "header.hpp"

namespace vesk {

namespace {

struct Table {
  unsigned page;
  std::array<std::uint16_t, 128> high;  // bytes 0x80 to 0xFF; 0: undefined in the page
};

// From the system's iconv, by scripts/make-code-page-tables.py.
constexpr Table TABLES[] = {
#include "code_page_tables.inc"
};

constexpr std::array<unsigned, std::size(TABLES)> PAGES = [] {
  std::array<unsigned, std::size(TABLES)> pages{};
  for (std::size_t i = 0; i < pages.size(); ++i) pages[i] = TABLES[i].page;
  return pages;
}();
// Stops the build when a table is out of order, since code_pages and code_page_list hand out PAGES
// as it stands.
static_assert(std::is_sorted(PAGES.begin(), PAGES.end()));

// Where a page's undefined bytes go, each to its own character.
constexpr std::uint32_t UNDEFINED_BASE = 0xF700;

const Table* table_of(unsigned code_page) {
  for (const Table& table : TABLES) {
    if (table.page == code_page) return &table;
  }
  return nullptr;
}

std::uint32_t character(const Table& table, unsigned char byte) {
  if (byte < 0x80) return byte;
  const std::uint32_t c = table.high[byte - 0x80];
  return c != 0 ? c : UNDEFINED_BASE + byte;
}

// Three bytes are enough: table entries are 16 bits wide and the undefined range ends at 0xF7FF.
// U+00C9 takes the middle branch and becomes C3 89.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace

std::span<const unsigned> code_pages() { return PAGES; }

bool is_code_page(unsigned code_page) { return table_of(code_page) != nullptr; }

std::string code_page_list() {
  std::string list;
  for (const unsigned page : PAGES) list += (list.empty() ? "" : ", ") + std::to_string(page);
  return list;
}

std::optional<unsigned> parse_code_page(std::string_view text) {
  for (const std::string_view prefix : {"cp", "ibm"}) {
    if (dos::equal_ignoring_case(text.substr(0, prefix.size()), prefix)) {
      text.remove_prefix(prefix.size());
      // Only one prefix comes off, so "cpibm866" matches no page.
      break;
    }
  }
  for (const unsigned page : PAGES) {
    // Comparing with the printed number instead of parsing the text is what turns away signs,
    // leading zeros and trailing characters, and leaves nothing to overflow.
    if (text == std::to_string(page)) return page;
  }
  return std::nullopt;
}

std::string to_utf8(std::string_view bytes, unsigned code_page) {
  const Table* table = table_of(code_page);
  if (table == nullptr) throw std::invalid_argument("no code page " + std::to_string(code_page));
  std::string out;
  // No byte grows past three, so the appends below never reallocate.
  out.reserve(bytes.size() * 3);
  for (const char c : bytes) append_utf8(out, character(*table, static_cast<unsigned char>(c)));
  return out;
}

bool from_utf8(std::string_view text, unsigned code_page, std::string& bytes) {
  bytes.clear();
  const Table* table = table_of(code_page);
  if (table == nullptr) return false;
  while (!text.empty()) {
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 1;
    if (lead < 0x80) {
      bytes += text[0];
    } else {
      // Each high byte's character, as to_utf8 writes it; the table is
      // small enough to search.
      std::string written;
      int found = -1;
      // Ends at the first match with written still holding that character, whose size is then the
      // length to remove. No UTF-8 character is a prefix of another, so the match is a whole
      // character.
      for (int byte = 0x80; byte <= 0xFF && found < 0; ++byte) {
        written.clear();
        append_utf8(written, character(*table, static_cast<unsigned char>(byte)));
        if (text.starts_with(written)) found = byte;
      }
      if (found < 0) return false;
      bytes += static_cast<char>(found);
      length = written.size();
    }
    text.remove_prefix(length);
  }
  return true;
}

}  // namespace vesk
