// The C interface's promises to programs built against another version of
// it: the version it reports, records that grow, and messages fit for one
// line of output.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "capi_records.hpp"
#include "packed_format.hpp"
#include "packed_streams.hpp"
#include "process.hpp"
#include "vesk/vesk.h"
#include "vesk_helpers.hpp"

namespace vesk::test {
namespace {

TEST(CApiVersion, MacrosLibraryAndToolAgree) {
  EXPECT_EQ(VESK_VERSION_NUMBER, VESK_VERSION_MAJOR * 10000UL + VESK_VERSION_MINOR * 100UL + VESK_VERSION_PATCH);
  const std::string dotted = std::to_string(VESK_VERSION_MAJOR) + "." + std::to_string(VESK_VERSION_MINOR) + "." +
                             std::to_string(VESK_VERSION_PATCH);
  EXPECT_EQ(dotted, VESK_VERSION_STRING);
  EXPECT_EQ(std::string(VESK_VERSION_STRING), VESK_PROJECT_VERSION);
  EXPECT_STREQ(vesk_version(), VESK_VERSION_STRING);
  EXPECT_EQ(vesk_version_number(), VESK_VERSION_NUMBER);
  // A preprocessor test works on the number, as a program would write it.
#if VESK_VERSION_NUMBER < 10200
  ADD_FAILURE() << "the version number is not usable in #if";
#endif
  const Outcome tool = run_process({VESK_PROGRAM, "--version"});
  ASSERT_EQ(tool.status, 0) << tool.err;
  EXPECT_EQ(tool.out.substr(0, tool.out.find('\n')), std::string("vesk ") + vesk_version());
}

constexpr unsigned char SENTINEL = 0xA5;

// Where a member of a record lies.
struct Member {
  const char* name;
  std::size_t offset;
  std::size_t size;
};
#define MEMBER(record, member) \
  Member { #member, offsetof(record, member), sizeof(record::member) }

// A record as a caller from another version hands it: room for more than
// this header's record, all of it a sentinel but the size.
template <typename Record>
struct Room {
  explicit Room(std::size_t size) : bytes(sizeof(Record) + 64, SENTINEL) {
    std::memcpy(bytes.data(), &size, sizeof size);
  }
  Record* record() { return reinterpret_cast<Record*>(bytes.data()); }
  std::vector<unsigned char> bytes;
};

// The sizes worth trying: none, every member's end and the byte before it,
// the whole record and more than it.
std::vector<std::size_t> cuts(const std::vector<Member>& members, std::size_t whole) {
  std::vector<std::size_t> sizes = {0, 1, sizeof(std::size_t), whole, whole + 40};
  for (const Member& m : members) {
    sizes.push_back(m.offset + m.size - 1);
    sizes.push_back(m.offset + m.size);
  }
  return sizes;
}

// After a call given `size`, each member wholly inside it is what a call
// given the whole record wrote, and every other byte (the size too) is as
// the caller left it.
template <typename Record>
void expect_only_inside(Room<Record>& room, std::size_t size, const Record& whole, const std::vector<Member>& members) {
  std::size_t stored = 0;
  std::memcpy(&stored, room.bytes.data(), sizeof stored);
  EXPECT_EQ(stored, size);
  std::vector<bool> written(room.bytes.size(), false);
  for (std::size_t i = 0; i < sizeof(std::size_t); ++i) written[i] = true;
  const auto* expected = reinterpret_cast<const unsigned char*>(&whole);
  for (const Member& m : members) {
    if (m.offset + m.size > size) continue;
    EXPECT_EQ(std::memcmp(room.bytes.data() + m.offset, expected + m.offset, m.size), 0) << m.name;
    for (std::size_t i = m.offset; i < m.offset + m.size; ++i) written[i] = true;
  }
  for (std::size_t i = 0; i < room.bytes.size(); ++i) {
    if (!written[i]) {
      ASSERT_EQ(room.bytes[i], SENTINEL) << "byte " << i << " of a record of size " << size;
    }
  }
}

// Decodes, with every sign of damage a test report has: two bytes after the
// last token, which ends 4 bytes past the size, a padding bit set, and 'A'
// twice in the literal tree.
Bytes suspect_stream() {
  BitWriter w = seven_a_tokens("S.BIN", 3, 10, {{"0", 'A'}, {"1", 'A'}}, "0");
  w.bit(1).align().byte(0).byte(0);
  return w.finish();
}

// What a record whose size holds no member is told, a size never set
// among them: not "a required argument is null".
constexpr const char* NO_MEMBER = "the record's size holds no member: set size to sizeof the record";

TEST(CApiRecords, ATestReportGetsOnlyTheMembersInsideItsSize) {
  const std::vector<Member> members = {
      MEMBER(vesk_test_report, head_read),       MEMBER(vesk_test_report, head),
      MEMBER(vesk_test_report, output_size),     MEMBER(vesk_test_report, overshoot),
      MEMBER(vesk_test_report, consumed_bits),   MEMBER(vesk_test_report, trailing_bytes),
      MEMBER(vesk_test_report, repeated_leaves), MEMBER(vesk_test_report, padding_bits),
      MEMBER(vesk_test_report, suspect),         MEMBER(vesk_test_report, warning),
  };
  const Bytes packed = suspect_stream();
  auto whole = sized<vesk_test_report>();
  ASSERT_EQ(vesk_test(packed.data(), packed.size(), &whole, nullptr), VESK_OK);
  EXPECT_EQ(whole.head_read, 1);
  EXPECT_STREQ(whole.head.stored_name, "S.BIN");
  EXPECT_EQ(whole.output_size, 7);
  EXPECT_EQ(whole.overshoot, 4);
  EXPECT_EQ(whole.trailing_bytes, 2);
  EXPECT_EQ(whole.repeated_leaves, 1);
  EXPECT_EQ(whole.padding_bits, 1u);
  EXPECT_EQ(whole.suspect, 1);
  // The words vesk test prints.
  EXPECT_STREQ(whole.warning,
               "decoded, but may be damaged: 2 bytes after the last token; the last token ends 4 bytes past the "
               "unpacked size; bits set after the last token; 1 symbol given twice in a code tree");

  for (const std::size_t size : cuts(members, sizeof whole)) {
    SCOPED_TRACE(size);
    Room<vesk_test_report> room(size);
    auto error = sized<vesk_error>();
    const vesk_result result = vesk_test(packed.data(), packed.size(), room.record(), &error);
    if (size < members.front().offset + members.front().size) {
      // No member fits: a size never set, refused before anything is written.
      EXPECT_EQ(result, VESK_INVALID_ARGUMENT);
      EXPECT_EQ(error.code, VESK_INVALID_ARGUMENT);
      EXPECT_STREQ(error.message, NO_MEMBER);
    } else {
      EXPECT_EQ(result, VESK_OK) << error.message;
    }
    expect_only_inside(room, size, whole, members);
  }
}

TEST(CApiRecords, InfoGetsOnlyTheMembersInsideItsSize) {
  const std::vector<Member> members = {
      MEMBER(vesk_info, head),         MEMBER(vesk_info, packed_size), MEMBER(vesk_info, ratio),
      MEMBER(vesk_info, literal_tree), MEMBER(vesk_info, length_tree), MEMBER(vesk_info, distance_tree),
  };
  const Bytes packed = example("R.PAK");
  auto whole = sized<vesk_info>();
  ASSERT_EQ(vesk_inspect(packed.data(), packed.size(), &whole, nullptr), VESK_OK);
  for (const std::size_t size : cuts(members, sizeof whole)) {
    SCOPED_TRACE(size);
    Room<vesk_info> room(size);
    auto error = sized<vesk_error>();
    const vesk_result result = vesk_inspect(packed.data(), packed.size(), room.record(), &error);
    const bool none_fits = size < members.front().offset + members.front().size;
    EXPECT_EQ(result, none_fits ? VESK_INVALID_ARGUMENT : VESK_OK);
    if (none_fits) {
      EXPECT_STREQ(error.message, NO_MEMBER);
    }
    expect_only_inside(room, size, whole, members);
  }
}

// The error record of a call that fails, cut anywhere: the result says what
// happened whatever the record could take.
TEST(CApiRecords, AnErrorGetsOnlyTheMembersInsideItsSize) {
  const std::vector<Member> members = {
      MEMBER(vesk_error, code),
      MEMBER(vesk_error, message),
      MEMBER(vesk_error, unpacker_text),
  };
  const Bytes ab = example("AB.PAK");
  const Bytes cut(ab.begin(), ab.end() - 2);
  auto whole = sized<vesk_error>();
  auto info = sized<vesk_info>();
  ASSERT_EQ(vesk_test(cut.data(), cut.size(), nullptr, &whole), VESK_READ_PAST_END);
  for (const std::size_t size : cuts(members, sizeof whole)) {
    SCOPED_TRACE(size);
    Room<vesk_error> room(size);
    EXPECT_EQ(vesk_test(cut.data(), cut.size(), nullptr, room.record()), VESK_READ_PAST_END);
    expect_only_inside(room, size, whole, members);
    // A success fills the same members.
    Room<vesk_error> after_success(size);
    EXPECT_EQ(vesk_inspect(ab.data(), ab.size(), &info, after_success.record()), VESK_OK);
    auto ok = sized<vesk_error>();
    ok.code = VESK_OK;
    expect_only_inside(after_success, size, ok, members);
  }
}

// Decoder failures through every entry point that decodes: one line in
// message, the unpacker's text as it prints it in unpacker_text.
TEST(CApiMessages, ADecoderFailureIsOneLineAndTheUnpackersOwnText) {
  const Bytes ab = example("AB.PAK");
  Bytes deep_tree(ab.begin(), ab.begin() + 31);
  deep_tree.insert(deep_tree.end(), 40, 0x00);  // inner nodes only: too deep
  struct Case {
    const char* what;
    Bytes packed;
    vesk_result code;
    const char* message;
    const char* unpacker_text;
  };
  const Case cases[] = {
      {"cut in the tokens", Bytes(ab.begin(), ab.end() - 2), VESK_READ_PAST_END,
       "the stream ends before the unpacked size was reached (Read Past end of Read Buffer)",
       "\r\nRead Past end of Read Buffer\r\n"},
      {"too deep a tree", deep_tree, VESK_BAD_TREE,
       "the packed file's code trees are invalid (Invalid Shannon - Fano Tree)", "\r\nInvalid Shannon - Fano Tree\r\n"},
      // The magic check speaks in the tools' words, not the unpacker's.
      {"text", bytes("Not a packed file, only some text here"), VESK_NOT_PACKED, "not a packed file", ""},
      {"empty", {}, VESK_TOO_SHORT, "too short to be a packed file", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto error = sized<vesk_error>();
    unsigned char* output = nullptr;
    std::size_t size = 0;
    EXPECT_EQ(vesk_restore(c.packed.data(), c.packed.size(), 0, &output, &size, nullptr, &error), c.code);
    EXPECT_STREQ(error.message, c.message);
    EXPECT_STREQ(error.unpacker_text, c.unpacker_text);
    EXPECT_STREQ(vesk_strerror(c.code), c.message);

    auto report = sized<vesk_test_report>();
    error = sized<vesk_error>();
    EXPECT_EQ(vesk_test(c.packed.data(), c.packed.size(), &report, &error), c.code);
    EXPECT_STREQ(error.message, c.message);
    EXPECT_STREQ(error.unpacker_text, c.unpacker_text);
    EXPECT_EQ(report.suspect, 0);
    EXPECT_STREQ(report.warning, "");
  }
  // Failures that are no decoder's leave unpacker_text empty, also after
  // one that filled it.
  auto error = sized<vesk_error>();
  EXPECT_EQ(vesk_test(cases[0].packed.data(), cases[0].packed.size(), nullptr, &error), VESK_READ_PAST_END);
  unsigned char* output = nullptr;
  std::size_t size = 0;
  EXPECT_EQ(vesk_pack("x", 1, "A:BIN", nullptr, &output, &size, &error), VESK_BAD_NAME);
  EXPECT_STREQ(error.unpacker_text, "");
  EXPECT_EQ(vesk_restore_into(ab.data(), ab.size(), 0, nullptr, 3, &size, nullptr, &error), VESK_TOO_LARGE);
  EXPECT_STREQ(error.unpacker_text, "");
}

bool one_line(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

TEST(CApiMessages, NoMessageHoldsAControlByte) {
  for (int code = VESK_OK; code <= VESK_INTERNAL + 8; ++code) {
    EXPECT_TRUE(one_line(vesk_strerror(static_cast<vesk_result>(code)))) << code;
  }
  // A name the packer refuses comes back escaped, whatever it holds.
  for (const char* name : {"A\r\nB", "\x1b[2J", "A\x7f", "\x1b]0;t\x07.TOO.LONG.NAME"}) {
    SCOPED_TRACE(name);
    auto error = sized<vesk_error>();
    unsigned char* output = nullptr;
    std::size_t size = 0;
    EXPECT_NE(vesk_pack("x", 1, name, nullptr, &output, &size, &error), VESK_OK);
    EXPECT_NE(error.message[0], '\0');
    EXPECT_TRUE(one_line(error.message)) << error.message;
    EXPECT_STREQ(error.unpacker_text, "");
  }
}

#ifdef RESTORE_EXAMPLE
// A line of output without its end, which a Windows console program writes
// as CR LF: empty when the text is not one line.
std::string the_one_line(const std::string& text) {
  std::string line = text;
  if (line.ends_with("\n")) line.pop_back();
  if (line.ends_with("\r")) line.pop_back();
  return line.find_first_of("\r\n") == std::string::npos ? line : std::string();
}

// examples/restore.c, a C program built against vesk.dll's import library,
// as a Windows program author would build it: it restores the examples to
// their bytes and says why it cannot in one line.
TEST(CApiExample, ACProgramRestoresThroughTheDll) {
  const TempDir dir;
  const Bytes ab = example("AB.PAK");
  const Bytes r = example("R.PAK");
  write_file(dir.path() / "AB.PAK", ab);
  write_file(dir.path() / "R.PAK", r);
  write_file(dir.path() / "CUT.PAK", Bytes(ab.begin(), ab.end() - 2));

  const Outcome restored_ab = run_process({RESTORE_EXAMPLE, "AB.PAK"}, {.cwd = dir.path()});
  ASSERT_EQ(restored_ab.status, 0) << restored_ab.err;
  EXPECT_EQ(the_one_line(restored_ab.out), "AB.PAK -> AB.TXT, 8 bytes");
  EXPECT_EQ(read_file(dir.path() / "AB.TXT"), bytes("ABABABAB"));

  const Outcome restored_r = run_process({RESTORE_EXAMPLE, "R.PAK"}, {.cwd = dir.path()});
  ASSERT_EQ(restored_r.status, 0) << restored_r.err;
  unsigned char* output = nullptr;
  std::size_t size = 0;
  ASSERT_EQ(vesk_restore(r.data(), r.size(), 0, &output, &size, nullptr, nullptr), VESK_OK);
  EXPECT_EQ(read_file(dir.path() / "R.BIN"), Bytes(output, output + size));
  vesk_free(output);

  const Outcome cut = run_process({RESTORE_EXAMPLE, "CUT.PAK"}, {.cwd = dir.path()});
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(the_one_line(cut.err),
            "restore: CUT.PAK: the stream ends before the unpacked size was reached (Read Past end of Read Buffer)");
}
#endif

}  // namespace
}  // namespace vesk::test
