/*
 * Turns a command line into an exit status. run_vesk_program sets up the process and the standard
 * streams and calls run_vesk, which bundles the streams, has run_command_line pick a command, then
 * flushes the output and may turn the status into a failure. Commands signal errors by throwing;
 * run_command turns those exceptions into messages and statuses, while unknown names and missing
 * arguments are answered before any command runs. Argument text is passed on as views, so whoever
 * builds the strings must keep them alive until the run returns.
 */
#include "cli.hpp"

#include <cerrno>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "command.hpp"
#include "host.hpp"
#include "packed_format.hpp"
#include "shown.hpp"

#ifndef VESK_VERSION
#define VESK_VERSION "0"
#endif

namespace vesk {

namespace {

using namespace cli;

constexpr std::string_view MAIN_HELP =
    "Usage: vesk COMMAND [OPTION]... FILE...\n"
    "Make, inspect, test and stream Quorvex packed files (the files veskador restores).\n"
    "\n"
    "Commands:\n"
    "  pack FILE...   pack each FILE into FILE.pak\n"
    "  info FILE...   show the header and the code trees of packed files\n"
    "  test FILE...   decode packed files completely without writing anything\n"
    "  list FILE...   one line per packed file: sizes, date, stored name\n"
    "  cat FILE       write the restored bytes to standard output\n"
    "  unpack FILE... restore the files, safely, into the current folder or -d DIR\n"
    "                 (also 'vesk x FILE...' and 'vesk -d FILE...')\n"
    "  scan FILE...   find the packed files inside any file (a disk image, ...)\n"
    "  -d, -t, -l     unpack, test and list, as gzip's users type them; letters\n"
    "                 right after them are the command's options ('vesk -dc FILE'\n"
    "                 is 'vesk unpack -c FILE')\n"
    "  help [COMMAND] show this help, or a command's\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help (after a command: that command's help)\n"
    "  -V, --version  show the version\n"
    "\n"
    "A FILE of '-' is standard input; info, test and cat read it when no FILE\n"
    "is given and it is not a terminal.\n"
    "-k and --keep are taken by pack and unpack, as gzip takes them: FILE is\n"
    "always kept.\n"
    "Exit status: 0 success, 1 failure, 2 command-line error.\n";

const Command* const COMMANDS[] = {&PACK_COMMAND, &INFO_COMMAND,   &TEST_COMMAND, &LIST_COMMAND,
                                   &CAT_COMMAND,  &UNPACK_COMMAND, &SCAN_COMMAND};

// What users of other unpackers type first: 'x' to extract, and gzip's '-d'
// to decompress, '-t' to test and '-l' to list.
constexpr std::pair<std::string_view, const Command*> ALIASES[] = {
    {"x", &UNPACK_COMMAND}, {"-d", &UNPACK_COMMAND}, {"-t", &TEST_COMMAND}, {"-l", &LIST_COMMAND}};

// Matches whole names only, commands before aliases, so "unp" finds nothing. Returns null for an
// unknown name and prints nothing: the callers word the error differently.
const Command* find_command(std::string_view name) {
  for (const Command* command : COMMANDS) {
    if (command->name == name) return command;
  }
  for (const auto& [alias, command] : ALIASES) {
    if (alias == name) return command;
  }
  return nullptr;
}

// "vesk help [COMMAND]".
int help_command(std::span<const std::string_view> args, Streams& io) {
  if (args.empty()) return show_help(io, MAIN_HELP);
  const Command* command = find_command(args[0]);
  if (command != nullptr && args.size() == 1) return show_help(io, command->help);
  // An unknown command is reported ahead of a surplus argument: "help foo bar" complains about
  // foo, "help cat bar" about bar.
  if (command == nullptr) {
    io.err << "vesk help: unknown command '" << shown(args[0]) << "'\nTry 'vesk --help'.\n";
  } else {
    io.err << "vesk help: unexpected argument '" << shown(args[1]) << "'\nTry 'vesk --help'.\n";
  }
  return 2;
}

// Every failure of a command ends here.
int run_command(const Command& command, std::span<const std::string_view> args, Streams& io) {
  // Three exception types are turned into a status here: status 2 for a wrong command line, 1 for
  // the other two. An exception of another type passes through to the caller.
  try {
    return command.run(args, io);
  } catch (const UsageError& error) {
    report(io, command.name, error);
    return 2;
  } catch (const Failure& failure) {
    report(io, command.name, failure);
    return 1;
  } catch (const std::bad_alloc&) {
    report(io, command.name, Failure::plain("out of memory"));
    return 1;
  }
}

int run_command_line(std::span<const std::string_view> args, Streams& io) {
  if (args.empty()) {
    io.err << "Usage: vesk COMMAND [OPTION]... FILE...\nTry 'vesk --help'.\n";
    return 2;
  }
  const std::string_view first = args[0];
  // These options count only as the first argument. After a command name they are left in args for
  // that command to parse.
  if (first == "-h" || first == "--help") return show_help(io, MAIN_HELP);
  if (first == "-V" || first == "--version") {
    // The conversion to unsigned prints the version constants as numbers even if their type is a
    // character-sized one.
    io.out << "vesk " VESK_VERSION "\nwrites packed files of version " << unsigned{VERSION_MAJOR} << "."
           << unsigned{VERSION_MINOR} << "\n";
    return 0;
  }
  if (first == "help") return help_command(args.subspan(1), io);
  const Command* command = find_command(first);
  // Two-character options such as "-d" were already looked up as aliases, so only longer ones get
  // here, and a second dash marks a long option, which is never split.
  if (command == nullptr && first.size() > 2 && first[0] == '-' && first[1] != '-') {
    // A gzip cluster ("-dc", "-dvf"): its first letter is the command, the
    // rest the command's own short options, as one cluster again.
    command = find_command(first.substr(0, 2));
    if (command != nullptr) {
      std::vector<std::string_view> rest(args.begin(), args.end());
      // For "-dc FILE", "-d" finds unpack, substr(1) leaves "dc", and overwriting its first letter
      // gives "-c", so unpack receives "-c FILE". The string must outlive the call below, since
      // rest[0] is only a view of it.
      std::string options(first.substr(1));
      options[0] = '-';
      rest[0] = options;
      return run_command(*command, rest, io);
    }
  }
  if (command == nullptr) {
    io.err << "vesk: unknown " << (first.starts_with("-") ? "option" : "command") << " '" << shown(first)
           << "'\nTry 'vesk --help'.\n";
    return 2;
  }
  return run_command(*command, args.subspan(1), io);
}

// A stream that is a console taking UTF-16 (Windows) writes to it so for
// the time of the run (host::console_text_buffer); its own buffer is given
// back, all written, at the end.
class ConsoleText {
 public:
  // Without a console buffer the stream is left untouched, and the destructor then has nothing to
  // undo.
  ConsoleText(std::ostream& stream, host::Stream which) : stream_(stream), buffer_(host::console_text_buffer(which)) {
    if (buffer_) before_ = stream_.rdbuf(buffer_.get());
  }
  ~ConsoleText() {
    if (!buffer_) return;
    // The flush has to come before the swap: it acts on the buffer installed at that moment, so
    // text still held in the console buffer would otherwise be lost with it. Setting a buffer also
    // clears the stream's error state, so a failure must be looked for before this object goes.
    stream_.flush();
    stream_.rdbuf(before_);
  }
  ConsoleText(const ConsoleText&) = delete;
  ConsoleText& operator=(const ConsoleText&) = delete;

 private:
  std::ostream& stream_;
  std::unique_ptr<std::streambuf> buffer_;
  // Not owned: the stream's original buffer, kept only to be put back.
  std::streambuf* before_ = nullptr;
};

}  // namespace

int run_vesk(std::span<const std::string_view> args, std::istream& in, std::ostream& out, std::ostream& err,
             Terminals terminals) {
  // Streams lists the terminal flags as out, in, err, while Terminals has in first. All are bool,
  // so a swapped pair would compile silently.
  Streams io{in, out, err, terminals.out, terminals.in, terminals.err};
  const int status = run_command_line(args, io);
  // Most output fails only here, at the last flush, so errno then still
  // holds the reason; a stream that failed earlier has lost it.
  const bool failed_before = !out;
  errno = 0;
  out.flush();
  // With status 1 a failure has already been reported, so no second message is added. A status of
  // 0 or 2 becomes 1 when the output could not be written. For a stream that had failed before the
  // flush, 0 is passed as the error, meaning no known reason.
  if (!out && status != 1) return output_failed(err, failed_before ? 0 : errno);
  return status;
}

int run_vesk_program(int argc, char** argv) {
  host::prepare_process();
  host::remove_temporary_on_termination();
  // Must precede all input and output on the standard streams, and so also comes before their
  // buffers are replaced below.
  std::ios::sync_with_stdio(false);
  // Both objects live until this function returns, so the flushes in run_vesk and below still go
  // through the console buffers.
  const ConsoleText out_text(std::cout, host::Stream::output);
  const ConsoleText err_text(std::cerr, host::Stream::error);
  // Owns the text that args views; it has to stay in place until run_vesk is done.
  const std::vector<std::string> arguments = host::arguments(argc, argv);
  const std::vector<std::string_view> args(arguments.begin(), arguments.end());
  using host::is_terminal;
  using host::Stream;
  const Terminals terminals{is_terminal(Stream::input), is_terminal(Stream::output), is_terminal(Stream::error)};
  const int status = run_vesk(args, std::cin, std::cout, std::cerr, terminals);
  std::cout.flush();
  return status;
}

}  // namespace vesk
