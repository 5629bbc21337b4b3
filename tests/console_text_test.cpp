// The text a console that takes UTF-16 is given (ConsoleTextBuffer), over a
// console of our own that records each write: a console itself is not to be
// had where the tests run, under wine neither (the tests' output goes to
// pipes).
#include "console_text.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace vesk::host {
namespace {

// Stray bytes show as U+F0xx here, so that each one can be told from the
// characters around it.
std::array<char16_t, 256> marked_strays() {
  std::array<char16_t, 256> stray{};
  for (std::size_t b = 0; b < stray.size(); ++b) stray[b] = static_cast<char16_t>(0xF000 + b);
  return stray;
}

struct FakeConsole {
  std::vector<std::u16string> writes;
  bool fails = false;
  ConsoleTextBuffer::Sink sink() {
    return [this](std::u16string_view text) {
      if (fails) return false;
      writes.emplace_back(text);
      return true;
    };
  }
  std::u16string shown() const {
    std::u16string all;
    for (const auto& w : writes) all += w;
    return all;
  }
};

// Each piece is written and flushed on its own, as std::cerr does; pieces
// may cut a character anywhere.
TEST(ConsoleText, WholeCharactersWhateverTheWrites) {
  struct Case {
    std::vector<std::string> pieces;
    std::u16string shown;
  };
  const Case cases[] = {
      {{"vesk: tree/\xC3\x84rchiv/X.PAK\r\n"}, u"vesk: tree/\u00C4rchiv/X.PAK\r\n"},
      {{"\xD0\x9F\xD1\x80\xD0\xB8 \xE6\x96\x87 \xF0\x9F\x98\x80"}, u"\u041F\u0440\u0438 \u6587 \U0001F600"},
      // Cut inside a character: held until its last byte, never shown in part.
      {{"\xC3", "\x84"}, u"\u00C4"},
      {{"a\xE2\x94", "\x9C", "b"}, u"a\u251Cb"},
      {{"\xF0", "\x9F", "\x98", "\x80!"}, u"\U0001F600!"},
      // Not well-formed: each byte as the console's code page shows it.
      {{"caf\x82"}, u"caf\uF082"},
      {{"\xC3", "A"}, u"\uF0C3A"},
      {{"\x84\xC0\xAF"}, u"\uF084\uF0C0\uF0AF"},
      {{"\xE0\x80\xAF"}, u"\uF0E0\uF080\uF0AF"},
      {{"\xED\xA0\x80"}, u"\uF0ED\uF0A0\uF080"},
      {{"\xF4\x90\x80\x80"}, u"\uF0F4\uF090\uF080\uF080"},
      // Still cut short at the end: its bytes, as strays.
      {{"x\xE2\x94"}, u"x\uF0E2\uF094"},
      {{"\xF0\x9F\x98"}, u"\uF0F0\uF09F\uF098"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.pieces));
    FakeConsole console;
    {
      ConsoleTextBuffer buffer(console.sink(), marked_strays());
      std::ostream out(&buffer);
      for (const auto& piece : c.pieces) {
        out << piece << std::flush;
        EXPECT_TRUE(out);
      }
    }
    EXPECT_EQ(console.shown(), c.shown);
    // No write starts inside a surrogate pair or ends after half of one.
    for (const auto& w : console.writes) {
      EXPECT_FALSE(w.empty());
      EXPECT_FALSE(w.front() >= 0xDC00 && w.front() < 0xE000);
      EXPECT_FALSE(w.back() >= 0xD800 && w.back() < 0xDC00);
    }
  }
}

// More than the buffer holds, in one write or byte by byte: the cuts the
// buffer makes itself fall inside characters too.
TEST(ConsoleText, LongTextAcrossTheBuffer) {
  std::string text;
  std::u16string expected;
  for (int i = 0; i < 3000; ++i) {
    text += i % 3 == 0 ? "\xC3\x84" : i % 3 == 1 ? "\xE6\x96\x87" : "\xF0\x9F\x98\x80";
    expected += i % 3 == 0 ? u"\u00C4" : i % 3 == 1 ? u"\u6587" : u"\U0001F600";
  }
  for (const bool by_byte : {false, true}) {
    SCOPED_TRACE(by_byte ? "byte by byte" : "one write");
    FakeConsole console;
    {
      ConsoleTextBuffer buffer(console.sink(), marked_strays());
      std::ostream out(&buffer);
      if (by_byte) {
        for (const char c : text) out.put(c);
      } else {
        out << text;
      }
      EXPECT_TRUE(out.flush());
    }
    EXPECT_EQ(console.shown(), expected);
    EXPECT_GT(console.writes.size(), 1U);
  }
}

// A console that takes nothing fails the stream, which the program reports.
TEST(ConsoleText, AFailedWriteFailsTheStream) {
  FakeConsole console;
  console.fails = true;
  ConsoleTextBuffer buffer(console.sink(), marked_strays());
  std::ostream out(&buffer);
  out << "\xC3\x84" << std::flush;
  EXPECT_FALSE(out);
  EXPECT_TRUE(console.writes.empty());
}

}  // namespace
}  // namespace vesk::host
