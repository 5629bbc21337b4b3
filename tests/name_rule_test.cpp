// The one stored-name rule through every way in: the core's answer, the C
// library (vesk_check_name, vesk_pack), vesk pack (--name, and names taken
// from file names) and both unpackers on packed files carrying the name. The
// same names are refused everywhere, but device names by the unpackers on a
// POSIX host, where CON is a file like any other.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "capi_records.hpp"
#include "escaped.hpp"
#include "header.hpp"
#include "packed_streams.hpp"
#include "vesk/vesk.h"
#include "vesk_helpers.hpp"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr bool WINDOWS = true;
#else
constexpr bool WINDOWS = false;
#endif

struct NameCase {
  std::string name;
  NameFault fault;  // with device names counted (Devices::dos)
};

const NameCase NAMES[] = {
    {"", NameFault::empty},
    {"ABCDEFGH.ABCD", NameFault::too_long},
    {"A/B", NameFault::separator_or_drive},
    {"A\\B", NameFault::separator_or_drive},
    {"C:X", NameFault::separator_or_drive},
    {"A\x01"
     "B",
     NameFault::control_byte},
    {"A\x7F"
     "B",
     NameFault::control_byte},
    {"A\x1B]0;X\x07", NameFault::control_byte},
    {".", NameFault::folder},
    {"..", NameFault::folder},
    {"CON", NameFault::device},
    {"con.txt", NameFault::device},
    {"LPT1.DOC", NameFault::device},
    {"COM0", NameFault::device},
    {"nul .x", NameFault::device},
    {"README.TXT", NameFault::none},
    {"CAF\x90.TXT", NameFault::none},
    {"12345678.ABC", NameFault::none},
    {"..A", NameFault::none},
    {"CONSOLE", NameFault::none},
    {"COM10", NameFault::none},
    {"XNUL", NameFault::none},
};

// Output lines end in CR LF or LF; no other control byte may reach a terminal.
bool has_control_byte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c != '\r' && c != '\n' && is_control_byte(c); });
}

TEST(NameRule, OneAnswerWithAndWithoutDeviceNames) {
  for (const NameCase& c : NAMES) {
    SCOPED_TRACE(shown_name(c.name));
    EXPECT_EQ(stored_name_fault(c.name, Devices::dos), c.fault);
    EXPECT_EQ(stored_name_fault(c.name, Devices::none), c.fault == NameFault::device ? NameFault::none : c.fault);
  }
  // The first fault in the rule's order is the one given.
  EXPECT_EQ(stored_name_fault("A/\x01.TOO.LONG.", Devices::dos), NameFault::too_long);
  EXPECT_EQ(stored_name_fault("CON:\x01", Devices::dos), NameFault::separator_or_drive);
}

TEST(NameRule, TheCLibraryChecksAndPacksAlike) {
  const Bytes data = bytes("data");
  for (const NameCase& c : NAMES) {
    SCOPED_TRACE(shown_name(c.name));
    const vesk_result want = c.fault == NameFault::none ? VESK_OK : VESK_BAD_NAME;
    auto checked = sized<vesk_error>();
    EXPECT_EQ(vesk_check_name(c.name.c_str(), &checked), want);
    EXPECT_EQ(checked.code, want);
    unsigned char* output = nullptr;
    std::size_t size = 0;
    auto packed = sized<vesk_error>();
    EXPECT_EQ(vesk_pack(data.data(), data.size(), c.name.c_str(), nullptr, &output, &size, &packed), want);
    // Both say the same, the name shown and no control byte raw.
    EXPECT_STREQ(checked.message, packed.message);
    EXPECT_FALSE(has_control_byte(checked.message)) << checked.message;
    if (want == VESK_OK) {
      ASSERT_NE(output, nullptr);
      EXPECT_EQ(stored_name_in({output, size}), c.name);
    } else {
      EXPECT_EQ(output, nullptr);
      if (!c.name.empty()) {
        EXPECT_NE(std::string(checked.message).find(shown_name(c.name)), std::string::npos);
      }
    }
    vesk_free(output);
  }
  auto error = sized<vesk_error>();
  EXPECT_EQ(vesk_check_name(nullptr, &error), VESK_INVALID_ARGUMENT);
  EXPECT_STRNE(vesk_strerror(VESK_BAD_NAME), "unknown result");
}

class NameRuleInAFolder : public ProgramsInAFolder {};

TEST_F(NameRuleInAFolder, VeskPackRefusesTheNameGiven) {
  write_file(dir / "in.txt", bytes("contents\n"));
  for (const NameCase& c : NAMES) {
    // Windows hands a program its arguments as UTF-16: other bytes make no
    // argument there.
    if (WINDOWS && std::any_of(c.name.begin(), c.name.end(), [](char b) { return (b & 0x80) != 0; })) continue;
    SCOPED_TRACE(shown_name(c.name));
    const Outcome run = vesk({"pack", "--name=" + c.name, "-o", "out.pak", "in.txt"});
    EXPECT_FALSE(has_control_byte(run.err)) << shown_name(run.err);
    if (c.fault == NameFault::none) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(stored_name_in(read_file(dir / "out.pak")), c.name);
      fs::remove(dir / "out.pak");
    } else {
      EXPECT_EQ(run.status, 2);
      EXPECT_NE(run.err.find("--name"), std::string::npos) << run.err;
      EXPECT_FALSE(fs::exists(dir / "out.pak"));
    }
  }
  const Outcome device = vesk({"pack", "--name", "lpt1.doc", "-o", "out.pak", "in.txt"});
  EXPECT_NE(device.err.find("stored name 'lpt1.doc' names a device on DOS and Windows, where veskador refuses it"),
            std::string::npos)
      << device.err;
}

// A file's own name that names a device is stored as a DOS name made from it.
TEST_F(NameRuleInAFolder, VeskPackMakesANameForAFileNamedAsADevice) {
  const struct {
    const char* file;
    const char* stored;
  } cases[] = {{"con.txt", "CON~1.TXT"}, {"LPT1.DOC", "LPT1~1.DOC"}, {"README.TXT", "README.TXT"}};
  for (const auto& c : cases) {
    // Windows makes no file under a device's name.
    if (WINDOWS && is_device_name(c.file)) continue;
    SCOPED_TRACE(c.file);
    write_file(dir / c.file, bytes("contents\n"));
    const Outcome run = vesk({"pack", "-o", "out.pak", c.file});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(stored_name_in(read_file(dir / "out.pak")), c.stored);
    fs::remove(dir / "out.pak");
  }
}

// Packed files carrying each name a header can hold, restored by veskador
// and vesk unpack into an empty folder: a refused name leaves it empty.
TEST_F(NameRuleInAFolder, BothUnpackersRefuseTheSameNames) {
  for (const NameCase& c : NAMES) {
    if (c.name.size() > NAME_MAX_LENGTH) continue;  // no header holds it
    SCOPED_TRACE(shown_name(c.name));
    // The unpackers count device names only where the host has them.
    const bool device_here = c.fault == NameFault::device && WINDOWS;
    const bool refused = c.fault != NameFault::none && (c.fault != NameFault::device || device_here);
    // The header carries any name, the packers' refusals aside.
    const RawPacked packed = raw_packed(bytes("contents\n"), c.name);
    write_file(dir / "IN.PAK", packed.packed);
    fs::create_directory(dir / "out");

    const Outcome old = veskador({"IN.PAK", "out"});
    EXPECT_FALSE(has_control_byte(old.out)) << shown_name(old.out);
    if (!refused) {
      EXPECT_EQ(old.status, 0) << old.out;
    } else if (names_no_file(c.fault)) {
      // Its output as it always was: no file is made under a folder's name.
      EXPECT_NE(old.out.find("Error opening"), std::string::npos) << old.out;
    } else {
      EXPECT_NE(old.out.find("Unsafe stored name in"), std::string::npos) << shown_name(old.out);
    }
    EXPECT_EQ(fs::is_empty(dir / "out"), refused);
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");

    const Outcome now = vesk({"unpack", "-q", "IN.PAK", "-d", "out"});
    EXPECT_FALSE(has_control_byte(now.err)) << shown_name(now.err);
    EXPECT_EQ(now.status == 0, !refused) << now.err;
    if (refused) {
      EXPECT_NE(now.err.find("nothing written"), std::string::npos) << now.err;
    }
    EXPECT_EQ(fs::is_empty(dir / "out"), refused);
    for (const auto& entry : fs::directory_iterator(dir / "out")) EXPECT_EQ(read_file(entry.path()), packed.output);
    fs::remove_all(dir / "out");
  }
}

}  // namespace
}  // namespace vesk::test
