// The man pages as the man command shows them, and the completion as bash,
// zsh and fish run it, held against what the built programs actually say: a
// message, a command or an option the programs have and the pages or the
// completion lack fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "packed_format.hpp"
#include "packed_streams.hpp"
#include "vesk_helpers.hpp"

namespace vesk::test {
namespace {

const std::string VESKADOR_PAGE = MAN_DIR "/veskador.1";
const std::string VESK_PAGE = MAN_DIR "/vesk.1";
const char* const COMMANDS[] = {"pack", "info", "test", "list", "cat", "unpack", "scan"};

std::string collapse_spaces(const std::string& text) { return std::regex_replace(text, std::regex("\\s+"), " "); }

// The page as plain text on one very long line per paragraph, its runs of
// blanks made one, so that a quoted text is found wherever the page breaks.
std::string rendered(const std::string& page) {
  const Outcome man = run_process({"/usr/bin/man", "-l", page}, {.environment = {"LC_ALL=C", "MANWIDTH=10000"}});
  EXPECT_EQ(man.status, 0) << man.err;
  return collapse_spaces(man.out);
}

// A message as the page quotes it: C escapes, every path shown as "path".
std::string page_form(const std::string& message) {
  std::string text = "\"";
  for (char c : message) {
    if (c == '\n') text += "\\n";
    else if (c == '\r') text += "\\r";
    else if (c == '\t') text += "\\t";
    else text += c;
  }
  text += '"';
  return std::regex_replace(text, std::regex("/[^ )\\\\]+"), "path");
}

// The options a help text lists: the words starting with '-' at the start of
// its option lines ("  -o, --output=OUT  ..."), without their values.
std::set<std::string> help_options(const std::string& help) {
  std::set<std::string> options;
  const std::regex line("^ +(-[^ ].*?)(  |$)", std::regex::ECMAScript | std::regex::multiline);
  const std::regex word("--?[A-Za-z0-9][-A-Za-z0-9]*");
  for (std::sregex_iterator l(help.begin(), help.end(), line), end; l != end; ++l) {
    const std::string head = (*l)[1];
    for (std::sregex_iterator w(head.begin(), head.end(), word); w != end; ++w) options.insert(w->str());
  }
  return options;
}

std::set<std::string> command_options(const std::string& command) {
  const Outcome help = vesk_run({command, "--help"});
  EXPECT_EQ(help.status, 0);
  // Each line fits a terminal of 80 columns, as the page's do.
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << command << ": " << line;
  std::set<std::string> options = help_options(help.out);
  if (options.contains("-1")) {  // "-1 ... -9"
    for (char level = '2'; level <= '8'; ++level) options.insert(std::string("-") + level);
  }
  return options;
}

const std::string LIBRARY_PAGE = MAN_DIR "/libvesk.3";

TEST(ManPages, RenderWithoutAWarning) {
  for (const std::string& page : {VESKADOR_PAGE, VESK_PAGE, LIBRARY_PAGE}) {
    SCOPED_TRACE(page);
    const Outcome lint = run_process({"/usr/bin/mandoc", "-T", "lint", "-W", "warning", page});
    EXPECT_EQ(lint.status, 0) << lint.err;
    EXPECT_EQ(lint.out + lint.err, "");
    const Outcome man =
        run_process({"/usr/bin/man", "--warnings", "-l", page}, {.environment = {"LC_ALL=C.UTF-8", "MANWIDTH=80"}});
    EXPECT_EQ(man.status, 0);
    EXPECT_EQ(man.err, "");
    // A program's page says how it ends; a library's what its calls return.
    EXPECT_NE(man.out.find(page == LIBRARY_PAGE ? "RETURN VALUE" : "EXIT STATUS"), std::string::npos);
  }
}

// The library's page names every function, record and result code the
// header declares, so that what the header gains the page says too.
TEST(ManPages, LibraryPageNamesEveryFunctionRecordAndCode) {
  const Bytes header_bytes = read_file(VESK_HEADER);
  const std::string header(header_bytes.begin(), header_bytes.end());
  const std::string page = rendered(LIBRARY_PAGE);
  struct Kind {
    const char* what;
    std::regex declared;  // its first group: the name
  };
  const Kind kinds[] = {
      {"function", std::regex(R"(VESK_API [^;(]*\b(vesk_[a-z0-9_]+)\()")},
      {"record or type", std::regex(R"(typedef [a-z]+ (vesk_[a-z0-9_]+))")},
      {"callback type", std::regex(R"(typedef [^(;]*\(\*(vesk_[a-z0-9_]+)\))")},
      {"result code", std::regex(R"(\b(VESK_[A-Z0-9_]+) = [0-9]+)")},
      {"constant", std::regex(R"(#define (VESK_[A-Z0-9_]+SIZE) )")},
  };
  for (const Kind& kind : kinds) {
    std::size_t found = 0;
    for (std::sregex_iterator d(header.begin(), header.end(), kind.declared), end; d != end; ++d, ++found) {
      const std::regex named("(^|[^A-Za-z0-9_])" + (*d)[1].str() + "([^A-Za-z0-9_]|$)");
      EXPECT_TRUE(std::regex_search(page, named)) << "libvesk.3 does not name the " << kind.what << " " << (*d)[1];
    }
    EXPECT_GT(found, 0u) << "no " << kind.what << " found in the header: the pattern is stale";
  }
}

// Every message veskador prints, drawn from runs of the program on small
// files, and every message of the decoder.
TEST(ManPages, VeskadorPageQuotesEveryMessage) {
  TempDir dir{"vesk-man"};
  write_file(dir / "SHORT.PAK", bytes("Packed File 123"));
  write_file(dir / "PLAIN.TXT", bytes("not a packed file, but long enough"));
  write_file(dir / "UNSAFE.PAK", TokenStream("A/B").literal('x').finish());
  write_file(dir / "V111.PAK", TokenStream("V.TXT", 1, 11).literal('x').finish());
  write_file(dir / "FILE", {});
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> messages;  // those of the run after the banner, in order
  };
  const std::string banner = "\nQuorvex File Unpacker, Version 1.2\n";
  const Case cases[] = {
      {{}, {"\nUsage:\n\tVESKADOR <File Name> [Destination Directory]\n"}},
      {{"V111.PAK", "missing"}, {"Target directory (/missing) does not exist\n"}},
      {{"missing.pak"}, {"Error opening /MISSING.PAK\r\n"}},
      {{"--help"}, {"Error opening /--HELP\r\n"}},  // no options: a file name, as the page says
      {{"V111.PAK", "FILE"}, {"Error opening /FILE/V.TXT\r\n"}},
      {{"SHORT.PAK"}, {"Error reading /SHORT.PAK\r\n"}},
      {{"PLAIN.TXT"}, {"/PLAIN.TXT is not a packed file\n"}},
      {{"UNSAFE.PAK"}, {"Unsafe stored name in /UNSAFE.PAK\r\n"}},
      {{"V111.PAK"}, {"Wrong Version\n", "\nUnpacking /V111.PAK -> /V.TXT", "\n"}},
  };
  const std::string page = rendered(VESKADOR_PAGE);
  std::vector<std::string> messages = {banner};
  for (const Case& c : cases) {
    std::vector<std::string> argv = {VESKADOR_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Outcome run = run_process(argv, {.cwd = dir.path()});
    std::string expected = banner;
    for (const std::string& m : c.messages) expected += m;
    // The program's own output, paths aside, is what the case lists.
    EXPECT_EQ(page_form(run.out), page_form(expected)) << c.args.size();
    messages.insert(messages.end(), c.messages.begin(), c.messages.end());
  }
  for (std::string_view m : {MSG_READ_PAST_END, MSG_READ_ERROR, MSG_BAD_TREE, MSG_TREE_MEMORY, MSG_WRITE_ERROR}) {
    messages.emplace_back(m);
  }
  for (const std::string& m : messages) {
    EXPECT_NE(page.find(collapse_spaces(page_form(m))), std::string::npos) << "not in veskador.1: " << page_form(m);
  }
  for (const char* section : {"SYNOPSIS", "EXIT STATUS", "DIAGNOSTICS", "EXAMPLES", "DIFFERENCES FROM THE ORIGINAL"}) {
    EXPECT_NE(page.find(section), std::string::npos) << section;
  }
}

TEST(ManPages, VeskPageNamesEveryCommandAndOption) {
  const std::string page = rendered(VESK_PAGE);
  for (const char* command : COMMANDS) {
    const std::string heading = std::string(" ") + command + " ";
    const auto section = page.find(heading, page.find("COMMANDS"));
    ASSERT_NE(section, std::string::npos) << "no section for " << command;
    const auto next = page.find(" OPTIONS ", section);
    for (const std::string& option : command_options(command)) {
      if (option.size() == 2 && option[1] >= '2' && option[1] <= '8') continue;  // written "-1 ... -9"
      if (option == "-h" || option == "--help") continue;  // the page says once that every command takes them
      const std::regex named("[ ,(]" + option + "[ ,=.;)]");
      EXPECT_TRUE(std::regex_search(page.substr(section, next - section), named)) << command << " " << option;
    }
  }
  for (const std::string& option : help_options(vesk_run({"--help"}).out)) {
    EXPECT_NE(page.find(" " + option), std::string::npos) << option;
  }
}

// The messages vesk unpack gives for names, existing files and folders in
// the way, drawn from runs of the program, are those the page quotes: each
// line of the run, without the "vesk unpack: " in front and with its names
// written as the page's placeholders.
TEST(ManPages, VeskPageQuotesUnpackMessages) {
  TempDir dir{"vesk-man"};
  write_file(dir / "AB.PAK", example("AB.PAK"));
  write_file(dir / "IN.PAK", TokenStream("A/B").literal('x').finish());
  std::filesystem::create_directories(dir / "in/sub");
  write_file(dir / "in/sub/R.PAK", example("R.PAK"));
  write_file(dir / "R.PAK", example("R.PAK"));
  write_file(dir / "AB.TXT", bytes("old"));
  std::filesystem::create_directory(dir / "R.BIN");
  std::filesystem::create_directory(dir / "out");
  write_file(dir / "out/sub", bytes("a file in the way"));
  std::filesystem::create_directories(dir / "DISK1");
  std::filesystem::create_directories(dir / "DISK2");
  write_file(dir / "DISK1/README.PAK", TokenStream("README.TXT").literal('1').finish());
  write_file(dir / "DISK2/README.PAK", TokenStream("README.TXT").literal('2').finish());
  const std::vector<std::string> disks = {"DISK1/README.PAK", "DISK2/README.PAK"};
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> placeholders;  // the run's names, the page's words
  };
  const Case cases[] = {
      {{"unpack", "AB.PAK"}, {{"AB.PAK", "file"}, {"AB.TXT", "target"}}},
      {{"unpack", "-n", "-v", "AB.PAK"}, {{"AB.PAK", "file"}, {"AB.TXT", "target"}}},
      {{"unpack", "-v", "-o", "NEW.TXT", "AB.PAK"}, {{"AB.PAK", "file"}, {"NEW.TXT", "target"}}},
      {{"unpack", "-f", "R.PAK"}, {{"R.BIN", "target"}}},
      {{"unpack", "IN.PAK"}, {}},
      {{"unpack", "-r", "in", "-d", "out"}, {{"out/sub", "path"}}},
      {{"unpack", "--rename", "-d", "O1", disks[0], disks[1]},
       {{native("O1/README~2.TXT"), "OUT/README~2.TXT"}, {native("O1/README.TXT"), "OUT/README.TXT"}}},
      {{"unpack", "-d", "NEW", disks[0], disks[1]}, {{native("NEW/README.TXT"), "OUT/README.TXT"}}},
  };
  const std::string page = rendered(VESK_PAGE);
  const std::string prefix = "vesk unpack: ";
  for (const Case& c : cases) {
    const Outcome run = run_vesk_in(dir, c.args);
    std::istringstream lines(run.err + run.out);
    bool quoted = false;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("restored ")) continue;  // the summary, its figures the page's own
      quoted = true;
      if (line.starts_with(prefix)) line.erase(0, prefix.size());
      for (const auto& [name, word] : c.placeholders) {
        for (std::size_t at; (at = line.find(name)) != std::string::npos;) line.replace(at, name.size(), word);
      }
      EXPECT_NE(page.find(collapse_spaces(line)), std::string::npos)
          << "not in vesk.1: " << line << " (" << ::testing::PrintToString(c.args) << ")";
    }
    EXPECT_TRUE(quoted) << "no message from " << ::testing::PrintToString(c.args);
  }
}

// What bash offers for the words of a command line, the last one being
// completed; names complete against the files in dir.
std::vector<std::string> complete(const TempDir& dir, std::vector<std::string> words) {
  std::vector<std::string> argv = {
      "/bin/bash", "-c",
      "source \"$0\"; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _vesk; printf '%s\\n' \"${COMPREPLY[@]}\"",
      COMPLETION};
  argv.insert(argv.end(), words.begin(), words.end());
  const Outcome bash = run_process(argv, {.cwd = dir.path()});
  EXPECT_EQ(bash.status, 0) << bash.err;
  EXPECT_EQ(bash.err, "");
  std::vector<std::string> offered;
  std::size_t from = 0;
  for (std::size_t nl; (nl = bash.out.find('\n', from)) != std::string::npos; from = nl + 1) {
    if (nl > from) offered.push_back(bash.out.substr(from, nl - from));
  }
  std::sort(offered.begin(), offered.end());
  return offered;
}

// Where the cases complete names: one with a blank, one that starts with
// '-', and a folder.
struct CompletionFolder : TempDir {
  CompletionFolder() : TempDir("vesk-completion") {
    write_file(*this / "a b.pak", {});
    write_file(*this / "-x.pak", {});
    std::filesystem::create_directory(*this / "sub");
  }
};

TEST(Completion, OffersWhatEachPlaceTakes) {
  const CompletionFolder dir;
  using Words = std::vector<std::string>;
  const std::vector<std::string> files = {"-x.pak", "a b.pak", "sub"};
  struct Case {
    Words words;
    Words offered;
  };
  const Case cases[] = {
      {{"vesk", ""},
       {"--help", "--version", "-V", "-h", "cat", "help", "info", "list", "pack", "scan", "test", "unpack"}},
      {{"vesk", "un"}, {"unpack"}},
      {{"vesk", "help", ""}, {"cat", "info", "list", "pack", "scan", "test", "unpack"}},
      {{"vesk", "help", "pack", ""}, {}},
      {{"vesk", "info", ""}, files},
      {{"vesk", "test", "a"}, {"a b.pak"}},
      {{"vesk", "list", "--j"}, {"--json"}},
      // After "--" a word starting with '-' is a FILE.
      {{"vesk", "list", "--", "-"}, {"-x.pak"}},
      {{"vesk", "pack", "--le"}, {"--level"}},
      {{"vesk", "pack", "--level", ""}, {"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
      // bash splits "--level=" into "--level", "=" and the value.
      {{"vesk", "pack", "--level", "=", ""}, {"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
      {{"vesk", "pack", "--level", "="}, {"1", "2", "3", "4", "5", "6", "7", "8", "9"}},
      {{"vesk", "pack", "-o", ""}, files},
      // pack's -n is a stored name to type; unpack's takes no value.
      {{"vesk", "pack", "-n", ""}, {}},
      {{"vesk", "unpack", "-n", ""}, files},
      {{"vesk", "unpack", "-d", ""}, {"sub"}},
      {{"vesk", "unpack", "--directory", "=", ""}, {"sub"}},
      {{"vesk", "unpack", "-j", ""}, {}},
      {{"vesk", "pack", "--threads", ""}, {}},
      {{"vesk", "pack", "-T", ""}, {}},
      // gzip's short commands and their clusters take their command's options.
      {{"vesk", "-dc", "--ke"}, {"--keep"}},
      {{"vesk", "-dv", "-d", ""}, {"sub"}},
      {{"vesk", "-t", "--j"}, {"--json"}},
      {{"vesk", "-lr", "--r"}, {"--recursive"}},
      // The command word is no option's value, whatever its letters; the
      // letters after its first are options, the last taking the next word.
      {{"vesk", "-d", ""}, files},
      {{"vesk", "-t", ""}, files},
      {{"vesk", "-l", ""}, files},
      {{"vesk", "x", ""}, files},
      {{"vesk", "-dd", ""}, {"sub"}},
      {{"vesk", "-dvd", ""}, {"sub"}},
      {{"vesk", "-dj", ""}, {}},
      {{"vesk", "-tO", ""}, {}},
      // A cluster's last letter takes the next word; one with its value in
      // the same word ("-dOUT") leaves the next word a FILE.
      {{"vesk", "unpack", "-vd", ""}, {"sub"}},
      {{"vesk", "unpack", "-dout", ""}, files},
      {{"vesk", "pack", "-kn", ""}, {}},
      {{"vesk", "pack", "-9n", ""}, {}},
      {{"vesk", "pack", "-T2", ""}, files},
      // --hash takes its list after "=" only; the next word is a FILE.
      {{"vesk", "test", "--hash", "=", ""}, {"md5", "sha1", "sha256"}},
      {{"vesk", "list", "--hash", "=", "md5,s"}, {"md5,sha1", "md5,sha256"}},
      {{"vesk", "test", "--hash", ""}, files},
      {{"vesk", "frobnicate", ""}, {}},
  };
  for (const Case& c : cases) {
    Words shown = c.words;
    EXPECT_EQ(complete(dir, c.words), c.offered) << ::testing::PrintToString(shown);
  }
}

// The completion offers exactly the options each command's --help lists.
TEST(Completion, OffersEveryOptionOfEachCommand) {
  TempDir dir{"vesk-completion"};
  for (const char* command : COMMANDS) {
    const std::vector<std::string> offered = complete(dir, {"vesk", command, "-"});
    const std::set<std::string> options = command_options(command);
    EXPECT_EQ(std::set<std::string>(offered.begin(), offered.end()), options) << command;
  }
}

// zsh and fish, each completing as it does for a user at a terminal.
enum class Shell { zsh, fish };

const char* shell_name(Shell shell) { return shell == Shell::zsh ? "zsh" : "fish"; }
void PrintTo(Shell shell, std::ostream* out) { *out << shell_name(shell); }

// A match as both shells would insert it, without what they add for show
// (fish's description and the '/' after a folder, zsh's quoting) nor the
// part of the last word up to its last '=' or ',' (fish repeats it, zsh
// leaves it as typed).
std::string plain_match(std::string_view match, const std::string& line) {
  match = match.substr(0, match.find('\t'));
  std::string plain;
  for (std::size_t i = 0; i < match.size(); ++i) {
    if (match[i] == '\\' && i + 1 < match.size()) ++i;
    plain += match[i];
  }
  const std::string last = line.substr(line.rfind(' ') + 1);
  if (const auto cut = last.find_last_of("=,");
      cut != std::string::npos && plain.starts_with(last.substr(0, cut + 1))) {
    plain.erase(0, cut + 1);
  }
  if (plain.size() > 1 && plain.back() == '/') plain.pop_back();
  return plain;
}

class ShellCompletion : public testing::TestWithParam<Shell> {
 protected:
  void SetUp() override {
    program_ = GetParam() == Shell::zsh ? "/usr/bin/zsh" : "/usr/bin/fish";
    if (!std::filesystem::exists(program_)) GTEST_SKIP() << "no " << program_;
  }

  // What the shell offers at the end of each line, its files those in dir,
  // into sets; the test is skipped where zsh finds no pseudo-terminal.
  void complete_lines(const TempDir& dir, const std::vector<std::string>& lines,
                      std::vector<std::set<std::string>>& sets) {
    std::vector<std::string> argv = {program_};
    if (GetParam() == Shell::zsh) {
      argv.insert(argv.end(), {"-f", ZSH_COMPLETE, ZSH_COMPLETION_DIR});
    } else {
      argv.insert(argv.end(),
                  {"--no-config", "-c", "source $argv[1]; for line in $argv[2..-1]; complete -C $line; echo //; end",
                   FISH_COMPLETION});
    }
    argv.insert(argv.end(), lines.begin(), lines.end());
    // A shell waiting for what never comes is ended, and fails the case.
    const Outcome run = run_process(argv, {.cwd = dir.path(),
                                           .environment = {"HOME=" + home_.path().string()},
                                           .signal_after = std::chrono::seconds(60)});
    if (run.status == 3 && GetParam() == Shell::zsh) {
      GTEST_SKIP() << "zsh found no pseudo-terminal (a build chroot without /dev/pts?)";
    }
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");  // the completion loads and runs without an error
    sets.assign(1, {});
    std::istringstream out(run.out);
    for (std::string match; std::getline(out, match);) {
      if (match == "//") {
        sets.emplace_back();
      } else if (sets.size() <= lines.size()) {
        sets.back().insert(plain_match(match, lines[sets.size() - 1]));
      }
    }
    sets.pop_back();
    EXPECT_EQ(sets.size(), lines.size()) << run.out;
    sets.resize(lines.size());
  }

 private:
  std::string program_;
  TempDir home_{"vesk-shell-home"};
};

TEST_P(ShellCompletion, OffersWhatEachPlaceTakes) {
  const CompletionFolder dir;
  using Offered = std::set<std::string>;
  const Offered files = {"-x.pak", "a b.pak", "sub"};
  const Offered levels = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
  const Offered commands = {"cat", "info", "list", "pack", "scan", "test", "unpack"};
  struct Case {
    std::string line;
    Offered offered;
  };
  const Case cases[] = {
      {"vesk un", {"unpack"}},
      {"vesk -", {"--help", "--version", "-V", "-h"}},
      {"vesk help ", commands},
      {"vesk info ", files},
      {"vesk list --j", {"--json"}},
      {"vesk list -- -", {"-x.pak"}},
      {"vesk pack --level ", levels},
      {"vesk pack --level=", levels},
      {"vesk pack -o ", files},
      // pack's -n is a stored name to type; unpack's takes no value.
      {"vesk pack -n ", {}},
      {"vesk unpack -n ", files},
      {"vesk unpack -d ", {"sub"}},
      {"vesk unpack --directory ", {"sub"}},
      {"vesk unpack --directory=", {"sub"}},
      {"vesk unpack -j ", {}},
      {"vesk pack -T ", {}},
      {"vesk pack --threads ", {}},
      // gzip's short commands, their clusters, and the letters after them.
      {"vesk -dc --ke", {"--keep"}},
      {"vesk -t --j", {"--json"}},
      {"vesk -d ", files},
      {"vesk -t ", files},
      {"vesk x ", files},
      {"vesk -dd ", {"sub"}},
      {"vesk -dvd ", {"sub"}},
      {"vesk -dj ", {}},
      {"vesk -tO ", {}},
      {"vesk unpack -vd ", {"sub"}},
      {"vesk unpack -dout ", files},
      {"vesk pack -kn ", {}},
      {"vesk pack -T2 ", files},
      // --hash takes its list after "=" only; the next word is a FILE.
      {"vesk test --hash=", {"md5", "sha1", "sha256"}},
      {"vesk list --hash=md5,s", {"sha1", "sha256"}},
      {"vesk test --hash ", files},
      {"vesk frobnicate ", {}},
  };
  std::vector<std::string> lines;
  for (const Case& c : cases) lines.push_back(c.line);
  std::vector<Offered> offered;
  complete_lines(dir, lines, offered);
  for (std::size_t i = 0; i < offered.size(); ++i) EXPECT_EQ(offered[i], cases[i].offered) << "\"" << lines[i] << '"';
}

// The shell offers exactly the options each command's --help lists.
TEST_P(ShellCompletion, OffersEveryOptionOfEachCommand) {
  TempDir dir{"vesk-completion"};
  std::vector<std::string> lines;
  for (const char* command : COMMANDS) lines.push_back(std::string("vesk ") + command + " -");
  std::vector<std::set<std::string>> offered;
  complete_lines(dir, lines, offered);
  for (std::size_t i = 0; i < offered.size(); ++i) {
    std::set<std::string> options;
    for (std::string option : offered[i]) {
      if (option.ends_with('=')) option.pop_back();  // fish's "--hash=" beside "--hash"
      options.insert(option);
    }
    EXPECT_EQ(options, command_options(COMMANDS[i])) << COMMANDS[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellCompletion, testing::Values(Shell::zsh, Shell::fish),
                         [](const testing::TestParamInfo<Shell>& info) { return std::string(shell_name(info.param)); });

}  // namespace
}  // namespace vesk::test
