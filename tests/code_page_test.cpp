#include "code_page.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#if __has_include(<iconv.h>)
#include <iconv.h>
#define VESK_HAVE_ICONV 1
#endif

namespace vesk::test {
namespace {

std::string byte_string(int byte) { return std::string(1, static_cast<char>(byte)); }

TEST(CodePage, NamesReadAsOnTheirPc) {
  struct Case {
    std::string bytes;
    unsigned page;
    std::string text;
  };
  for (const Case& c : {
           Case{"AB.TXT", 437, "AB.TXT"},
           Case{"", 437, ""},
           Case{"CAF\x90.TXT", 437, "CAF\u00C9.TXT"},
           Case{"\x80\x81\x82", 437, "\u00C7\u00FC\u00E9"},  // first of the table
           Case{"\x9E", 437, "\u20A7"},                      // a three-byte character
           Case{"\xE1", 437, "\u00DF"},
           Case{"\xC9\xCD\xBB", 437, "\u2554\u2550\u2557"},  // box drawing
           Case{"\xFF", 437, "\u00A0"},                      // last of the table
           Case{"A\x7E~", 437, "A~~"},
           Case{"\x8F\xE0\xA8\xA2\xA5\xE2.TXT", 866, "\u041F\u0440\u0438\u0432\u0435\u0442.TXT"},
           Case{"\x8F\xE0\xA8\xA2\xA5\xE2.TXT", 437, "\u00C5\u03B1\u00BF\u00F3\u00D1\u0393.TXT"},
           Case{"\x80\x97\x98\xE0", 737, "\u0391\u03A9\u03B1\u03C9"},
           Case{"\xA6\xA7", 852, "\u017D\u017E"},
           Case{"\x98\x8D", 857, "\u0130\u0131"},
           Case{"%", 864, "%"},  // iconv reads 0x25 as the Arabic percent sign; in a name it is ASCII
           // Bytes a page leaves undefined: each its own private character.
           Case{"\xD5\xE7\xF2", 857, "\uF7D5\uF7E7\uF7F2"},
           Case{"\x80\x94", 869, "\uF780\uF794"},
           Case{"\xFF", 864, "\uF7FF"},
       }) {
    EXPECT_EQ(to_utf8(c.bytes, c.page), c.text) << c.bytes << " in " << c.page;
  }
  EXPECT_EQ(cp437_to_utf8("CAF\x90"), "CAF\u00C9");
}

// Two stored names never become the same text in any page, and no high byte
// turns into a control character (C1, U+0080 to U+009F) as a Latin-1
// reading would, or into ASCII, which would merge it with a low byte.
TEST(CodePage, EveryHighByteIsItsOwnPrintableCharacter) {
  for (const unsigned page : code_pages()) {
    std::set<std::string> seen;
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
      const std::string text = to_utf8(byte_string(byte), page);
      ASSERT_GE(text.size(), 2u) << byte << " in " << page;
      const auto lead = static_cast<unsigned char>(text[0]);
      EXPECT_FALSE(lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0) << byte << " in " << page;
      EXPECT_TRUE(seen.insert(text).second) << byte << " in " << page;
    }
  }
}

// A name typed today is stored as its DOS bytes, and read back as typed, in
// every page, undefined bytes included.
TEST(CodePage, EveryByteComesBackFromItsCharacter) {
  std::string all;
  for (int byte = 1; byte <= 0xFF; ++byte) all += static_cast<char>(byte);
  for (const unsigned page : code_pages()) {
    std::string bytes;
    ASSERT_TRUE(from_utf8(to_utf8(all, page), page, bytes)) << page;
    EXPECT_EQ(bytes, all) << page;
  }
  std::string bytes;
  ASSERT_TRUE(utf8_to_cp437("CAF\u00C9", bytes));
  EXPECT_EQ(bytes, "CAF\x90");
}

TEST(CodePage, TextWithoutADosByteIsRefused) {
  struct Case {
    std::string text;
    unsigned page;
  };
  for (const Case& c : {
           Case{"\u20AC.TXT", 437},    // the euro sign came after the code page
           Case{"\u00E9\u00C3", 437},  // é has a byte, Ã has none
           Case{"A\xC3", 437},         // cut inside a character
           Case{"\xA0", 437},          // a stray continuation byte
           Case{"\xC2\x80", 437},      // U+0080: the C1 control a Latin-1 reading would give 0x80
           Case{"\u041F", 437},        // Cyrillic is not in 437 ...
           Case{"\u00C7", 866},        // ... nor 437's letters in 866
           Case{"\uF7D5", 437},        // a private character stands for a byte only where it is undefined
           Case{"\uF741", 857},        // nor for one below 0x80
           Case{"AB.TXT", 720},        // no table for that page
       }) {
    std::string bytes;
    EXPECT_FALSE(from_utf8(c.text, c.page, bytes)) << c.text << " in " << c.page;
  }
  EXPECT_THROW((void)to_utf8("AB", 720), std::invalid_argument);
  EXPECT_THROW((void)to_utf8("", 0), std::invalid_argument);
}

TEST(CodePage, PagesAreNamedAsUsersWriteThem) {
  struct Case {
    std::string text;
    std::optional<unsigned> page;
  };
  for (const Case& c : {
           Case{"437", 437},   Case{"737", 737},   Case{"775", 775},   Case{"850", 850},    Case{"852", 852},
           Case{"855", 855},   Case{"857", 857},   Case{"860", 860},   Case{"861", 861},    Case{"862", 862},
           Case{"863", 863},   Case{"864", 864},   Case{"865", 865},   Case{"866", 866},    Case{"869", 869},
           Case{"cp866", 866}, Case{"CP866", 866}, Case{"Cp852", 852}, Case{"ibm866", 866}, Case{"IBM437", 437},
           Case{"", {}},       Case{"cp", {}},     Case{"ibm", {}},    Case{"0437", {}},    Case{"+437", {}},
           Case{"437x", {}},   Case{" 866", {}},   Case{"cp 866", {}}, Case{"cpcp866", {}}, Case{"720", {}},
           Case{"858", {}},    Case{"65001", {}},  Case{"utf-8", {}},  Case{"-866", {}},    Case{"4294967733", {}},
       }) {
    EXPECT_EQ(parse_code_page(c.text), c.page) << c.text;
    if (c.page) {
      EXPECT_TRUE(is_code_page(*c.page)) << c.text;
    }
  }
  EXPECT_EQ(code_page_list(), "437, 737, 775, 850, 852, 855, 857, 860, 861, 862, 863, 864, 865, 866, 869");
}

#ifdef VESK_HAVE_ICONV
// What the system's iconv gives a single byte in a page: nothing when it
// refuses the byte.
std::optional<std::string> iconv_text(unsigned page, int byte) {
  const iconv_t cd = iconv_open("UTF-8", ("CP" + std::to_string(page)).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv knows no CP" + std::to_string(page));
  char in = static_cast<char>(byte);
  char out[8];
  char* in_at = &in;
  char* out_at = out;
  std::size_t in_left = 1;
  std::size_t out_left = sizeof out;
  const std::size_t done = iconv(cd, &in_at, &in_left, &out_at, &out_left);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1) || in_left != 0) return std::nullopt;
  return std::string(out, static_cast<std::size_t>(out_at - out));
}
#endif

// The checked-in tables are what the system's iconv gives, so they cannot
// drift from it; bytes iconv refuses are those the page leaves undefined.
TEST(CodePage, TablesAreIconvs) {
#ifdef VESK_HAVE_ICONV
  for (const unsigned page : code_pages()) {
    for (int byte = 0; byte <= 0xFF; ++byte) {
      const std::string ours = to_utf8(byte_string(byte), page);
      if (byte < 0x80) {
        EXPECT_EQ(ours, byte_string(byte)) << byte << " in " << page;
        continue;
      }
      const std::optional<std::string> theirs = iconv_text(page, byte);
      std::string undefined;  // U+F700 + byte in UTF-8
      undefined += "\xEF";
      undefined += static_cast<char>(0x9C | (byte >> 6));
      undefined += static_cast<char>(0x80 | (byte & 0x3F));
      EXPECT_EQ(ours, theirs.value_or(undefined)) << std::hex << byte << " in " << std::dec << page;
    }
  }
#else
  GTEST_SKIP() << "no iconv on this system";
#endif
}

}  // namespace
}  // namespace vesk::test
