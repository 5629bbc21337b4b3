// GNU ddrescue's mapfiles, read and written: the maps other tools wrote,
// malformed ones refused by line, and ours read back as written.
#include "mapfile.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

using R = MapfileRange;

// Each row pairs a text with all that must come out of it: the three status-line fields, the
// ranges exactly as listed, and what bad_ranges makes of them. The rows cover hex, decimal and
// octal numbers, mixed line ends, a missing pass and gaps.
TEST(ReadMapfile, ReadsWhatDdrescueWrites) {
  struct Case {
    const char* what;
    std::string text;
    std::int64_t current_pos;
    char current_status;
    // Stays 1 where the status line has no third field, as in the older map.
    int current_pass;
    std::vector<MapfileRange> ranges;
    // Half-open begin and end, unlike the pos and size of `ranges`. Ranges of any status but '+'
    // count as bad, and those that touch become one: in the first row four of them run from
    // 0x11000 to 0x1A000 + 0x154000 = 0x16E000. Those with a gap between them stay apart.
    std::vector<ByteRange> bad;
  };
  // In the row of mixed number forms, 01000 is octal for 512, so the second range ends at 1024,
  // which is 0x400, where the third starts; with its 0X10 = 16 bytes the bad range ends at 1040.
  const Case cases[] = {
      {"a rescue in progress, with the pass",
       "# Mapfile. Created by GNU ddrescue version 1.27\n"
       "# Command line: ddrescue -d -r3 /dev/fd0 floppy.img floppy.map\n"
       "# Start time:   2026-11-02 10:14:02\n"
       "# current_pos  current_status  current_pass\n"
       "0x00011200     ?               1\n"
       "#      pos        size  status\n"
       "0x00000000  0x00011000  +\n"
       "0x00011000  0x00000200  -\n"
       "0x00011200  0x00001000  /\n"
       "0x00012200  0x00007E00  *\n"
       "0x0001A000  0x00154000  ?\n",
       0x11200,
       '?',
       1,
       {{0, 0x11000, '+'},
        {0x11000, 0x200, '-'},
        {0x11200, 0x1000, '/'},
        {0x12200, 0x7E00, '*'},
        {0x1A000, 0x154000, '?'}},
       {{0x11000, 0x16E000}}},
      {"an older one: no pass, bad sectors apart",
       "# current_pos  current_status\n"
       "0x00168000     +\n"
       "#      pos        size  status\n"
       "0x00000000  0x00004200  +\n"
       "0x00004200  0x00000200  -\n"
       "0x00004400  0x00100000  +\n"
       "0x00104400  0x00000400  -\n"
       "0x00104800  0x00063800  +\n",
       0x168000,
       '+',
       1,
       {{0, 0x4200, '+'},
        {0x4200, 0x200, '-'},
        {0x4400, 0x100000, '+'},
        {0x104400, 0x400, '-'},
        {0x104800, 0x63800, '+'}},
       {{0x4200, 0x4400}, {0x104400, 0x104800}}},
      {"decimal, octal, tabs, CR LF, blank lines, a later pass",
       "\r\n12\tF  3\r\n\n0 512 +\r\n512\t01000\t-\r\n0x400 0X10 ?\n",
       12,
       'F',
       3,
       {{0, 512, '+'}, {512, 512, '-'}, {1024, 16, '?'}},
       {{512, 1040}}},
      {"a status line alone: nothing known", "# nothing yet\n0 ? 1\n", 0, '?', 1, {}, {}},
      {"gaps between ranges are left as they are",
       "0 + 1\n0 10 -\n20 10 -\n",
       0,
       '+',
       1,
       {{0, 10, '-'}, {20, 10, '-'}},
       {{0, 10}, {20, 30}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A MapfileError thrown here is not caught, so it fails the test and the rows after it don't
    // run.
    const Mapfile map = read_mapfile(c.text);
    EXPECT_EQ(map.current_pos, c.current_pos);
    EXPECT_EQ(map.current_status, c.current_status);
    EXPECT_EQ(map.current_pass, c.current_pass);
    EXPECT_EQ(map.ranges, c.ranges);
    // Worked out from the map just read, not from c.ranges, so a wrong parse can show here as
    // well.
    EXPECT_EQ(bad_ranges(map), c.bad);
  }
}

TEST(ReadMapfile, RefusesAMalformedLineByItsNumber) {
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  // The two rows at the 2^63 limit differ: 0x8000000000000000 is refused as a number, while
  // 0x7FFFFFFFFFFFFFFF still reads as one and only adding the size of 1 goes past the limit.
  const Case cases[] = {
      {"empty", "", "no status line: not a mapfile"},
      {"comments only", "# current_pos  current_status\n", "no status line: not a mapfile"},
      {"a status line of one field", "# x\n0x100\n",
       "line 2: expected the status line 'current_pos current_status [current_pass]'"},
      {"an unknown current status", "0 x 1\n", "line 1: status 'x' is not one of ?*/-FG+"},
      {"a range status on the status line's place only", "0 + 1\n0 10 F\n", "line 2: status 'F' is not one of ?*/-+"},
      {"a pass of 0", "0 + 0\n", "line 1: current_pass must be 1 or more"},
      {"a range of two fields", "0 + 1\n0x0 0x200\n", "line 2: expected 'pos size status'"},
      {"a range of four fields", "0 + 1\n0 1 + x\n", "line 2: expected 'pos size status'"},
      {"a negative position", "0 + 1\n-512 512 -\n", "line 2: pos '-512' is not a number (decimal, 0x hex or 0 octal)"},
      {"hex without 0x", "0 + 1\n0 1F0 -\n", "line 2: size '1F0' is not a number (decimal, 0x hex or 0 octal)"},
      {"an octal 8", "0 + 1\n08 1 -\n", "line 2: pos '08' is not a number (decimal, 0x hex or 0 octal)"},
      {"0x alone", "0x + 1\n", "line 1: current_pos '0x' is not a number (decimal, 0x hex or 0 octal)"},
      {"past 2^63", "0 + 1\n0x8000000000000000 1 -\n",
       "line 2: pos '0x8000000000000000' is not a number (decimal, 0x hex or 0 octal)"},
      {"a range ending past 2^63", "0 + 1\n0x7FFFFFFFFFFFFFFF 1 -\n", "line 2: the range ends past 2^63"},
      {"overlapping ranges", "0 + 1\n0 0x200 +\n0x100 0x200 -\n",
       "line 3: the range starts before the end of the one before it"},
      {"ranges out of order", "0 + 1\n# a\n0x200 0x200 +\n0 0x200 -\n",
       "line 4: the range starts before the end of the one before it"},
      {"a control byte shown escaped", "0 + 1\n0 1 \x1b\n", "line 2: status '\\x1B' is not one of ?*/-+"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      (void)read_mapfile(c.text);
      // Reached only when nothing was thrown. It records the failure without leaving the test, so
      // the remaining rows still run.
      ADD_FAILURE() << "read";
    } catch (const MapfileError& error) {
      // The whole message is compared, so any change of wording must be made in the table too.
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(WriteMapfile, WritesEachStateAndReadsBack) {
  // The states touch without gaps, and the last end needs more than eight hex digits, which shows
  // that the padding is a least width and cuts nothing off.
  const std::vector<StateRange> map = {{0, 0x11000, ByteState::recovered},
                                       {0x11000, 0x11234, ByteState::unknown},
                                       {0x11234, 0x20000, ByteState::unverified},
                                       {0x20000, 0x123456789A, ByteState::recovered}};
  // The line feed in the file name has to come out escaped: written raw it would end the comment,
  // and "1.PAK'" would be taken for the status line.
  const std::string text = write_mapfile(map, "vesk unpack --recover 'DISK\n1.PAK'");
  // Sizes are end minus begin: 0x11234 - 0x11000 = 0x234 and 0x20000 - 0x11234 = 0xEDCC.
  EXPECT_EQ(text,
            "# Mapfile of a file recovered by vesk\n"
            "# Command line: vesk unpack --recover 'DISK\\x0A1.PAK'\n"
            "# current_pos  current_status  current_pass\n"
            "0x00000000     +               1\n"
            "#      pos        size  status\n"
            "0x00000000  0x00011000  +\n"
            "0x00011000  0x00000234  -\n"
            "0x00011234  0x0000EDCC  ?\n"
            "0x00020000  0x123454789A  +\n");
  const Mapfile read = read_mapfile(text);
  // Stops the test on a mismatch, since the loop indexes both lists by the same i.
  ASSERT_EQ(read.ranges.size(), map.size());
  for (std::size_t i = 0; i < map.size(); ++i) {
    EXPECT_EQ(read.ranges[i].pos, map[i].begin);
    EXPECT_EQ(read.ranges[i].pos + read.ranges[i].size, map[i].end);
  }
  // The unknown and unverified ranges touch at 0x11234 and both count as bad, so they come back as
  // one.
  EXPECT_EQ(bad_ranges(read), (std::vector<ByteRange>{{0x11000, 0x20000}}));
}

TEST(WriteMapfile, AnEmptyFileHasTheStatusLineAlone) {
  // Reading would throw if the status line were missing, so this also checks that an empty map
  // still gets one.
  const Mapfile read = read_mapfile(write_mapfile({}, "vesk"));
  EXPECT_EQ(read.current_status, '+');
  EXPECT_TRUE(read.ranges.empty());
}

}  // namespace
}  // namespace vesk
