// vesk list, and the JSON of list, info and test, run as built on folders of
// packed files; the JSON is read back by Python's parser. The escaping of
// names and the JSON strings are checked on their own too.
#include <gtest/gtest.h>

#include <sstream>

#include "bit_writer.hpp"
#include "json.hpp"
#include "packed_streams.hpp"
#include "paths.hpp"
#include "shown.hpp"
#include "vesk_helpers.hpp"

namespace vesk::test {
namespace {

using cli::json_string;
using vesk::shown_text;

// A valid packed file of 7 bytes of 'A' under any stored name and version.
Bytes packed(std::string_view name, std::uint8_t minor = 10) { return seven_a_tokens(name, 7, minor).align().finish(); }

// Reads a JSON document from standard input as strictly as Python does
// (UTF-8, then JSON) and prints each object as key=value, values in ASCII JSON.
constexpr std::string_view CHECK_PY =
    "import json, sys\n"
    "raw = sys.stdin.buffer.read()\n"
    "doc = json.loads(raw.decode('utf-8'))\n"
    "assert isinstance(doc, list)\n"
    "for o in doc:\n"
    "    print(' '.join(k + '=' + json.dumps(v) for k, v in o.items()))\n"
    "    if o.get('name') is not None:\n"
    "        print('  name as stored:', o['name'].encode('cp437').hex())\n";

class VeskList : public testing::Test {
 protected:
  void SetUp() override {
    write_file(dir / "AB.PAK", example("AB.PAK"));
    write_file(dir / "R.PAK", example("R.PAK"));
    write_file(dir / "CAFE.PAK", packed("CAF\x90.TXT"));
    write_file(dir / "ESC.PAK", packed("\x1B[2J\\X"));
    write_file(dir / "V111.PAK", packed("NEW.DAT", 11));
    write_file(dir / "NOTPACK.PAK", bytes("Packed? No, plain text here."));
    Bytes cut = example("AB.PAK");
    cut.pop_back();
    write_file(dir / "CUT.PAK", cut);
    Bytes trailing = example("AB.PAK");
    trailing.push_back(0x1A);
    write_file(dir / "TRAIL.PAK", trailing);
    // A folder tree: packed files under any name, plain files under packed-looking ones.
    for (const char* folder : {"tree", "tree/A", "tree/B", "tree/B/C"}) std::filesystem::create_directory(dir / folder);
    write_file(dir / "tree/A/DATA.000", packed("DATA.TXT"));
    write_file(dir / "tree/A/notes.txt", bytes("not packed"));
    write_file(dir / "tree/B/C/X", example("R.PAK"));
    write_file(dir / "tree/FAKE.PAK", bytes("Packed Fil"));
    write_file(dir / "tree/Z.PAK", example("AB.PAK"));
    write_file(dir / "check.py", bytes(CHECK_PY));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      // 2001-09-09 01:46:40 UTC
      if (entry.is_regular_file()) set_modification_time(entry.path().string(), 1000000000, 5);
    }
  }
  // vesk list ARGS..., with input on its standard input.
  Outcome list(std::vector<std::string> args, const std::string& input = {}) {
    args.insert(args.begin(), "list");
    return run_vesk_in(dir, args, {.input = input, .environment = {"TZ=UTC"}});
  }
#ifndef _WIN32
  Outcome shell(const std::string& command) { return run_shell(dir, command, {.environment = {"TZ=UTC"}}); }
#endif
  TempDir dir;
};

TEST_F(VeskList, Table) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    bool input = false;  // AB.PAK on standard input
  };
  const Case cases[] = {
      {{"AB.PAK", "R.PAK"},
       0,
       "Unpacked  Packed  Ratio  Date        Time   Name     File\n"
       "--------  ------  -----  ----------  -----  -------  ------\n"
       "       8      37  4.625  2001-09-09  01:46  AB.TXT   AB.PAK\n"
       "     315      54  0.171  2001-09-09  01:46  R.BIN    R.PAK\n"
       "--------  ------  -----                     -------\n"
       "     323      91  0.282                     2 files\n",
       ""},
      // A version column when one file needs it; code-page names decoded,
      // control bytes escaped; bad files reported in order, the rest listed.
      {{"V111.PAK", "NOTPACK.PAK", "CAFE.PAK", "missing.pak", "ESC.PAK", "AB.PAK"},
       1,
       "Unpacked  Packed  Ratio  Date        Time   Version  Name        File\n"
       "--------  ------  -----  ----------  -----  -------  ----------  --------\n"
       "       7      36  5.143  2001-09-09  01:46  1.11     NEW.DAT     V111.PAK\n"
       "       7      36  5.143  2001-09-09  01:46           CAF\u00C9.TXT    CAFE.PAK\n"
       "       7      36  5.143  2001-09-09  01:46           \\x1B[2J\\\\X  ESC.PAK\n"
       "       8      37  4.625  2001-09-09  01:46           AB.TXT      AB.PAK\n"
       "--------  ------  -----                              ----------\n"
       "      29     145  5.000                              4 files\n",
       "vesk list: NOTPACK.PAK: not a packed file\nvesk list: missing.pak: No such file or directory\n"},
      // Folders by content: packed files under any name, depth first, in
      // byte order; plain files skipped and counted, but one named .PAK
      // reported; a named file listed as given.
      {{"-r", "tree", "R.PAK"},
       1,
       native("Unpacked  Packed  Ratio  Date        Time   Name      File\n"
              "--------  ------  -----  ----------  -----  --------  ---------------\n"
              "       7      36  5.143  2001-09-09  01:46  DATA.TXT  tree/A/DATA.000\n"
              "     315      54  0.171  2001-09-09  01:46  R.BIN     tree/B/C/X\n"
              "       8      37  4.625  2001-09-09  01:46  AB.TXT    tree/Z.PAK\n"
              "     315      54  0.171  2001-09-09  01:46  R.BIN     R.PAK\n"
              "--------  ------  -----                     --------\n"
              "     645     181  0.281                     4 files\n"),
       native("vesk list: tree/FAKE.PAK: not a packed file\nvesk list: 1 other file skipped\n")},
      {{"tree"},
       1,
       "Unpacked  Packed  Ratio  Date  Time  Name     File\n"
       "--------  ------  -----  ----  ----  -------  ----\n"
       "--------  ------  -----              -------\n"
       "       0       0      -              0 files\n",
       "vesk list: tree is a folder; use -r\n"},
      // A stream has no date; only the head is read, so a cut body lists.
      {{"-", "CUT.PAK"},
       0,
       "Unpacked  Packed  Ratio  Date        Time   Name     File\n"
       "--------  ------  -----  ----------  -----  -------  -------\n"
       "       8      37  4.625  -           -      AB.TXT   -\n"
       "       8      36  4.500  2001-09-09  01:46  AB.TXT   CUT.PAK\n"
       "--------  ------  -----                     -------\n"
       "      16      73  4.562                     2 files\n",
       "",
       true},
      {{}, 2, "", "vesk list: missing FILE\nTry 'vesk list --help'.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome r = list(c.args, c.input ? text(example("AB.PAK")) : "");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// Names from PCs of other code pages, read in the page -O gives, in the
// table and in every command's JSON; info's text keeps the stored bytes.
TEST_F(VeskList, NamesInTheGivenCodePage) {
  struct Case {
    std::vector<std::string> page;  // the option, if any
    std::string stored;
    std::string name;
  };
  const std::string russian = "\x8F\xE0\xA8\xA2\xA5\xE2.TXT";
  const Case cases[] = {
      {{"-O", "866"}, russian, "\u041F\u0440\u0438\u0432\u0435\u0442.TXT"},
      {{"--codepage=ibm866"}, russian, "\u041F\u0440\u0438\u0432\u0435\u0442.TXT"},
      {{}, russian, "\u00C5\u03B1\u00BF\u00F3\u00D1\u0393.TXT"},
      {{"-O", "437"}, russian, "\u00C5\u03B1\u00BF\u00F3\u00D1\u0393.TXT"},
      {{"-Ocp737"}, "\x80\x97\x98\xE0.TXT", "\u0391\u03A9\u03B1\u03C9.TXT"},
      {{"-O", "852"}, "\xA6\xA7.TXT", "\u017D\u017E.TXT"},
      {{"-O", "857"}, "A\xD5.TXT", "A\uF7D5.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.page) + " " + c.stored);
    write_file(dir / "N.PAK", packed(c.stored));
    const auto with_page = [&](std::vector<std::string> args) {
      args.insert(args.begin() + 1, c.page.begin(), c.page.end());
      return run_vesk_in(dir, args);
    };
    const std::string json_name = "\"name\": \"" + c.name + "\"";
    for (const char* command : {"list", "info", "test"}) {
      const Outcome r = with_page({command, "--json", "N.PAK"});
      EXPECT_EQ(r.status, 0) << command << r.err;
      EXPECT_NE(r.out.find(json_name), std::string::npos) << command << r.out;
    }
    const Outcome table = with_page({"list", "N.PAK"});
    EXPECT_NE(table.out.find("  " + c.name + "  N.PAK\n"), std::string::npos) << table.out;
    const Outcome info = with_page({"info", "N.PAK"});
    EXPECT_NE(info.out.find("\nname: " + shown_name(c.stored) + "\n"), std::string::npos) << info.out;
  }
}

// test, info and list take -r alike: the same files in the same order, the
// .PAK that is not a packed file named, the others counted, on standard
// error after what standard output holds.
TEST_F(VeskList, EveryCommandWalksFolders) {
  const std::string ok = ": OK, 0 bytes after the last token\n";
  const auto failed = [](const std::string& command) {
    return native("vesk " + command + ": tree/FAKE.PAK: not a packed file\n") + "vesk " + command +
           ": 1 other file skipped\n";
  };
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // for info, its file lines only
    std::string err;
  };
  const Case cases[] = {
      {{"test", "-r", "tree", "AB.PAK"},
       1,
       native("tree/A/DATA.000" + ok + "tree/B/C/X" + ok + "tree/Z.PAK" + ok) + "AB.PAK" + ok,
       failed("test")},
      {{"test", "--recursive", native("tree/B"), native("tree/A")},
       0,
       native("tree/B/C/X" + ok + "tree/A/DATA.000" + ok),
       "vesk test: 1 other file skipped\n"},
      {{"info", "-r", "tree"},
       1,
       native("file: tree/A/DATA.000\nfile: tree/B/C/X\nfile: tree/Z.PAK\n"),
       failed("info")},
      {{"info", "-r", native("tree/B"), native("tree/A")},
       0,
       native("file: tree/B/C/X\nfile: tree/A/DATA.000\n"),
       "vesk info: 1 other file skipped\n"},
      // A named file is read as without -r, whatever its name.
      {{"info", "-r", "NOTPACK.PAK"}, 1, "", "vesk info: NOTPACK.PAK: not a packed file\n"},
      {{"test", "-r"}, 0, "-" + ok, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome r = run_vesk_in(dir, c.args, {.input = c.args.size() == 2 ? text(example("AB.PAK")) : ""});
    EXPECT_EQ(r.status, c.status);
    std::string out = r.out;
    if (c.args[0] == "info") {
      std::istringstream lines(r.out);
      out.clear();
      for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("file: ")) out += line + "\n";
      }
    }
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// Names in UTF-8 (a folder, a restored name, a file not found, an option)
// read as themselves in tables, progress lines and errors; under wine too,
// where paths come from UTF-16. Bytes that are not UTF-8 stay escaped.
TEST_F(VeskList, Utf8NamesAreShownAsTheyAre) {
  const std::string folder = "tree/\u00C4rchiv";
  std::filesystem::create_directories(dir.path() / utf8_path(folder));
  write_file(dir.path() / utf8_path(folder + "/CAFE.PAK"), packed("CAF\x90.TXT"));
  write_file(dir.path() / utf8_path(folder + "/\u041F\u0440\u0438.PAK"), bytes("Packed? No, plain text here."));
  set_modification_time(utf8_text(dir.path() / utf8_path(folder + "/CAFE.PAK")), 1000000000, 5);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"list", "-r", native(folder), native("tree/A/DATA.000")},
       1,
       native("Unpacked  Packed  Ratio  Date        Time   Name      File\n"
              "--------  ------  -----  ----------  -----  --------  --------------------\n"
              "       7      36  5.143  2001-09-09  01:46  CAF\u00C9.TXT  tree/\u00C4rchiv/CAFE.PAK\n"
              "       7      36  5.143  2001-09-09  01:46  DATA.TXT  tree/A/DATA.000\n"
              "--------  ------  -----                     --------\n"
              "      14      72  5.143                     2 files\n"),
       // Named although the walk found it: a .PAK that is not a packed file.
       native("vesk list: " + folder + "/\u041F\u0440\u0438.PAK: not a packed file\n")},
      {{"unpack", "-v", "-d", "\u00C4us", folder + "/CAFE.PAK"},
       0,
       folder + "/CAFE.PAK -> " + native("\u00C4us/CAF\u00C9.TXT\n") + "restored 1 file, 7 bytes\n",
       ""},
      {{"test", folder + "/\u041F\u0440\u0438.PAK", folder + "/n\u00F6.PAK"},
       1,
       folder + "/\u041F\u0440\u0438.PAK: FAILED: not a packed file\n",
       "vesk test: " + folder + "/n\u00F6.PAK: No such file or directory\n"},
      {{"unpack", "--\u00C4"}, 2, "", "vesk unpack: unknown option '--\u00C4'\nTry 'vesk unpack --help'.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const Outcome r = run_vesk_in(dir, c.args, {.environment = {"TZ=UTC"}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(entry_names(dir.path() / utf8_path("\u00C4us")), std::vector<std::string>{"CAF\u00C9.TXT"});
#ifndef _WIN32
  // A name that is not UTF-8 (a byte of a DOS code page) keeps its escape.
  std::filesystem::create_directory(dir / "caf\x82");
  write_file(dir / "caf\x82/AB.PAK", example("AB.PAK"));
  const Outcome r = run_vesk_in(dir, {"test", "caf\x82/AB.PAK", "caf\x82/\u00C4.PAK"});
  EXPECT_TRUE(r.out.starts_with("caf\\x82/AB.PAK: OK")) << r.out;
  EXPECT_EQ(r.err, "vesk test: caf\\x82/\u00C4.PAK: No such file or directory\n");
#endif
}

#ifndef _WIN32
// The JSON is read back by Python, a program of the build machine, which a
// Windows program under wine cannot start; and no Windows name holds bytes
// that are not UTF-8.

// Every line of "key: value" text, its key.
std::vector<std::string> text_keys(const std::string& text) {
  std::vector<std::string> keys;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (const auto colon = line.find(": "); colon != std::string::npos) keys.push_back(line.substr(0, colon));
  }
  return keys;
}

TEST_F(VeskList, JsonParsesBackForEachCommand) {
  // AB.PAK's trees, which TRAIL.PAK and CUT.PAK keep.
  const std::string ab_trees =
      "literal-leaves=2 literal-longest-code=1 length-leaves=1 length-longest-code=0 distance-leaves=1 "
      "distance-longest-code=0";
  const std::string info_keys =
      "file=\"AB.PAK\" name=\"AB.TXT\" version=\"1.10\" unpacked-size=8 packed-size=37 ratio=4.625 " + ab_trees;
  const std::string no_info =
      "name=null version=null unpacked-size=null packed-size=null ratio=null literal-leaves=null "
      "literal-longest-code=null length-leaves=null length-longest-code=null distance-leaves=null "
      "distance-longest-code=null";
  const std::string ab_stored = "  name as stored: 41422e545854\n";
  // The digests of list and test, asked for with --hash only.
  const std::string no_hashes = " md5=null sha1=null sha256=null";
  struct Case {
    std::string command;
    int status;
    std::string objects;
  };
  const Case cases[] = {
      {"\"$VESK\" info --json AB.PAK missing.pak", 1,
       info_keys + " error=null\n" + ab_stored + "file=\"missing.pak\" " + no_info +
           " error=\"No such file or directory\"\n"},
      {"\"$VESK\" list --json AB.PAK CAFE.PAK V111.PAK NOTPACK.PAK", 1,
       info_keys + " date=\"2001-09-09T01:46:40Z\" warning=null" + no_hashes + " error=null\n" + ab_stored +
           "file=\"CAFE.PAK\" name=\"CAF\\u00c9.TXT\" version=\"1.10\" unpacked-size=7 packed-size=36 ratio=5.143 "
           "literal-leaves=1 literal-longest-code=0 length-leaves=1 length-longest-code=0 distance-leaves=1 "
           "distance-longest-code=0 date=\"2001-09-09T01:46:40Z\" warning=null" +
           no_hashes +
           " error=null\n"
           "  name as stored: 434146902e545854\n"
           "file=\"V111.PAK\" name=\"NEW.DAT\" version=\"1.11\" unpacked-size=7 packed-size=36 ratio=5.143 "
           "literal-leaves=1 literal-longest-code=0 length-leaves=1 length-longest-code=0 distance-leaves=1 "
           "distance-longest-code=0 date=\"2001-09-09T01:46:40Z\" warning=null" +
           no_hashes +
           " error=null\n"
           "  name as stored: 4e45572e444154\n"
           "file=\"NOTPACK.PAK\" " +
           no_info + " date=null warning=null" + no_hashes + " error=\"not a packed file\"\n"},
      // list decodes each file for its warning; one whose body fails is still
      // listed from its head, with its size.
      {"\"$VESK\" list --json TRAIL.PAK CUT.PAK", 0,
       "file=\"TRAIL.PAK\" name=\"AB.TXT\" version=\"1.10\" unpacked-size=8 packed-size=38 ratio=4.75 " + ab_trees +
           " date=\"2001-09-09T01:46:40Z\" warning=\"decoded, but may be damaged: 1 byte after "
           "the last token\"" +
           no_hashes + " error=null\n" + ab_stored +
           "file=\"CUT.PAK\" name=\"AB.TXT\" version=\"1.10\" unpacked-size=8 packed-size=36 ratio=4.5 " + ab_trees +
           " date=\"2001-09-09T01:46:40Z\" warning=\"does not decode: the stream ends before "
           "the unpacked size was reached (Read Past end of Read Buffer)\"" +
           no_hashes + " error=null\n" + ab_stored},
      {"\"$VESK\" list -r --json tree/B - < ESC.PAK", 0,
       "file=\"tree/B/C/X\" name=\"R.BIN\" version=\"1.10\" unpacked-size=315 packed-size=54 ratio=0.171 "
       "literal-leaves=1 literal-longest-code=0 length-leaves=2 length-longest-code=1 distance-leaves=1 "
       "distance-longest-code=0 date=\"2001-09-09T01:46:40Z\" warning=null" +
           no_hashes +
           " error=null\n"
           "  name as stored: 522e42494e\n"
           "file=\"-\" name=\"\\u001b[2J\\\\X\" version=\"1.10\" unpacked-size=7 packed-size=36 ratio=5.143 "
           "literal-leaves=1 literal-longest-code=0 length-leaves=1 length-longest-code=0 distance-leaves=1 "
           "distance-longest-code=0 date=null warning=null" +
           no_hashes +
           " error=null\n"
           "  name as stored: 1b5b324a5c58\n"},
      {"\"$VESK\" test --json AB.PAK CUT.PAK NOTPACK.PAK TRAIL.PAK", 1,
       info_keys + " ok=true trailing-bytes=0 overshoot=0 warning=null" + no_hashes + " error=null\n" + ab_stored +
           // The head of a damaged file is known, its size only once decoded.
           "file=\"CUT.PAK\" name=\"AB.TXT\" version=\"1.10\" unpacked-size=8 packed-size=null ratio=null " + ab_trees +
           " ok=false trailing-bytes=null overshoot=null warning=null" + no_hashes +
           " error=\"Read Past end "
           "of Read Buffer\"\n" +
           ab_stored + "file=\"NOTPACK.PAK\" " + no_info + " ok=false trailing-bytes=null overshoot=null warning=null" +
           no_hashes +
           " error=\"not a packed file\"\n"
           "file=\"TRAIL.PAK\" name=\"AB.TXT\" version=\"1.10\" unpacked-size=8 packed-size=38 ratio=4.75 " +
           ab_trees +
           " ok=true trailing-bytes=1 overshoot=0 warning=\"decoded, but may be damaged: 1 "
           "byte after the last token\"" +
           no_hashes + " error=null\n" + ab_stored},
      // A .PAK the walk found that is not a packed file has its object, with why.
      {"mkdir w; cp tree/FAKE.PAK w; \"$VESK\" test -r --json tree/B/C w", 1,
       "file=\"tree/B/C/X\" name=\"R.BIN\" version=\"1.10\" unpacked-size=315 packed-size=54 ratio=0.171 "
       "literal-leaves=1 literal-longest-code=0 length-leaves=2 length-longest-code=1 distance-leaves=1 "
       "distance-longest-code=0 ok=true trailing-bytes=0 overshoot=0 warning=null" +
           no_hashes +
           " error=null\n"
           "  name as stored: 522e42494e\n"
           "file=\"w/FAKE.PAK\" " +
           no_info + " ok=false trailing-bytes=null overshoot=null warning=null" + no_hashes +
           " error=\"not a packed file\"\n"},
      // Nothing read at all is still one document.
      {"mkdir empty; \"$VESK\" list -r --json empty", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const Outcome r = shell(c.command + " > doc.json; s=$?; python3 check.py < doc.json || exit 9; exit $s");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.objects);
  }
  // The same keys as the text of info, in the same order.
  std::string text_order;
  for (const auto& key : text_keys(shell("\"$VESK\" info AB.PAK").out)) text_order += key + " ";
  std::string json_order;
  std::istringstream words(info_keys);
  for (std::string word; words >> word;) json_order += word.substr(0, word.find('=')) + " ";
  EXPECT_EQ(json_order, text_order);
}

// A path that is not UTF-8 still gives a document that is: its stray byte
// becomes U+FFFD. Messages with control bytes stay on their line.
TEST_F(VeskList, JsonOfAnyBytesIsValidUtf8) {
  write_file(dir / "caf\xE9.pak", example("AB.PAK"));
  const Outcome r = shell("\"$VESK\" list --json caf*.pak > doc.json && python3 check.py < doc.json | head -c 25");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "file=\"caf\\ufffd.pak\" name");
}

// A path that would turn the rest of its line around or start a control
// sequence on a terminal is escaped in the document too.
TEST_F(VeskList, JsonEscapesWhatATerminalWouldActOn) {
  write_file(dir / "x\u202Ey\u009B.pak", example("AB.PAK"));
  const Outcome r = list({"--json", "x\u202Ey\u009B.pak"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("[\n  {\"file\": \"x\\u202ey\\u009b.pak\", ")) << r.out;
}

#endif

TEST(VeskJson, Strings) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\r\n\t\x01\x1F\x7F", "\"\\r\\n\\t\\u0001\\u001f\\u007f\""},
      {"CAF\u00C9 \u2554 \U0001F600", "\"CAF\u00C9 \u2554 \U0001F600\""},  // kept as they are
      {"caf\xE9.pak", "\"caf\\ufffd.pak\""},                               // Latin-1, not UTF-8
      {"\xC0\x80", "\"\\ufffd\\ufffd\""},                                  // overlong NUL
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},                       // a surrogate
      {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},            // past U+10FFFF
      {"\xE2\x82", "\"\\ufffd\\ufffd\""},                                  // cut short at the end
      {"\xE2\x82"
       "A",
       "\"\\ufffd\\ufffdA\""},  // cut short before ASCII
      {std::string("a\0b", 3), "\"a\\u0000b\""},
      // Valid JSON, yet a terminal that shows the document would act on them,
      // as text output never lets it: C1 controls (U+009B starts a control
      // sequence), direction marks, embeddings, overrides and isolates,
      // zero-width characters, line separators, the byte order mark.
      {"\u0080|\u009B|\u009F", "\"\\u0080|\\u009b|\\u009f\""},
      {"\u200E\u200F", "\"\\u200e\\u200f\""},
      {"\u202A\u202B\u202C\u202D\u202E", "\"\\u202a\\u202b\\u202c\\u202d\\u202e\""},
      {"\u2066\u2067\u2068\u2069", "\"\\u2066\\u2067\\u2068\\u2069\""},
      {"\u200B\u2028\u2029\uFEFF", "\"\\u200b\\u2028\\u2029\\ufeff\""},
      // Their neighbours draw something: kept.
      {"\u00A0\u2010\u202F\u2070", "\"\u00A0\u2010\u202F\u2070\""},
  };
  for (const auto& [bytes_in, json] : cases) EXPECT_EQ(json_string(bytes_in), json) << bytes_in;
}

TEST(VeskJson, ArrayAndObject) {
  std::ostringstream empty;
  cli::JsonArray none(empty);
  none.finish();
  EXPECT_EQ(empty.str(), "[]\n");
  std::ostringstream out;
  cli::JsonArray array(out);
  cli::JsonObject first;
  first.text("a", "x").number("n", -5).number("none", std::nullopt).boolean("ok", false).raw_or_null("r", "1.500");
  array.add(first);
  array.add(cli::JsonObject{});
  array.finish();
  EXPECT_EQ(out.str(), "[\n  {\"a\": \"x\", \"n\": -5, \"none\": null, \"ok\": false, \"r\": 1.500},\n  {}\n]\n");
}

// Decoded names keep what a terminal draws, and nothing that moves the
// cursor, hides text or turns it around.
TEST(VeskShownText, KeepsPrintableUtf8Only) {
  const std::pair<std::string, std::string> cases[] = {
      {"CAF\u00C9.TXT", "CAF\u00C9.TXT"},
      {"\u2554\u2550\u2557\u00A0", "\u2554\u2550\u2557\u00A0"},
      {"\x1B[2J", "\\x1B[2J"},
      {"a\\b", "a\\\\b"},
      {"\u0085", "\\xC2\\x85"},           // C1 next line
      {"x\u202Ey", "x\\xE2\\x80\\xAEy"},  // right-to-left override
      {"\u200B\uFEFF", "\\xE2\\x80\\x8B\\xEF\\xBB\\xBF"},
      {"caf\xE9", "caf\\xE9"},
      {"\xC3", "\\xC3"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(shown_text(in), out) << in;
}

// Paths and arguments read as their names on a UTF-8 terminal: only what is
// not well-formed UTF-8, or would act on the terminal, is escaped, and a
// name from a packed file differs only in its backslash.
TEST(VeskShown, KeepsWellFormedUtf8EscapesTheRest) {
  const std::string path_backslash = host::is_separator('\\') ? "tree\\x" : "tree\\\\x";
  struct Case {
    std::string text;
    std::string path;  // shown()
    std::string name;  // shown_text()
  };
  const Case cases[] = {
      {"tree/\u00C4rchiv/PDBCONT\u00E4.H", "tree/\u00C4rchiv/PDBCONT\u00E4.H", "tree/\u00C4rchiv/PDBCONT\u00E4.H"},
      {"\u041F\u0440\u0438\u0432\u0435\u0442.TXT", "\u041F\u0440\u0438\u0432\u0435\u0442.TXT",
       "\u041F\u0440\u0438\u0432\u0435\u0442.TXT"},
      {"\u6587\u4EF6/\U0001F600", "\u6587\u4EF6/\U0001F600", "\u6587\u4EF6/\U0001F600"},
      {"tree\\x", path_backslash, "tree\\\\x"},
      // Not well-formed: stray and cut-short bytes, overlongs, surrogates,
      // beyond U+10FFFF; each byte escaped, the good ones around kept.
      {"caf\xE9/\u00C4", "caf\\xE9/\u00C4", "caf\\xE9/\u00C4"},
      {"\x84\xC3", "\\x84\\xC3", "\\x84\\xC3"},
      {"\xC3"
       "A",
       "\\xC3A", "\\xC3A"},
      {"\xC0\xAF", "\\xC0\\xAF", "\\xC0\\xAF"},                // '/' in two bytes
      {"\xE0\x80\xAF", "\\xE0\\x80\\xAF", "\\xE0\\x80\\xAF"},  // '/' in three
      {"\xED\xA0\x80", "\\xED\\xA0\\x80", "\\xED\\xA0\\x80"},  // a surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80", "\\xF4\\x90\\x80\\x80"},
      // Well-formed, but acting on a terminal: controls, C1, DEL, direction
      // marks and isolates, the byte order mark.
      {std::string("a\0b\n\x1B[2J\x7F", 9), "a\\x00b\\x0A\\x1B[2J\\x7F", "a\\x00b\\x0A\\x1B[2J\\x7F"},
      {"\u00C4\u009B", "\u00C4\\xC2\\x9B", "\u00C4\\xC2\\x9B"},
      {"x\u202Ey\u200F\u2066z\uFEFF", "x\\xE2\\x80\\xAEy\\xE2\\x80\\x8F\\xE2\\x81\\xA6z\\xEF\\xBB\\xBF",
       "x\\xE2\\x80\\xAEy\\xE2\\x80\\x8F\\xE2\\x81\\xA6z\\xEF\\xBB\\xBF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(c.text), c.path) << c.text;
    EXPECT_EQ(shown_text(c.text), c.name) << c.text;
  }
}

}  // namespace
}  // namespace vesk::test
