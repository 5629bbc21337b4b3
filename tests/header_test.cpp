/*
 * Checks how the start of a packed stream is read and how a stored name is turned into one fit to
 * restore. BitWriter builds the headers, and single bytes are then altered or cut off. The same
 * fields are read two ways: in sequence through an UnpackState, and straight from the bytes by
 * stored_name_in. The name checks need no stream: restored_name_problem returns a text that is
 * empty when the name is fine, and the DOS helpers map one name to another.
 */
#include "header.hpp"

#include <gtest/gtest.h>

#include "bit_writer.hpp"
#include "memory_io.hpp"

namespace vesk::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Header, MagicCheck) {
  const Bytes packed = BitWriter().header("A", 0).finish();
  const auto check = [](const Bytes& b) {
    MemoryReader r(b);
    return check_magic(r);
  };
  EXPECT_EQ(check(packed), MagicCheck::packed);
  // The magic check needs 24 bytes, fewer than the 31 of a whole header; one byte less counts as a
  // short read, not as a wrong magic.
  EXPECT_EQ(check(Bytes(packed.begin(), packed.begin() + 24)), MagicCheck::packed);
  EXPECT_EQ(check(Bytes(packed.begin(), packed.begin() + 23)), MagicCheck::short_read);
  EXPECT_EQ(check(Bytes{}), MagicCheck::short_read);
  Bytes lower = packed;
  lower[7] = 'f';
  EXPECT_EQ(check(lower), MagicCheck::not_packed);
  Bytes no_blank = packed;
  // Byte 11 is the last one before the name field at 12, so the comparison has to reach the very
  // end of the magic.
  no_blank[11] = 0;
  EXPECT_EQ(check(no_blank), MagicCheck::not_packed);
}

TEST(Header, FieldsThroughTheBitReader) {
  struct Case {
    std::string name_field;  // 13 bytes as stored
    std::string name;
    std::int64_t size_field;
    std::int64_t size;
  };
  using namespace std::string_literals;
  // The name ends at the first zero byte, and a field with no zero gives 12 of its 13 bytes. The
  // size field is read back as a signed 32-bit number, so 0xFFFFFFFF gives -1. The s suffix keeps
  // the zeros inside the literals.
  for (const Case& c : {Case{"AB.TXT\0\0\0\0\0\0\0"s, "AB.TXT", 70000, 70000},
                        Case{"LONGNAME.EXTX"s, "LONGNAME.EXT", 0x7FFFFFFF, 0x7FFFFFFF},
                        Case{"a\0b\0\0\0\0\0\0\0\0\0\0"s, "a", 0x80000000, INT32_MIN},
                        Case{"\0X\0\0\0\0\0\0\0\0\0\0\0"s, "", 0xFFFFFFFF, -1}}) {
    BitWriter w;
    w.header("", c.size_field, 1, 11);
    Bytes packed = w.finish();
    // Must be exactly 13 bytes: a longer name would run into the version bytes at 25.
    std::copy(c.name_field.begin(), c.name_field.end(), packed.begin() + 12);
    MemoryReader reader(packed);
    UnpackState state;
    state.source = &reader;
    reset_state(state);
    EXPECT_EQ(stored_name(read_header_bytes(state)), c.name);
    // Read raw, as a walk reads many files' first bytes: the same name, and
    // none from fewer bytes than the name field ends at, or without the magic.
    EXPECT_EQ(stored_name_in(packed), c.name);
    EXPECT_EQ(stored_name_in(std::span(packed).first(HEADER_NAME_END)), c.name);
    EXPECT_EQ(stored_name_in(std::span(packed).first(HEADER_NAME_END - 1)), std::nullopt);
    // The damage goes into a copy, as the version and size are still to be read from the state set
    // up on packed.
    Bytes other = packed;
    other[0] ^= 1;
    EXPECT_EQ(stored_name_in(other), std::nullopt);
    const Version v = read_version(state);
    EXPECT_EQ(v.major, 1);
    EXPECT_EQ(v.minor, 11);
    EXPECT_FALSE(v.expected());
    EXPECT_EQ(read_unpacked_size(state), c.size);
    EXPECT_EQ(state.unpacked_size, c.size);
    // The reads share one position and so must run in field order: 12 magic, 13 name, 2 version
    // and 4 size bytes make 31.
    EXPECT_EQ(consumed_bits(state), 31 * 8);
  }
  const Bytes seventy = BitWriter().header("A", 70000).finish();
  // 70000 is 0x00011170, stored low byte first from offset 27.
  EXPECT_EQ(Bytes(seventy.begin() + 27, seventy.end()), (Bytes{0x70, 0x11, 0x01, 0x00}));
}

// What every unpacker (the tool, the page) refuses to restore under its
// stored name, and why, the name shown with its bytes escaped.
TEST(Header, RestoredNameProblems) {
  const struct {
    const char* name;
    std::string problem;
  } cases[] = {
      {"AB.TXT", ""},
      {"...", ""},
      {".A", ""},
      {"\x80\xFF", ""},
      {"", "the stored name is empty"},
      {"..\\..\\X.BAT", "the stored name '..\\\\..\\\\X.BAT' holds a separator, a drive mark or a control byte"},
      {"../X.TXT", "the stored name '../X.TXT' holds a separator, a drive mark or a control byte"},
      {"C:X.BAT", "the stored name 'C:X.BAT' holds a separator, a drive mark or a control byte"},
      {"A\x1B[2JB", "the stored name 'A\\x1B[2JB' holds a separator, a drive mark or a control byte"},
      {"A\nB", "the stored name 'A\\x0AB' holds a separator, a drive mark or a control byte"},
      {".", "the stored name '.' names a folder"},
      {"..", "the stored name '..' names a folder"},
      {"THIRTEEN.CHAR", "the stored name 'THIRTEEN.CHAR' is longer than the 12 bytes a packed file holds"},
  };
  for (const auto& c : cases) {
    for (const Devices devices : {Devices::none, Devices::dos}) {
      EXPECT_EQ(restored_name_problem(c.name, devices), c.problem) << c.name;
    }
  }
  // A device name is one only where the host has them.
  EXPECT_EQ(restored_name_problem("con.txt", Devices::none), "");
  // The match ignores case and the extension.
  EXPECT_EQ(restored_name_problem("con.txt", Devices::dos),
            "the stored name 'con.txt' names a device or is not a valid file name here");
}

TEST(Header, DosNames) {
  struct Case {
    std::string_view name;
    unsigned number;
    std::string_view numbered;
  };
  // The base is cut so that it and the ~number fit 8 characters: LONGNAME keeps 6 before ~2 but 5
  // before ~10. At least one character stays, even if X~12345678 is then too long.
  for (const Case& c :
       {Case{"README.TXT", 2, "README~2.TXT"}, Case{"LONGNAME.TXT", 2, "LONGNA~2.TXT"},
        Case{"LONGNAME.TXT", 10, "LONGN~10.TXT"}, Case{"NOEXT", 3, "NOEXT~3"}, Case{"A.TEXT", 2, "A~2.TEX"},
        Case{".PROFILE", 2, ".PROFI~2"}, Case{"CAF\x90.TXT", 2, "CAF\x90~2.TXT"}, Case{"X", 12345678, "X~12345678"}}) {
    EXPECT_EQ(dos_numbered_name(c.name, c.number), c.numbered) << c.name;
  }
  struct Short {
    std::string_view long_name;
    std::string_view dos;
  };
  // The last dot starts the extension, a leading dot is dropped, and a character DOS can't hold
  // becomes one underscore, even if it takes two bytes as in the Cyrillic name.
  for (const Short& c :
       {Short{"longfilename.txt", "LONGFI~1.TXT"}, Short{"My Report 2024.docx", "MYREPO~1.DOC"},
        Short{"archive.tar.gz", "ARCHIV~1.GZ"}, Short{".bashrc", "BASHRC~1"}, Short{"a+b=c[1];x.txt", "A_B_C_~1.TXT"},
        Short{"\xD0\x9F\xD1\x80\xD0\xB8.txt", "___~1.TXT"}, Short{"...", "_~1"}}) {
    EXPECT_EQ(dos_short_name(c.long_name), c.dos) << c.long_name;
  }
}

}  // namespace
}  // namespace vesk::test
