#include "code_page.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vesk::test {
namespace {

TEST(CodePage, NamesReadAsOnTheirPc) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  for (const Case& c : {
           Case{"AB.TXT", "AB.TXT"},
           Case{"", ""},
           Case{"CAF\x90.TXT", "CAF\u00C9.TXT"},
           Case{"\x80\x81\x82", "\u00C7\u00FC\u00E9"},  // first of the table
           Case{"\x9E", "\u20A7"},                      // a three-byte character
           Case{"\xE1", "\u00DF"},
           Case{"\xC9\xCD\xBB", "\u2554\u2550\u2557"},  // box drawing
           Case{"\xFF", "\u00A0"},                      // last of the table
           Case{"A\x7E~", "A~~"},
       }) {
    EXPECT_EQ(cp437_to_utf8(c.bytes), c.text) << c.bytes;
  }
}

// Two stored names never become the same text, and no high byte turns into
// a control character (C1, U+0080 to U+009F) as a Latin-1 reading would.
TEST(CodePage, EveryHighByteIsItsOwnPrintableCharacter) {
  std::set<std::string> seen;
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const std::string text = cp437_to_utf8(std::string(1, static_cast<char>(byte)));
    ASSERT_GE(text.size(), 2u) << byte;
    const auto lead = static_cast<unsigned char>(text[0]);
    EXPECT_FALSE(lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0) << byte;
    EXPECT_TRUE(seen.insert(text).second) << byte;
  }
}

// A name typed today is stored as its DOS bytes, and read back as typed.
TEST(CodePage, EveryByteComesBackFromItsCharacter) {
  std::string all;
  for (int byte = 1; byte <= 0xFF; ++byte) all += static_cast<char>(byte);
  std::string bytes;
  ASSERT_TRUE(utf8_to_cp437(cp437_to_utf8(all), bytes));
  EXPECT_EQ(bytes, all);
}

TEST(CodePage, TextWithoutADosByteIsRefused) {
  for (const std::string text : {
           "\u20AC.TXT",    // the euro sign came after the code page
           "\u00E9\u00C3",  // é has a byte, Ã has none
           "A\xC3",         // cut inside a character
           "\xA0",          // a stray continuation byte
           "\xC2\x80",      // U+0080: the C1 control a Latin-1 reading would give 0x80
       }) {
    std::string bytes;
    EXPECT_FALSE(utf8_to_cp437(text, bytes)) << text;
  }
}

}  // namespace
}  // namespace vesk::test
