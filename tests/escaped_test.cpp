// Bytes shown on a line: a message field gets one line, whole characters.
#include "escaped.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

// Runs a table of texts through one_line and compares whole results: control bytes, 0x7F included,
// turn into \xNN text, backslashes and bytes from 0x80 stay, and a cut leaves no part of an escape
// or UTF-8 character.
TEST(OneLine, EscapesControlBytesAndCutsWholeCharacters) {
  struct Case {
    const char* what;
    std::string text;
    // Limit in bytes of the resulting line, not of the text: a newline grows to four bytes, so
    // "a\n" needs 1 + 4 = 5.
    std::size_t room;
    std::string line;
  };
  // Two bytes in UTF-8, so after "ab" a room of 3 would keep only the lead byte; the expected line
  // drops both.
  const std::string e_acute = "\xC3\xA9";
  const Case cases[] = {
      {"plain text as it is", "not a packed file", 255, "not a packed file"},
      {"line ends and escapes", "\r\nRead\tPast\x1b[2J\x7f", 255, "\\x0D\\x0ARead\\x09Past\\x1B[2J\\x7F"},
      {"an escaped name and UTF-8 stay", "name \"A\\\\B\\x01\" in " + e_acute, 255,
       "name \"A\\\\B\\x01\" in " + e_acute},
      {"bytes from 0x80 are no controls", "\x80\xFF", 255, "\x80\xFF"},
      {"cut at the room", "abcdef", 4, "abcd"},
      {"an escape goes whole or not at all", "ab\n", 4, "ab"},
      {"an escape that fits", "a\n", 5, "a\\x0A"},
      {"a character cut in two goes", "ab" + e_acute, 3, "ab"},
      {"a whole character before the cut stays", "a" + e_acute + "b", 3, "a" + e_acute},
      {"a three-byte character cut after its first two", "a\xE2\x82\xAC", 3, "a"},
      {"nothing fits", "\n", 3, ""},
      {"empty", "", 10, ""},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since EXPECT_EQ lets the loop go on to later rows.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(one_line(c.text, c.room), c.line);
  }
}

}  // namespace
}  // namespace vesk
