// vesk unpack as a user meets it: the built program on real folders, with
// existing files, damaged and unsafe packed files, code-page names, trees of
// folders, several jobs, pipes and terminals.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "bit_writer.hpp"
#include "checks.hpp"
#include "files.hpp"
#include "json.hpp"
#include "memory_io.hpp"
#include "packed_format.hpp"
#include "packed_streams.hpp"
#include "packer.hpp"
#include "paths.hpp"
#include "shown.hpp"
#include "vesk_helpers.hpp"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

// data packed under the stored name; the name's bytes are put in the header
// afterwards, so that names the packer refuses can be made too.
Bytes packed(const Bytes& data, const std::string& name) {
  // The name field is the 13 bytes at offsets 12 to 24. It is cleared whole first, so nothing of
  // the placeholder X stays behind a shorter name: A.TXT fills 12 to 16 and leaves zeros in 17 to
  // 24. The copy has no length check, so a name over 13 bytes would overwrite the header bytes
  // that follow.
  MemoryReader in(data);
  MemoryWriter out;
  pack(in, static_cast<std::int64_t>(data.size()), out, {6, "X"});
  Bytes bytes = out.bytes;
  std::fill(bytes.begin() + 12, bytes.begin() + 25, 0);
  std::copy(name.begin(), name.end(), bytes.begin() + 12);
  return bytes;
}

// The framework builds a new fixture object for each test, so each one starts with its own empty
// dir, and the helpers take paths relative to it. Tests whose cases would disturb each other make
// a further TempDir per case instead of using dir.
class Unpack : public testing::Test {
 protected:
  Outcome vesk(std::vector<std::string> args, ProcessSetup setup = {}) {
    return run_vesk_in(dir, std::move(args), std::move(setup));
  }
#ifndef _WIN32
  Outcome shell(const std::string& command) { return run_shell(dir, command); }
#endif
  // Makes the folders in between first, so a test can name a nested path such as in/LOCKED/B.PAK
  // at once. For a bare name the parent is dir itself, which already exists and is left as it is.
  void put(const std::string& path, const Bytes& data) {
    fs::create_directories(fs::path(dir / path).parent_path());
    write_file(dir / path, data);
  }
  std::string content(const std::string& path) { return text(read_file(dir / path)); }
  TempDir dir;
};

TEST_F(Unpack, NeverLosesAnExistingFile) {
  const Bytes fresh = sample_data(30000, 2);
  const Bytes whole = packed(fresh, "A.TXT");
  const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  const std::string failed = "restored 0 files, 0 bytes; 1 failed\n";
  const std::string exists = "vesk unpack: A.PAK: A.TXT exists; use -f\n";
  const std::string not_replaced = "vesk unpack: A.TXT: not a regular file or a symlink; not replaced\n";
  struct Case {
    std::string what;  // what has the name A.TXT before the run
    std::vector<std::string> options;
    int status;
    std::string err;       // standard error, whole
    std::string summary;   // standard output, whole
    bool replaced;         // A.TXT is now the restored file
    bool damaged = false;  // A.PAK is cut short
  };
  std::vector<Case> cases = {
      {"file", {}, 1, exists, failed, false},
      {"file", {"-n"}, 0, "", "restored 0 files, 0 bytes; 1 skipped\n", false},
      {"file", {"-n", "-v"}, 0, "", "A.PAK: skipped, A.TXT exists\nrestored 0 files, 0 bytes; 1 skipped\n", false},
      {"file", {"-f"}, 0, "", "restored 1 file, 30.0 kB\n", true},
      {"file", {"-f", "-v"}, 0, "", "A.PAK -> A.TXT\nrestored 1 file, 30.0 kB\n", true},
      // The old file outlives a packed file that turns out to be damaged.
      {"file",
       {"-f"},
       1,
       "vesk unpack: A.PAK: the stream ends before the unpacked size was reached (Read Past end of Read Buffer)\n",
       failed,
       false,
       true},
      {"folder", {"-f"}, 1, not_replaced, failed, false},
  };
#ifndef _WIN32
  // Wine makes no links, and Windows has no FIFOs.
  cases.insert(cases.end(), {
                                {"link", {}, 1, exists, failed, false},
                                // The link itself is replaced; what it pointed to is left alone.
                                {"link", {"-f"}, 0, "", "restored 1 file, 30.0 kB\n", true},
                                {"dangling", {}, 1, exists, failed, false},
                                {"dangling", {"-f"}, 0, "", "restored 1 file, 30.0 kB\n", true},
                                // A FIFO is neither opened nor replaced, so the run cannot block on it.
                                {"fifo", {}, 1, exists, failed, false},
                                {"fifo", {"-f"}, 1, not_replaced, failed, false},
                                {"fifo", {"-n"}, 0, "", "restored 0 files, 0 bytes; 1 skipped\n", false},
                            });
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what + " " + testing::PrintToString(c.options) + (c.damaged ? " damaged" : ""));
    TempDir run;
    write_file(run / "A.PAK", c.damaged ? cut : whole);
    write_file(run / "OLD", bytes("old"));
    if (c.what == "file") write_file(run / "A.TXT", bytes("old"));
    if (c.what == "link") fs::create_symlink("OLD", run / "A.TXT");
    if (c.what == "dangling") fs::create_symlink("NOWHERE", run / "A.TXT");
    if (c.what == "folder") fs::create_directory(run / "A.TXT");
#ifndef _WIN32
    if (c.what == "fifo") {
      ASSERT_EQ(::mkfifo((run / "A.TXT").c_str(), 0600), 0);
    }
#endif
    const auto before = run.entries();
    std::vector<std::string> args = {"unpack", "A.PAK"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome r = run_vesk_in(run, args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.summary);
    EXPECT_EQ(run.entries(), before);  // nothing left beside
    EXPECT_EQ(read_file(run / "OLD"), bytes("old"));
    if (c.replaced) {
      EXPECT_FALSE(fs::is_symlink(run / "A.TXT"));
      EXPECT_EQ(read_file(run / "A.TXT"), fresh);
    } else if (c.what == "file") {
      EXPECT_EQ(read_file(run / "A.TXT"), bytes("old"));
    } else if (c.what == "fifo") {
      EXPECT_TRUE(fs::is_fifo(run / "A.TXT"));
    }
  }
}

// Sizes in the summary: whole bytes below 1000, then one decimal of the largest
// unit that keeps the number under 1000 once rounded.
TEST_F(Unpack, SummaryShowsSizesInDecimalUnits) {
  // The two sizes near a million sit on either side of the rounding step. 999949 bytes is 999.949
  // kB and rounds to 999.9, while 999950 is 999.95 kB, which would round up to 1000.0, so the next
  // unit is used and 0.99995 MB shows as 1.0.
  const struct {
    std::size_t size;
    std::string summary;
  } cases[] = {
      {1, "restored 1 file, 1 byte\n"},      {999, "restored 1 file, 999 bytes\n"},
      {1000, "restored 1 file, 1.0 kB\n"},   {999949, "restored 1 file, 999.9 kB\n"},
      {999950, "restored 1 file, 1.0 MB\n"},  // not 1000.0 kB
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    TempDir run;
    write_file(run / "A.PAK", packed(sample_data(c.size, 5), "A.BIN"));
    const Outcome r = run_vesk_in(run, {"unpack", "A.PAK"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.summary);
  }
}

// Two FILEs of a run with one target: the first in FILE order (the command
// line, the sorted walk for -r) gets it whatever the jobs' timing, although
// the later one is larger and so starts first; the later one fails and
// names both. -f replaces only a file that was there before the run.
TEST_F(Unpack, SameTargetGoesToTheFirstFile) {
  const Bytes first = sample_data(1000, 1);
  const Bytes second = sample_data(3000, 2);
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string second_name;  // the later FILE's stored name
    std::string before;       // OUT/README.TXT before the run, if any
    bool first_damaged;
    int status;
    std::string err;
    std::string out;
    std::string target;  // under OUT: the file left with the first one's name
    std::string holds;   // "first", "second", "old", or "" for no such file
  };
  const std::string taken = "vesk unpack: D2/README.PAK: " + native("OUT/README.TXT") +
                            " is already restored from D1/README.PAK; use --rename or -o\n";
  const std::string claimed = "vesk unpack: D2/README.PAK: " + native("OUT/README.TXT") +
                              " is claimed by D1/README.PAK, which comes first in this run; use --rename or -o\n";
  // -n goes without --rename, so the way out is -o alone.
  const std::string claimed_skipping = "vesk unpack: D2/README.PAK: " + native("OUT/README.TXT") +
                                       " is claimed by D1/README.PAK, which comes first in this run; use -o\n";
  const std::vector<std::string> both = {"D1/README.PAK", "D2/README.PAK"};
  std::vector<Case> cases = {
      {"plain", both, "README.TXT", "", false, 1, taken, "restored 1 file, 1.0 kB; 1 failed\n", "README.TXT", "first"},
      {"-f replaces only the file there before",
       {"-f", "D1/README.PAK", "D2/README.PAK"},
       "README.TXT",
       "old",
       false,
       1,
       taken,
       "restored 1 file, 1.0 kB; 1 failed\n",
       "README.TXT",
       "first"},
      {"-n skips the first, the second still meets its claim",
       {"-n", "D1/README.PAK", "D2/README.PAK"},
       "README.TXT",
       "old",
       false,
       1,
       claimed_skipping,
       "restored 0 files, 0 bytes; 1 skipped; 1 failed\n",
       "README.TXT",
       "old"},
      {"the first is damaged", both, "README.TXT", "", true, 1,
       "vesk unpack: D1/README.PAK: the stream ends before the unpacked size was reached (Read Past end of Read "
       "Buffer)\n" +
           claimed,
       "restored 0 files, 0 bytes; 2 failed\n", "README.TXT", ""},
      {"-L makes one name of two",
       {"-L", "D1/README.PAK", "D2/README.PAK"},
       "readme.txt",
       "",
       false,
       1,
       "vesk unpack: D2/README.PAK: " + native("OUT/readme.txt") +
           " is already restored from D1/README.PAK; use --rename or -o\n",
       "restored 1 file, 1.0 kB; 1 failed\n",
       "readme.txt",
       "first"},
      {"-r: the walk's order",
       {"-r", "tree"},
       "README.TXT",
       "",
       false,
       1,
       "vesk unpack: " + native("tree/B.PAK") + ": " + native("OUT/README.TXT") + " is already restored from " +
           native("tree/A.PAK") + "; use --rename or -o\n",
       "restored 1 file, 1.0 kB; 1 failed\n",
       "README.TXT",
       "first"},
  };
  // Names that differ only in case are one file on Windows: they collide
  // there, detected before anything is written, and are two files here.
  for (const std::string name : {"Readme.txt", "README.Txt"}) {
#ifdef _WIN32
    cases.push_back({"case only: " + name, both, name, "", false, 1, taken, "restored 1 file, 1.0 kB; 1 failed\n",
                     "README.TXT", "first"});
#else
    cases.push_back(
        {"case only: " + name, both, name, "", false, 0, "", "restored 2 files, 4.0 kB\n", "README.TXT", "first"});
#endif
  }
  // CAF\x90 and CAF\x82: 'É' and 'é' in code page 437, folded by the system.
#ifdef _WIN32
  cases.push_back({"case only, beyond ASCII",
                   {"D3/CAFE.PAK", "D4/CAFE.PAK"},
                   "",
                   "",
                   false,
                   1,
                   // As messages show names beyond ASCII there.
                   "vesk unpack: D4/CAFE.PAK: " + cli::shown(native("OUT/CAF\xc3\x89.TXT")) +
                       " is already restored from D3/CAFE.PAK; use --rename or -o\n",
                   "restored 1 file, 1.0 kB; 1 failed\n",
                   "CAF\xc3\x89.TXT",
                   "first"});
#else
  cases.push_back({"case only, beyond ASCII",
                   {"D3/CAFE.PAK", "D4/CAFE.PAK"},
                   "",
                   "",
                   false,
                   0,
                   "",
                   "restored 2 files, 4.0 kB\n",
                   "CAF\xc3\x89.TXT",
                   "first"});
#endif
  for (const auto& c : cases) {
    const Bytes whole_first = packed(first, "README.TXT");
    put("D1/README.PAK", c.first_damaged ? Bytes(whole_first.begin(), whole_first.begin() + 200) : whole_first);
    put("D2/README.PAK", packed(second, c.second_name));
    put("tree/A.PAK", packed(first, "README.TXT"));
    put("tree/B.PAK", packed(second, "README.TXT"));
    put("D3/CAFE.PAK", packed(first, "CAF\x90.TXT"));
    put("D4/CAFE.PAK", packed(second, "CAF\x82.TXT"));
    for (const char* jobs : {"1", "8"}) {
      // Often, so that a race of the jobs would show.
      for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(c.what + ", -j " + jobs + ", run " + std::to_string(run));
        fs::remove_all(dir / "OUT");
        if (!c.before.empty()) put("OUT/README.TXT", bytes(c.before));
        std::vector<std::string> args = {"unpack", "-j", jobs, "-d", "OUT"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = vesk(args);
        ASSERT_EQ(r.err, c.err);
        ASSERT_EQ(r.out, c.out);
        ASSERT_EQ(r.status, c.status);
        const fs::path target = dir / "OUT" / utf8_path(c.target);
        if (c.holds.empty()) {
          ASSERT_FALSE(fs::exists(target));
        } else {
          ASSERT_EQ(read_file(target), c.holds == "first" ? first : c.holds == "second" ? second : bytes(c.before));
        }
      }
    }
  }
}

// --rename: a later FILE whose target is taken, by an earlier FILE or by a
// file there before the run (unless -f), gets the first free numbered DOS
// name, made from the stored bytes and then read as any stored name; a
// stored name that is itself numbered keeps its own.
TEST_F(Unpack, RenameGivesTakenNamesAFreeDosName) {
  struct Case {
    std::string what;
    std::vector<std::string> stored;  // one FILE each, in order
    std::vector<std::string> options;
    std::vector<std::string> before;         // files under OUT before the run
    std::vector<std::string> targets;        // each FILE's file under OUT
    std::vector<std::optional<int>> owners;  // whose name each renamed FILE's would have been; -1: a file there
  };
  const Case cases[] = {
      {"two", {"README.TXT", "README.TXT"}, {}, {}, {"README.TXT", "README~2.TXT"}, {std::nullopt, 0}},
      {"three, one numbered already",
       {"README.TXT", "README.TXT", "README~2.TXT"},
       {},
       {},
       {"README.TXT", "README~3.TXT", "README~2.TXT"},
       {std::nullopt, 0, std::nullopt}},
      {"a file there",
       {"README.TXT", "README.TXT"},
       {},
       {"README.TXT", "README~2.TXT"},
       {"README~3.TXT", "README~4.TXT"},
       {-1, -1}},
      {"-f replaces what was there, and again on a second run",
       {"README.TXT", "README.TXT"},
       {"-f"},
       {"README.TXT", "README~2.TXT"},
       {"README.TXT", "README~2.TXT"},
       {std::nullopt, 0}},
      {"a long base is cut",
       {"LONGNAME.TXT", "LONGNAME.TXT"},
       {},
       {},
       {"LONGNAME.TXT", "LONGNA~2.TXT"},
       {std::nullopt, 0}},
      {"-L after the number",
       {"README.TXT", "readme.txt"},
       {"-L"},
       {},
       {"readme.txt", "readme~2.txt"},
       {std::nullopt, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "IN");
    fs::remove_all(dir / "OUT");
    std::vector<std::string> args = {"unpack", "--rename", "-d", "OUT", "-j", "8"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    for (std::size_t i = 0; i < c.stored.size(); ++i) {
      const std::string file = "IN/" + std::to_string(i) + ".PAK";
      put(file, packed(sample_data(100 * (i + 1), static_cast<unsigned>(i)), c.stored[i]));
      args.push_back(file);
    }
    for (const auto& name : c.before) put("OUT/" + name, bytes("old"));
    std::string err;
    std::string json = "[\n";
    for (std::size_t i = 0; i < c.stored.size(); ++i) {
      const std::string file = "IN/" + std::to_string(i) + ".PAK";
      const std::string target = native("OUT/" + c.targets[i]);
      std::string from = "null";
      if (c.owners[i]) {
        // The name it would have had: the stored one, as -L makes it.
        std::string would = c.stored[i];
        if (!c.options.empty() && c.options[0] == "-L") {
          std::transform(would.begin(), would.end(), would.begin(), [](unsigned char ch) { return std::tolower(ch); });
        }
        from = cli::json_string(native("OUT/" + would));
        const std::string why = *c.owners[i] < 0 ? native("OUT/" + would) + " exists"
                                                 : native("OUT/" + c.targets[static_cast<std::size_t>(*c.owners[i])]) +
                                                       " is restored from IN/" + std::to_string(*c.owners[i]) + ".PAK";
        err += "vesk unpack: " + file + ": restored as " + target + " (" + why + ")\n";
      }
      json += std::string(i == 0 ? "" : ",\n") + "  {\"file\": \"" + file +
              "\", \"target\": " + cli::json_string(target) + ", \"renamed-from\": " + from +
              ", \"status\": \"restored\", \"bytes\": " + std::to_string(100 * (i + 1)) +
              ", \"error\": null, \"warning\": null}";
    }
    json += "\n]\n";
    args.push_back("--json");
    // With -f a second run gives the same names: the numbered files of the
    // first are replaced, not numbered again.
    const bool force = std::find(c.options.begin(), c.options.end(), "-f") != c.options.end();
    for (int run = 0; run < (force ? 2 : 1); ++run) {
      const Outcome r = vesk(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, err);
      EXPECT_EQ(r.out, json);
      for (std::size_t i = 0; i < c.stored.size(); ++i) {
        EXPECT_EQ(read_file(dir / ("OUT/" + c.targets[i])), sample_data(100 * (i + 1), static_cast<unsigned>(i)))
            << c.targets[i];
      }
    }
  }
}

// --json: one object per FILE in FILE order, whatever became of it, and
// nothing else on standard output; the messages stay on standard error.
// Standard input is read in its turn among the FILEs.
TEST_F(Unpack, JsonTellsEachFile) {
  const Bytes whole = packed(sample_data(5000, 4), "C.TXT");
  put("A.PAK", packed(bytes("abc"), "A.TXT"));
  put("B.PAK", packed(bytes("other"), "A.TXT"));
  put("C.PAK", Bytes(whole.begin(), whole.begin() + 300));
  put("T.PAK", bytes("a text, not a packed file at all"));
  put("OUT/E.TXT", bytes("there"));
  put("E.PAK", packed(bytes("e"), "E.TXT"));
  const std::string out_a = cli::json_string(native("OUT/A.TXT"));
  const auto object = [](const std::string& file, const std::string& target, const std::string& status, int bytes,
                         const std::string& error) {
    return "  {\"file\": \"" + file + "\", \"target\": " + target + ", \"renamed-from\": null, \"status\": \"" +
           status + "\", \"bytes\": " + std::to_string(bytes) + ", \"error\": " + error + ", \"warning\": null}";
  };
  struct Case {
    std::vector<std::string> args;
    std::string input;  // standard input
    int status;
    std::vector<std::string> objects;
    std::string err;
  };
  const std::string a_taken =
      "vesk unpack: B.PAK: " + native("OUT/A.TXT") + " is already restored from A.PAK; use --rename or -o\n";
  const Case cases[] = {
      {{"A.PAK", "B.PAK", "C.PAK", "T.PAK", "MISSING.PAK", "E.PAK"},
       "",
       1,
       {object("A.PAK", out_a, "restored", 3, "null"),
        object("B.PAK", out_a, "failed", 0,
               cli::json_string(native("OUT/A.TXT") + " is already restored from A.PAK; use --rename or -o")),
        object("C.PAK", cli::json_string(native("OUT/C.TXT")), "failed", 0,
               "\"the stream ends before the unpacked size was reached (Read Past end of Read Buffer)\""),
        object("T.PAK", "null", "failed", 0, "\"not a packed file\""),
        object("MISSING.PAK", "null", "failed", 0, "\"No such file or directory\""),
        object("E.PAK", cli::json_string(native("OUT/E.TXT")), "failed", 0,
               cli::json_string(native("OUT/E.TXT") + " exists; use -f"))},
       a_taken +
           "vesk unpack: C.PAK: the stream ends before the unpacked size was reached (Read Past end of Read Buffer)\n"
           "vesk unpack: T.PAK: not a packed file\n"
           "vesk unpack: MISSING.PAK: No such file or directory\n"
           "vesk unpack: E.PAK: " +
           native("OUT/E.TXT") + " exists; use -f\n"},
      {{"-n", "E.PAK"}, "", 0, {object("E.PAK", cli::json_string(native("OUT/E.TXT")), "skipped", 0, "null")}, ""},
      // Standard input claims in its turn, before or after a FILE.
      {{"-", "A.PAK"},
       "B.PAK",
       1,
       {object("-", out_a, "restored", 5, "null"),
        object("A.PAK", out_a, "failed", 0,
               cli::json_string(native("OUT/A.TXT") + " is already restored from -; use --rename or -o"))},
       "vesk unpack: A.PAK: " + native("OUT/A.TXT") + " is already restored from -; use --rename or -o\n"},
      {{"A.PAK", "-"},
       "B.PAK",
       1,
       {object("A.PAK", out_a, "restored", 3, "null"),
        object("-", out_a, "failed", 0,
               cli::json_string(native("OUT/A.TXT") + " is already restored from A.PAK; use --rename or -o"))},
       "vesk unpack: -: " + native("OUT/A.TXT") + " is already restored from A.PAK; use --rename or -o\n"},
      {{}, "A.PAK", 0, {object("-", out_a, "restored", 3, "null")}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    fs::remove(dir / "OUT/A.TXT");
    std::vector<std::string> args = {"unpack", "--json", "-v", "-j", "4", "-d", "OUT"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = vesk(args, {.input = c.input.empty() ? "" : content(c.input)});
    std::string json = "[\n";
    for (std::size_t i = 0; i < c.objects.size(); ++i) json += c.objects[i] + (i + 1 < c.objects.size() ? ",\n" : "\n");
    EXPECT_EQ(r.out, json + "]\n");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST_F(Unpack, DamagedFilesLeaveNothingOrTheirPart) {
  const Bytes data = sample_data(100000, 3);
  const Bytes whole = packed(data, "DATA.BIN");
  const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  Bytes bad_tree = whole;
  // The literal tree: inner nodes all the way down.
  std::fill(bad_tree.begin() + 31, bad_tree.begin() + 80, 0);
  put("DISK3/DATA.PAK", cut);
  put("TREE.PAK", bad_tree);
  put("TINY.PAK", Bytes(whole.begin(), whole.begin() + 20));
  // Cut before the first block of output was complete: veskador leaves
  // nothing, --salvage what was decoded.
  put("FIRST.PAK", Bytes(whole.begin(), whole.begin() + 1000));
  // Cut right after the trees: nothing decoded, nothing to keep.
  put("EARLY.PAK", test::single_leaf_trees("DATA.BIN", 100, LENGTH_CODE_RAW).finish());
  put("TEXT.PAK", bytes("Packed Fil? but not quite, long enough"));
  ASSERT_GT(whole.size(), 2 * 4096u);
  put("BLOCK.PAK", Bytes(whole.begin(), whole.begin() + 2 * 4096));  // its next read finds nothing
  put("NODES.PAK", test::BitWriter().header("N.BIN", 1).balanced_tree(MAX_TREE_NODES / 2 + 1).finish());
  const Bytes salvaged_by_veskador = [&] {
    TempDir other;
    write_file(other / "DATA.PAK", cut);
    EXPECT_NE(run_in(other, VESKADOR_PROGRAM, {"DATA.PAK"}).status, 0);
    return read_file(other / "DATA.BIN");
  }();
  ASSERT_FALSE(salvaged_by_veskador.empty());
  // Every byte decoded before the failure, as the plain decoder hands them over.
  const Bytes kept = fuzzing::salvaged(cut);
  const Bytes kept_first = fuzzing::salvaged(read_file(dir / "FIRST.PAK"));
  EXPECT_GT(kept.size(), salvaged_by_veskador.size());
  EXPECT_EQ(kept, test::prefix(data, static_cast<std::int64_t>(kept.size())));
  EXPECT_EQ(kept_first, test::prefix(data, static_cast<std::int64_t>(kept_first.size())));
  ASSERT_GT(kept_first.size(), 0u);

  struct Case {
    std::string file;
    std::string option;
    std::string err;
    std::vector<std::string> left;  // in out/
    Bytes partial{};                // what DATA.BIN.partial holds
  };
  const std::string ends =
      "vesk unpack: DISK3/DATA.PAK: the stream ends before the unpacked size was reached (Read Past end of Read "
      "Buffer)";
  const Case cases[] = {
      {"DISK3/DATA.PAK", "", ends + "\n", {}},
      {"DISK3/DATA.PAK",
       "--salvage",
       ends + "; kept " + std::to_string(kept.size()) + " bytes in " + native("out/DATA.BIN.partial") + "\n",
       {"DATA.BIN.partial"},
       kept},
      {"FIRST.PAK",
       "--salvage",
       "vesk unpack: FIRST.PAK: the stream ends before the unpacked size was reached (Read Past end of Read Buffer); "
       "kept " +
           std::to_string(kept_first.size()) + " bytes in " + native("out/DATA.BIN.partial") + "\n",
       {"DATA.BIN.partial"},
       kept_first},
      {"TREE.PAK",
       "--salvage",
       "vesk unpack: TREE.PAK: the packed file's code trees are invalid (Invalid Shannon - Fano Tree)\n",
       {}},
      {"TINY.PAK", "--salvage", "vesk unpack: TINY.PAK: too short to be a packed file\n", {}},
      {"EARLY.PAK",
       "--salvage",
       "vesk unpack: EARLY.PAK: the stream ends before the unpacked size was reached (Read Past end of Read Buffer); "
       "nothing restored, so "
       "nothing kept\n",
       {}},
      {"TEXT.PAK", "", "vesk unpack: TEXT.PAK: not a packed file\n", {}},
      {"BLOCK.PAK",
       "",
       "vesk unpack: BLOCK.PAK: the stream ends, or a read fails, before the unpacked size was reached (Error Reading "
       "Source File)\n",
       {}},
      {"NODES.PAK",
       "",
       "vesk unpack: NODES.PAK: the packed file's code trees are too large for memory (Unable to allocate memory for "
       "data trees)\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.option);
    fs::remove_all(dir / "out");
    std::vector<std::string> args = {"unpack", "-q", "-d", "out", c.file};
    if (!c.option.empty()) args.push_back(c.option);
    const Outcome r = vesk(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir / "out")) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, c.left);
    if (!c.left.empty()) {
      EXPECT_EQ(read_file(dir / "out/DATA.BIN.partial"), c.partial);
    }
  }
}

TEST_F(Unpack, StoredNames) {
  const Bytes data = bytes("contents\n");
  struct Case {
    std::string stored;
    std::vector<std::string> options;
    std::string written;  // empty: nothing may be written
    std::string err;
  };
  const std::string hint = "; nothing written (name the output with -o)\n";
  std::vector<Case> cases = {
      {"CAF\x90.TXT", {}, "CAF\xc3\x89.TXT", ""},
      {"CAF\x90.TXT", {"-L"}, "caf\xc3\x89.txt", ""},
      {"README.DOC", {"--lower"}, "readme.doc", ""},
      {"\x80\xe1\xfe", {}, "\xc3\x87\xc3\x9f\xe2\x96\xa0", ""},
      {"SAFE", {"-o", "mine.txt"}, "mine.txt", ""},
      {"A/B",
       {},
       "",
       "vesk unpack: IN.PAK: the stored name 'A/B' holds a separator, a drive mark or a control byte" + hint},
      {"..\\X",
       {},
       "",
       "vesk unpack: IN.PAK: the stored name '..\\\\X' holds a separator, a drive mark or a control byte" + hint},
      {"C:X",
       {},
       "",
       "vesk unpack: IN.PAK: the stored name 'C:X' holds a separator, a drive mark or a control byte" + hint},
      {"\x1b[2J",
       {},
       "",
       "vesk unpack: IN.PAK: the stored name '\\x1B[2J' holds a separator, a drive mark or a control byte" + hint},
      {"..", {}, "", "vesk unpack: IN.PAK: the stored name '..' names a folder" + hint},
      {".", {}, "", "vesk unpack: IN.PAK: the stored name '.' names a folder" + hint},
      {"", {}, "", "vesk unpack: IN.PAK: the stored name is empty" + hint},
      {"A/B", {"-o", "safe.txt"}, "safe.txt", ""},
      // Other code pages: a name from a Russian PC, read as it was written
      // there, and as 437 reads it without -O.
      {"\x8F\xE0\xA8\xA2\xA5\xE2.TXT", {"--codepage", "866"}, "\u041F\u0440\u0438\u0432\u0435\u0442.TXT", ""},
      {"\x8F\xE0\xA8\xA2\xA5\xE2.TXT", {"-O", "cp866", "-L"}, "\u041F\u0440\u0438\u0432\u0435\u0442.txt", ""},
      {"\x8F\xE0\xA8\xA2\xA5\xE2.TXT", {}, "\u00C5\u03B1\u00BF\u00F3\u00D1\u0393.TXT", ""},
      {"\x80\x97\x98\xE0.TXT", {"-OIBM737"}, "\u0391\u03A9\u03B1\u03C9.TXT", ""},
      // A byte 857 leaves undefined still makes a name of its own.
      {"A\xD5.TXT", {"-O", "857"}, "A\uF7D5.TXT", ""},
      {"\x8F\xE0\xA8\xA2\xA5\xE2/X",
       {"-O", "866"},
       "",
       "vesk unpack: IN.PAK: the stored name '\\x8F\\xE0\\xA8\\xA2\\xA5\\xE2/X' holds a separator, a drive mark or a "
       "control byte" +
           hint},
  };
#ifdef _WIN32
  // Names Windows reads as devices, or changes: refused there.
  const std::string device = "' names a device or is not a valid file name here" + hint;
  for (const char* name :
       {"NUL", "con.txt", "COM1", "LPT9.DAT", "AUX .X", "A.TXT.", "A ", "A?B", "A*B", "A<B", "A|B"}) {
    cases.push_back({name, {}, "", "vesk unpack: IN.PAK: the stored name '" + std::string(name) + device});
  }
  cases.push_back(
      {"COM\xFD", {}, "", "vesk unpack: IN.PAK: the stored name 'COM\\xFD" + device});  // COM2 in superscript
  cases.push_back({"NUL", {"-o", "safe.txt"}, "safe.txt", ""});
  // The name is checked as the chosen page reads it: 0xFD is a superscript
  // two in 850, a currency sign in 866.
  cases.push_back({"COM\xFD", {"-O", "850"}, "", "vesk unpack: IN.PAK: the stored name 'COM\\xFD" + device});
  cases.push_back({"COM\xFD", {"-O", "866"}, "COM\u00A4", ""});
  // Names there are UTF-16: the raw bytes are read in the machine's DOS code
  // page (0x90 is the same letter in 437 and 850).
  cases.push_back({"CAF\x90.TXT", {"--raw-names"}, "CAF\xc3\x89.TXT", ""});
  cases.push_back({"NUL", {"--raw-names"}, "", "vesk unpack: IN.PAK: the stored name 'NUL" + device});
  // -o's name is held to the same rule: through the long form the system
  // would make a file of a device's name, which no other program can open.
  for (const char* name : {"NUL", "COM1", "con.txt", "a.txt.", "a.txt "}) {
    cases.push_back({"SAFE",
                     {"-o", name},
                     "",
                     "vesk unpack: IN.PAK: the output name '" + std::string(name) +
                         "' names a device or is not a valid file name here; nothing written\n"});
  }
#else
  // Bytes that are not UTF-8 make no Windows name.
  cases.push_back({"CAF\x90.TXT", {"--raw-names"}, "CAF\x90.TXT", ""});
  // Names Windows reserves are plain names here.
  cases.push_back({"SAFE", {"-o", "NUL"}, "NUL", ""});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored + " " + testing::PrintToString(c.options));
    TempDir run;
    fs::create_directory(run / "out");
    write_file(run / "IN.PAK", packed(data, c.stored));
    std::vector<std::string> args = {"unpack", "-q", "IN.PAK", "-d", "out"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome r = run_vesk_in(run, args);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(entry_names(run.path() / "out"),
              c.written.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.written});
    if (!c.written.empty()) {
      EXPECT_EQ(read_file(run.path() / "out" / utf8_path(c.written)), data);
    }
    EXPECT_EQ(run.entries(), (std::vector<std::string>{"IN.PAK", "out"}));
  }
}

TEST_F(Unpack, RecursiveRestoresTheTreeWithBytesAndTimes) {
  // Originals packed with the built program, which gives each packed file
  // its original's time; the restored tree must match the originals.
  const std::map<std::string, std::size_t> originals = {{"README.TXT", 700},
                                                        {"DISK1/SETUP.EXE", 150000},
                                                        {"DISK1/DATA/A.DAT", 1},
                                                        {"DISK1/DATA/EMPTY.DAT", 0},
                                                        {"DISK2/B.DAT", 9000}};
  long nanoseconds = 123456789;
  for (const auto& [path, size] : originals) {
    put("orig/" + path, sample_data(size, static_cast<unsigned>(size)));
#ifndef _WIN32
    // Packed files keep these; restored files must not take them (no new
    // file gets execute bits, whatever the umask). Windows has no such bits.
    ASSERT_EQ(::chmod((dir / ("orig/" + path)).c_str(), 0700), 0);
#endif
    set_modification_time(dir / ("orig/" + path), 700000000 + static_cast<std::int64_t>(size), nanoseconds++);
    const std::string folder = fs::path(path).parent_path().string();
    fs::create_directories(dir / ("disks/" + folder));
    const std::string name = fs::path(path).filename().string();
    // Packed files named as DOS tools named them, not always .PAK.
    const std::string packed_name = name.substr(0, name.size() - 1) + "_";
    const Outcome r =
        vesk({"pack", "orig/" + path, "-o", "disks/" + (folder.empty() ? "" : folder + "/") + packed_name});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  put("disks/NOTES.TX_", bytes("not packed at all, whatever its name says"));
  put("disks/DISK1/SHORT.BIN", bytes("Pack"));
  fs::create_directories(dir / "disks/EMPTY");

#ifndef _WIN32
  const mode_t mask = ::umask(0);
  ::umask(mask);
#endif
  const Outcome r = vesk({"unpack", "-r", "disks", "-d", "restored", "-j", "3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "restored 5 files, 159.7 kB; 2 other files skipped\n");
  std::size_t seen = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "restored")) {
    if (entry.is_directory()) continue;
    const std::string relative = fs::relative(entry.path(), dir / "restored").generic_string();
    SCOPED_TRACE(relative);
    ASSERT_TRUE(originals.count(relative));
    ++seen;
    EXPECT_EQ(read_file(entry.path()), read_file(dir / ("orig/" + relative)));
    const struct timespec want = modification_time(dir / ("orig/" + relative));
    const struct timespec got = modification_time(entry.path().string());
    EXPECT_EQ(got.tv_sec, want.tv_sec);
    EXPECT_EQ(got.tv_nsec, want.tv_nsec);
#ifndef _WIN32
    EXPECT_EQ(fs::status(entry.path()).permissions(), fs::perms(0666 & ~mask));
#endif
  }
  EXPECT_EQ(seen, originals.size());

  // Again: each file exists now, and says so, in the walk's order.
  const Outcome again = vesk({"unpack", "-r", "disks", "-d", "restored", "-q"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, native("vesk unpack: disks/DISK1/DATA/A.DA_: restored/DISK1/DATA/A.DAT exists; use -f\n"
                              "vesk unpack: disks/DISK1/DATA/EMPTY.DA_: restored/DISK1/DATA/EMPTY.DAT exists; use -f\n"
                              "vesk unpack: disks/DISK1/SETUP.EX_: restored/DISK1/SETUP.EXE exists; use -f\n"
                              "vesk unpack: disks/DISK2/B.DA_: restored/DISK2/B.DAT exists; use -f\n"
                              "vesk unpack: disks/README.TX_: restored/README.TXT exists; use -f\n"));

#ifndef _WIN32
  // Wine makes no links.

  // A folder of the tree that is a link in the destination is not followed.
  fs::remove_all(dir / "restored");
  fs::create_directories(dir / "restored");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink("../elsewhere", dir / "restored/DISK2");
  const Outcome linked = vesk({"unpack", "-r", "disks", "-d", "restored", "-q"});
  EXPECT_EQ(linked.status, 1);
  EXPECT_EQ(linked.err, "vesk unpack: restored/DISK2: exists and is not a folder; nothing written in it\n");
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
#endif
}

// Several folders given to -r each restore under their own name, as cp -r
// copies them; one folder keeps its layout, whatever else is named.
TEST_F(Unpack, SeveralRootsEachUnderTheirOwnName) {
  put("DISK1/README.PAK", packed(bytes("one"), "README.TXT"));
  put("DISK1/SUB/X.PAK", packed(bytes("x"), "X.TXT"));
  put("DISK2/README.PAK", packed(bytes("two"), "README.TXT"));
  put("other/DISK1/README.PAK", packed(bytes("uno"), "README.TXT"));
  put("LONE.PAK", packed(bytes("lone"), "LONE.TXT"));
  const std::map<std::string, std::string> two_disks = {
      {"DISK1/README.TXT", "one"}, {"DISK1/SUB/X.TXT", "x"}, {"DISK2/README.TXT", "two"}};
  struct Case {
    std::string cwd;  // where it runs, under the test's folder
    std::vector<std::string> args;
    std::map<std::string, std::string> restored;  // under OUT: each file's bytes
    int status = 0;
    std::string err = {};  // its start
  };
  std::vector<Case> cases = {
      {"", {"DISK1", "DISK2", "-d", "OUT"}, two_disks},
      {"", {"DISK1/", "DISK2//", "-d", "OUT"}, two_disks},
      // "." and ".." stand for the folders they name, by those folders' names.
      {"DISK1", {".", "../DISK2", "-d", "../OUT"}, two_disks},
      {"DISK1/SUB", {"..", "../../DISK2", "-d", "../../OUT"}, two_disks},
      {"", {"DISK1", "-d", "OUT"}, {{"README.TXT", "one"}, {"SUB/X.TXT", "x"}}},
      {"", {"DISK1", "LONE.PAK", "-d", "OUT"}, {{"README.TXT", "one"}, {"SUB/X.TXT", "x"}, {"LONE.TXT", "lone"}}},
      // Two of the same name share their folder; the first keeps a name both restore.
      {"",
       {"-j", "1", "DISK1", native("other/DISK1"), "-d", "OUT"},
       {{"DISK1/README.TXT", "one"}, {"DISK1/SUB/X.TXT", "x"}},
       1,
       native("vesk unpack: other/DISK1/README.PAK: ")},
  };
#ifndef _WIN32
  cases.push_back({"",
                   {"/", "DISK2", "-d", "OUT"},
                   {{"DISK2/README.TXT", "two"}},
                   1,
                   "vesk unpack: /: has no name to restore its files under beside other folders; restore it alone\n"});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cwd + " " + testing::PrintToString(c.args));
    fs::remove_all(dir / "OUT");
    std::vector<std::string> args = {VESK_PROGRAM, "unpack", "-q", "-r"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = run_process(args, {.cwd = dir.path() / c.cwd});
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(c.err.empty() ? r.err.empty() : r.err.starts_with(c.err)) << r.err;
    std::map<std::string, std::string> restored;
    for (const auto& [path, what] : snapshot(dir / "OUT")) {
      if (what.starts_with("file ")) restored[fs::path(path).generic_string()] = what.substr(5);
    }
    EXPECT_EQ(restored, c.restored);
  }
}

// What -r skips is counted and, with -v, named; a file named .PAK that is
// not a packed file fails, named on standard error whatever the options.
TEST_F(Unpack, RecursiveSaysWhatItSkipped) {
  put("in/A.PAK", packed(bytes("a"), "A.TXT"));
  put("in/NOTES.TXT", bytes("plain text"));
  put("in/SUB/B.DA_", packed(bytes("bb"), "B.DAT"));
  put("in/SUB/README", bytes("read me"));
  put("in/SUB/EMPTY.PAK", {});
  put("in/damaged.Pak", bytes("plain text where a packed file was"));
  put("in/SUB/ZERO", {});
  const std::string failures = native(
      "vesk unpack: in/SUB/EMPTY.PAK: empty, not a packed file\n"
      "vesk unpack: in/damaged.Pak: not a packed file\n");
  const std::string named = native(
      "in/NOTES.TXT: skipped, not a packed file\n"
      "in/SUB/README: skipped, not a packed file\n"
      "in/SUB/ZERO: skipped, not a packed file\n");
  const std::string summary = "restored 2 files, 3 bytes; 2 failed; 3 other files skipped\n";
  struct Case {
    std::vector<std::string> options;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{}, summary, failures},
      {{"-v"}, named + native("in/A.PAK -> out/A.TXT\nin/SUB/B.DA_ -> out/SUB/B.DAT\n") + summary, failures},
      {{"-q"}, "", failures},
      {{"-c"}, "abb", failures + "vesk unpack: 3 other files skipped\n"},
      {{"-c", "-v"},
       "abb",
       named + native("in/A.PAK: 1 byte\nin/SUB/B.DA_: 2 bytes\n") + failures + "vesk unpack: 3 other files skipped\n"},
      {{"-c", "-q"}, "abb", failures},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    fs::remove_all(dir / "out");
    std::vector<std::string> args = {"unpack", "-r", "in"};
    if (c.options.empty() || c.options[0] != "-c") args.insert(args.end(), {"-d", "out"});
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome r = vesk(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(Unpack, JobsKeepTheOrderOfMessages) {
  std::vector<std::string> list;
  for (int i = 0; i < 40; ++i) {
    const std::string name = std::string("F").append(std::to_string(i));
    Bytes data =
        packed(sample_data(static_cast<std::size_t>(1000 + i * 3000), static_cast<unsigned>(i)), name + ".TXT");
    if (i % 7 == 3) data.resize(data.size() * 2 / 3);  // damaged
    if (i % 11 == 5) data = bytes("plain text, not packed, long enough to be looked at");
    put("in/" + name + ".PAK", data);
    list.push_back("in/" + name + ".PAK");
  }
  list.push_back("in/MISSING.PAK");
  std::optional<Outcome> first;
  for (const char* jobs : {"1", "8", "40"}) {
    SCOPED_TRACE(jobs);
    fs::remove_all(dir / "out");
    std::vector<std::string> args = {"unpack", "-v", "-j", jobs, "-d", "out"};
    args.insert(args.end(), list.begin(), list.end());
    const Outcome r = vesk(args);
    EXPECT_EQ(r.status, 1);
    if (!first) {
      first = r;
      EXPECT_NE(r.out.find("in/F0.PAK -> " + native("out/F0.TXT") + "\n"), std::string::npos);
      EXPECT_NE(r.err.find("vesk unpack: in/F3.PAK: the stream ends before the unpacked size was reached"),
                std::string::npos);
      EXPECT_NE(r.err.find("vesk unpack: in/F5.PAK: not a packed file\n"), std::string::npos);
      EXPECT_TRUE(r.err.ends_with("vesk unpack: in/MISSING.PAK: No such file or directory\n"));
      EXPECT_TRUE(r.out.ends_with("; 10 failed\n")) << r.out;
    } else {
      EXPECT_EQ(r.out, first->out);
      EXPECT_EQ(r.err, first->err);
    }
  }
}

// Streams, standard input, the names users of other unpackers type, and
// command lines that make no sense.
#ifndef _WIN32
// Streams among the FILEs are each taken whole while the targets are named,
// before any is restored: a writer that fills FIFOs one after the other,
// with more than a pipe holds, is never held up by one left half read.
TEST_F(Unpack, StreamsWrittenOneAfterTheOther) {
  put("A.BIN", random_bytes(300000, 4));
  put("B.BIN", random_bytes(300000, 5));
  ASSERT_EQ(vesk({"pack", "A.BIN", "B.BIN"}).status, 0);
  const Outcome r = shell(
      "mkfifo f1 f2 && { timeout 20 sh -c 'cat A.BIN.pak > f1; cat B.BIN.pak > f2' & } && "
      "timeout 20 \"$VESK\" unpack -q -d OUT f1 f2; status=$?; wait; exit $status");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "OUT/A.BIN"), random_bytes(300000, 4));
  EXPECT_EQ(read_file(dir / "OUT/B.BIN"), random_bytes(300000, 5));
}
#endif

TEST_F(Unpack, WaysToCallIt) {
  const Bytes data = sample_data(50000, 9);
  put("A.PAK", packed(data, "A.TXT"));
  put("B.PAK", packed(bytes("bee"), "B.TXT"));
  struct Case {
    std::vector<std::string> args;
    std::string input;  // the packed file on standard input, if any
    int status;
    std::string out;            // standard output, or its first lines when head is set
    std::string restored = {};  // a file that must now hold data
    bool head = false;
  };
  const Case cases[] = {
      {{"unpack", "-"}, "A.PAK", 0, "restored 1 file, 50.0 kB\n", "A.TXT"},
      {{"unpack", "-q", "-o", "piped.txt", "-"}, "A.PAK", 0, "", "piped.txt"},
      // No FILE: standard input, which is no terminal here, named by its stored name.
      {{"unpack"}, "A.PAK", 0, "restored 1 file, 50.0 kB\n", "A.TXT"},
      {{"-d", "-v"}, "A.PAK", 0, "- -> A.TXT\nrestored 1 file, 50.0 kB\n", "A.TXT"},
      {{"x", "-q", "A.PAK"}, "", 0, "", "A.TXT"},
      {{"-d", "A.PAK"}, "", 0, "restored 1 file, 50.0 kB\n", "A.TXT"},
      {{"unpack", "-c", "B.PAK", "B.PAK"}, "", 0, "beebee"},
      {{"unpack", "-o", "-", "B.PAK"}, "", 0, "bee"},
      {{"cat"}, "B.PAK", 0, "bee"},
      {{"test"}, "B.PAK", 0, "-: OK, 0 bytes after the last token\n"},
      {{"info"}, "B.PAK", 0, "file: -\nname: B.TXT\n", "", true},
      {{"unpack", "A.PAK", "B.PAK", "-o", "x"}, "", 2, ""},
      {{"unpack", "A.PAK", "-f", "-n"}, "", 2, ""},
      {{"unpack", "-", "-"}, "A.PAK", 2, ""},
      {{"unpack", "-j", "0", "A.PAK"}, "", 2, ""},
      {{"unpack", "-c", "-d", "out", "A.PAK"}, "", 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    fs::remove(dir / "A.TXT");
    const Outcome r = vesk(c.args, {.input = c.input.empty() ? "" : content(c.input)});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(c.head ? r.out.substr(0, c.out.size()) : r.out, c.out);
    if (!c.restored.empty()) {
      EXPECT_EQ(read_file(dir / c.restored), data);
    }
    if (c.status == 2) {
      EXPECT_NE(r.err.find("Try 'vesk unpack --help'."), std::string::npos) << r.err;
    }
  }
}

#ifndef _WIN32
// Other users and terminals: POSIX only.
TEST_F(Unpack, AsAnOrdinaryUser) {
  // Rights matter here: as root, run as uid 65534.
  if (::geteuid() != 0) GTEST_SKIP() << "runs as uid 65534, which needs root";
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  put("in/A.PAK", packed(bytes("a"), "A.TXT"));
  put("in/LOCKED/B.PAK", packed(bytes("b"), "B.TXT"));
  put("in/Z.PAK", packed(bytes("z"), "Z.TXT"));
  put("in/SECRET.PAK", packed(bytes("s"), "S.TXT"));
  fs::create_directories(dir / "closed");
  for (const char* path : {"in", "in/A.PAK", "in/Z.PAK", "in/LOCKED/B.PAK"}) ::chmod((dir / path).c_str(), 0755);
  ::chmod((dir / "in/A.PAK").c_str(), 0644);
  ::chmod((dir / "in/Z.PAK").c_str(), 0644);
  ASSERT_EQ(::chmod((dir / "in/LOCKED").c_str(), 0700), 0);
  ASSERT_EQ(::chmod((dir / "in/SECRET.PAK").c_str(), 0600), 0);
  ASSERT_EQ(::chmod((dir / "closed").c_str(), 0555), 0);

  Outcome r = run_shell(dir, "\"$VESK\" unpack -r in -d out", unprivileged());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vesk unpack: in/LOCKED: Permission denied\nvesk unpack: in/SECRET.PAK: Permission denied\n");
  EXPECT_EQ(r.out, "restored 2 files, 2 bytes; 2 failed\n");
  EXPECT_EQ(content("out/A.TXT"), "a");
  EXPECT_EQ(content("out/Z.TXT"), "z");
  // The other commands that walk say the same of what they could not read.
  for (const std::string command : {"test", "info", "list"}) {
    SCOPED_TRACE(command);
    const Outcome walked = run_shell(dir, "\"$VESK\" " + command + " -r in", unprivileged());
    EXPECT_EQ(walked.status, 1);
    EXPECT_EQ(walked.err, "vesk " + command + ": in/LOCKED: Permission denied\nvesk " + command +
                              ": in/SECRET.PAK: Permission denied\n");
  }

  r = run_shell(dir, "\"$VESK\" unpack -q in/A.PAK -d closed", unprivileged());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vesk unpack: closed/A.TXT: Permission denied\n");
  EXPECT_TRUE(fs::is_empty(dir / "closed"));
}

TEST_F(Unpack, ProgressOnlyOnATerminal) {
  for (int i = 0; i < 250; ++i) {
    const std::string name = std::string("F").append(std::to_string(i));
    put("in/" + name + ".PAK", packed(bytes("x"), name));
  }
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const std::string tty = ::ptsname(terminal);
  Outcome r = shell("\"$VESK\" unpack -r in -d out 2> '" + tty + "'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "restored 250 files, 250 bytes\n");
  std::string drawn;
  char buffer[4096];
  for (pollfd p{terminal, POLLIN, 0}; ::poll(&p, 1, 100) > 0;) {
    const ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;
    drawn.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(terminal);
  EXPECT_TRUE(drawn.starts_with("\r")) << drawn;
  EXPECT_NE(drawn.find(" of "), std::string::npos);
  EXPECT_TRUE(drawn.ends_with("\r\x1b[K")) << drawn;

  fs::remove_all(dir / "out");
  r = vesk({"unpack", "-r", "in", "-d", "out"});
  EXPECT_EQ(r.err, "");
}

// Files found by a walk that change before they are opened: whatever took
// the name (a FIFO, a link, another file, a folder) is reported and never
// read, under both commands that walk folders. Each run is held after its
// walk while the test changes in/B.PAK.

// vesk started in dir as setup says, its outputs kept in files there.
class Started {
 public:
  Started(const TempDir& dir, std::vector<std::string> args, ProcessSetup setup) : dir_(dir) {
    args.insert(args.begin(),
                {"/bin/sh", "-c", "exec \"$0\" \"$@\" >stdout 2>stderr", runnable_for(setup, VESK_PROGRAM)});
    setup.cwd = dir.path();
    pid_ = start_process(args, setup);
  }
  ~Started() {
    if (running()) (void)finish();
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  // Whether it still runs; once it ended, its status is kept.
  bool running() {
    if (!ended_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return !ended_;
  }
  // Stops it where it is; false when it ended first.
  bool stop() {
    if (!running() || ::kill(pid_, SIGSTOP) != 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status)) return true;
    ended_ = true;
    status_ = status;
    return false;
  }
  void resume() { ::kill(pid_, SIGCONT); }
  // The run once it ended, killed after 20 seconds: one that hangs fails
  // rather than stall the suite.
  Outcome finish() {
    for (int waited = 0; running(); ++waited) {
      if (waited == 20000) ::kill(pid_, SIGKILL);
      ::usleep(1000);
    }
    Outcome outcome;
    test::set_ending(outcome, status_);
    outcome.out = text(read_file(dir_ / "stdout"));
    outcome.err = text(read_file(dir_ / "stderr"));
    return outcome;
  }

 private:
  const TempDir& dir_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

// How in/B.PAK changes after the walk, and what the message then calls it.
struct Change {
  std::string what;
  std::string now;  // empty: the same file, read as it is
};

const std::vector<Change> CHANGES = {
    {"fifo", "a FIFO"},     {"link", "a link"},         {"another file", "another file"},
    {"folder", "a folder"}, {"rewritten in place", ""},
};

TEST(FoundFiles, ChangedAfterTheWalkAreNotRead) {
  // The first operand, a FIFO named on the command line, is read as a
  // stream: vesk opens it only after its walk, and waits there until fed.
  const std::vector<std::vector<std::string>> commands = {{"list", "-r"}, {"unpack", "-r", "-c"}};
  for (const auto& command : commands) {
    for (const auto& change : CHANGES) {
      SCOPED_TRACE(command[0] + ", " + change.what);
      TempDir dir;
      fs::create_directory(dir / "in");
      write_file(dir / "in/B.PAK", packed(bytes("b"), "B.TXT"));
      write_file(dir / "in/C.PAK", packed(bytes("c"), "C.TXT"));
      write_file(dir / "OTHER.PAK", packed(bytes("other"), "OTHER.TXT"));
      ASSERT_EQ(::mkfifo((dir / "gate").c_str(), 0600), 0);
      std::vector<std::string> args = command;
      args.insert(args.end(), {"gate", "in"});
      Started run(dir, args, {.environment = {"TZ=UTC"}});
      int gate = -1;
      // Opens for writing once vesk has it open for reading.
      for (int waited = 0; gate < 0 && waited < 20000 && run.running(); ++waited) {
        gate = ::open((dir / "gate").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (gate < 0) ::usleep(1000);
      }
      ASSERT_GE(gate, 0) << "vesk never opened the FIFO: " << run.finish().err;
      change_entry(dir / "in/B.PAK", change.what, packed(bytes("again"), "AGAIN.TXT"), dir / "OTHER.PAK");
      ASSERT_EQ(::fcntl(gate, F_SETFL, 0), 0);
      const Bytes first = packed(bytes("first"), "FIRST.TXT");
      EXPECT_EQ(::write(gate, first.data(), first.size()), static_cast<ssize_t>(first.size()));
      ::close(gate);
      const Outcome r = run.finish();

      EXPECT_EQ(r.signal, 0) << "killed: it hung";
      const std::string reported =
          "vesk " + command[0] + ": in/B.PAK: changed since the folder was read (now " + change.now + "); not opened\n";
      EXPECT_EQ(r.err, change.now.empty() ? "" : reported);
      EXPECT_EQ(r.status, change.now.empty() ? 0 : 1);
      EXPECT_EQ(r.out.find("other"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("OTHER.TXT"), std::string::npos) << r.out;
      if (command[0] == "unpack") {
        EXPECT_EQ(r.out, change.now.empty() ? "firstagainc" : "firstc");
      } else {
        // The files before and after it are listed all the same.
        EXPECT_NE(r.out.find(" FIRST.TXT  gate\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" C.TXT      in/C.PAK\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("AGAIN.TXT") != std::string::npos, change.now.empty()) << r.out;
      }
    }
  }
}

// unpack -r restores the largest file first; with one job, a run stopped
// while in/SUB1/A.PAK is restored has walked the folders (its folder exists
// under out) but opened nothing after it (A.BIN has no name yet). change
// runs then and the run goes on. Nothing when no attempt was stopped in
// that window, which lasts as long as A.PAK takes to restore.
std::optional<Outcome> unpack_changed_midway(const TempDir& dir, const ProcessSetup& setup,
                                             const std::function<void()>& change) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    fs::remove_all(dir / "out");
    Started run(dir, {"unpack", "-r", "-j", "1", "in", "-d", "out"}, setup);
    const std::string started = dir / "out/SUB1";
    for (long spins = 0; ::access(started.c_str(), F_OK) != 0; ++spins) {
      if (spins % 1024 == 0 && !run.running()) break;
    }
    if (!run.stop()) continue;
    const bool in_time = ::access((dir / "out/SUB1/A.BIN").c_str(), F_OK) != 0;
    if (in_time) change();
    run.resume();
    if (in_time) return run.finish();
  }
  return std::nullopt;
}

// Large enough to take some milliseconds to restore.
void put_tree(const TempDir& dir) {
  fs::create_directories(dir / "in/SUB1");
  fs::create_directories(dir / "in/SUB2");
  write_file(dir / "in/SUB1/A.PAK", packed(sample_data(24 << 20), "A.BIN"));
  write_file(dir / "in/SUB2/B.PAK", packed(bytes("b"), "B.TXT"));
}

TEST(FoundFiles, AFifoInTheWayOfUnpackDoesNotHoldIt) {
  TempDir dir;
  put_tree(dir);
  const auto r = unpack_changed_midway(dir, {}, [&] { change_entry(dir / "in/SUB2/B.PAK", "fifo", {}, ""); });
  ASSERT_TRUE(r) << "vesk was never stopped between its walk and its second file";
  EXPECT_EQ(r->signal, 0) << "killed: it hung";
  EXPECT_EQ(r->status, 1);
  EXPECT_EQ(r->err, "vesk unpack: in/SUB2/B.PAK: changed since the folder was read (now a FIFO); not opened\n");
  EXPECT_EQ(r->out, "restored 1 file, 25.2 MB; 1 failed\n");
  EXPECT_FALSE(fs::exists(dir / "out/SUB2/B.TXT"));
}

// A found file rewritten in place after the run named its target holds
// another stored name now, which has no claim in the run: not restored.
TEST(FoundFiles, ANameChangedAfterTheTargetsWereNamedIsNotRestored) {
  TempDir dir;
  put_tree(dir);
  const auto r = unpack_changed_midway(dir, {}, [&] {
    change_entry(dir / "in/SUB2/B.PAK", "rewritten in place", packed(bytes("again"), "AGAIN.TXT"), "");
  });
  ASSERT_TRUE(r) << "vesk was never stopped between its walk and its second file";
  EXPECT_EQ(r->status, 1);
  EXPECT_EQ(r->err,
            "vesk unpack: in/SUB2/B.PAK: changed after its stored name was read (it now holds 'AGAIN.TXT'); nothing "
            "written\n");
  EXPECT_EQ(r->out, "restored 1 file, 25.2 MB; 1 failed\n");
  EXPECT_FALSE(fs::exists(dir / "out/SUB2/AGAIN.TXT"));
  EXPECT_FALSE(fs::exists(dir / "out/SUB2/B.TXT"));
}

TEST(FoundFiles, ALinkToAnotherUsersSecretIsNotFollowed) {
  // Two users without rights: the one who runs vesk on a folder the other
  // one owns, and who alone can read a secret of its own, which that other
  // one links to in place of a found file.
  if (::geteuid() != 0) GTEST_SKIP() << "runs as uids 65534 and 65533, which needs root";
  constexpr uid_t OWNER = NOBODY;
  constexpr uid_t OTHER = NOBODY - 1;
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  put_tree(dir);
  fs::create_directory(dir / "secret");
  write_file(dir / "secret/S.PAK", packed(bytes("secret"), "S.TXT"));
  ASSERT_EQ(::chmod((dir / "secret/S.PAK").c_str(), 0600), 0);
  ASSERT_EQ(::chmod((dir / "secret").c_str(), 0700), 0);
  for (const char* path : {"secret", "secret/S.PAK"}) ASSERT_EQ(::chown((dir / path).c_str(), OWNER, OWNER), 0);
  for (const char* path : {"in", "in/SUB1", "in/SUB2", "in/SUB1/A.PAK", "in/SUB2/B.PAK"}) {
    ASSERT_EQ(::chown((dir / path).c_str(), OTHER, OTHER), 0);
  }
  const auto r = unpack_changed_midway(dir, {.user = OWNER}, [&] {
    const Outcome link = run_process({"/bin/sh", "-c", "rm in/SUB2/B.PAK && ln -s ../../secret/S.PAK in/SUB2/B.PAK"},
                                     {.cwd = dir.path(), .user = OTHER});
    EXPECT_EQ(link.status, 0) << link.err;
  });
  ASSERT_TRUE(r) << "vesk was never stopped between its walk and its second file";
  EXPECT_EQ(r->status, 1);
  EXPECT_EQ(r->err, "vesk unpack: in/SUB2/B.PAK: changed since the folder was read (now a link); not opened\n");
  EXPECT_EQ(r->out, "restored 1 file, 25.2 MB; 1 failed\n");
  EXPECT_FALSE(fs::exists(dir / "out/SUB2/S.TXT"));
  EXPECT_EQ(read_file(dir / "out/SUB1/A.BIN").size(), std::size_t{24} << 20);
}

// A byte through a FIFO of paused_vesk's pause; false when the other end
// did not come within half a minute, so that a run that never pauses fails
// the test instead of hanging it. A writer waits for the reader to open.
bool fifo_byte(const std::string& fifo, bool send) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::seconds(30);
  int fd = -1;
  while ((fd = ::open(fifo.c_str(), (send ? O_WRONLY : O_RDONLY) | O_NONBLOCK)) < 0 && errno == ENXIO &&
         Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (fd < 0) return false;
  pollfd p{fd, static_cast<short>(send ? POLLOUT : POLLIN), 0};
  char byte = 'x';
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  const bool done = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left, 0))) == 1 &&
                    (send ? ::write(fd, &byte, 1) : ::read(fd, &byte, 1)) == 1;
  ::close(fd);
  return done;
}

// Someone who owns the folder a victim restores into swaps a folder on the
// way for a link to the victim's home while a FILE is restored (the
// window is the whole decode; paused_vesk holds it open at the worst
// moment, right after the checks). What vesk checked is what it writes in:
// the file lands in the folder it opened, wherever that was moved, and
// nothing is written or replaced through the link.
TEST(UnpackRace, NothingIsWrittenThroughAFolderSwappedAfterItsCheck) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs as two users (65533 owns the drop folder, 65534 restores): needs root";
  constexpr uid_t ATTACKER = NOBODY - 1;
  const Bytes data = sample_data(20000, 4);
  struct Case {
    std::string what;
    std::vector<std::string> options;
    std::string swapped;  // under drop/: the folder the attacker moves away
  };
  const Case cases[] = {
      {"-d DIR itself", {"in/SUB/A.PAK"}, "out"},
      {"-d DIR itself, -f", {"in/SUB/A.PAK", "-f"}, "out"},
      {"a folder of -r", {"-r", "in"}, "out/SUB"},
      {"a folder of -r, -f", {"-r", "in", "-f"}, "out/SUB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir root;
    const auto at = [&](const std::string& path) { return root / path; };
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    fs::create_directories(at("in/SUB"));
    write_file(at("in/SUB/A.PAK"), packed(data, "A.TXT"));
    // The victim's home: a file of the restored name is there for -f to replace.
    const bool force = c.options.back() == "-f";
    fs::create_directory(at("home"));
    write_file(at("home/.bashrc"), bytes("the victim's"));
    if (force) write_file(at("home/A.TXT"), bytes("the victim's"));
    for (const char* path : {"home", "home/.bashrc", "home/A.TXT"}) {
      if (fs::exists(at(path))) {
        ASSERT_EQ(::chown(at(path).c_str(), NOBODY, NOBODY), 0);
      }
    }
    // The attacker's drop folder, sticky and open to all, and out in it.
    fs::create_directories(at("drop/out"));
    ASSERT_EQ(::chmod(at("drop").c_str(), 01777), 0);
    ASSERT_EQ(::chmod(at("drop/out").c_str(), 0777), 0);
    ASSERT_EQ(::chown(at("drop").c_str(), ATTACKER, ATTACKER), 0);
    ASSERT_EQ(::chown(at("drop/out").c_str(), ATTACKER, ATTACKER), 0);
    fs::create_directory(at("pause"));
    ASSERT_EQ(::mkfifo(at("pause/checked").c_str(), 0666), 0);
    ASSERT_EQ(::mkfifo(at("pause/go").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(at("pause/checked").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(at("pause/go").c_str(), 0666), 0);

    std::vector<std::string> args = {PAUSED_VESK_PROGRAM, "unpack", "-j", "1", "-d", "drop/out"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Outcome victim;
    std::thread run([&] {
      victim =
          run_process(args, {.cwd = root.path(), .user = NOBODY, .environment = {"VESK_PAUSE_DIR=" + at("pause")}});
    });
    const bool paused = fifo_byte(at("pause/checked"), false);
    Outcome swap;
    if (paused) {
      const std::string swapped = "drop/" + c.swapped;
      swap =
          run_process({"/bin/sh", "-c", "mv " + swapped + " " + swapped + ".moved && ln -s \"$PWD/home\" " + swapped},
                      {.cwd = root.path(), .user = ATTACKER});
    }
    const bool resumed = paused && fifo_byte(at("pause/go"), true);
    run.join();
    ASSERT_TRUE(paused && resumed) << victim.err;
    ASSERT_EQ(swap.status, 0) << swap.err;

    EXPECT_EQ(victim.status, 0) << victim.err;
    EXPECT_EQ(victim.err, "");
    // Nothing in the victim's home changed.
    EXPECT_EQ(entry_names(at("home")),
              force ? (std::vector<std::string>{".bashrc", "A.TXT"}) : (std::vector<std::string>{".bashrc"}));
    EXPECT_EQ(read_file(at("home/.bashrc")), bytes("the victim's"));
    if (force) {
      EXPECT_EQ(read_file(at("home/A.TXT")), bytes("the victim's"));
    }
    // The restored file is in the folder vesk opened, now moved.
    const std::string moved = at("drop/" + c.swapped + ".moved");
    EXPECT_EQ(entry_names(moved), std::vector<std::string>{"A.TXT"});
    if (fs::exists(moved + "/A.TXT")) {
      EXPECT_EQ(read_file(moved + "/A.TXT"), data);
    }
  }
}
#endif

}  // namespace
}  // namespace vesk::test

namespace vesk::test {
namespace {

// Where the system cannot make unnamed files, the hidden temporaries of
// several jobs would outnumber what the signal handler can remove: they
// take turns instead.
TEST(UnpackOutputs, NamedTemporariesTakeTurns) {
  TempDir dir;
  std::atomic<bool> first_committed{false};
  std::atomic<bool> second_made_early{false};
  const auto folder = cli::system_files().open_directory(dir.path().string());
  auto first = std::make_unique<cli::OutputFile>(*folder, "A", dir / "A", std::nullopt, cli::OutputFile::Naming::named);
  std::thread second([&] {
    cli::OutputFile out(*folder, "B", dir / "B", std::nullopt, cli::OutputFile::Naming::named);
    if (!first_committed) second_made_early = true;
    out.commit(std::nullopt, false);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  first_committed = true;
  first->commit(std::nullopt, false);
  second.join();
  EXPECT_FALSE(second_made_early);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"A", "B"}));
}

}  // namespace
}  // namespace vesk::test
