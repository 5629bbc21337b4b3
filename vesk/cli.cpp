/*
 * Runs one vesk command line: run_vesk hands the arguments to run_command_line, which finds the
 * command in a table and calls it with the caller's streams. A command parses its options, opens
 * its input as a Source and passes that to the packer, the decoder or the inspector. Errors travel
 * as two exception types, UsageError for status 2 and Failure for status 1, and are worded on the
 * way so that the text can be printed as it stands. The commands that take several files catch
 * Failure file by file and go on. Output is flushed last, because a buffered write can fail as
 * late as that.
 */
#include "cli.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "decode.hpp"
#include "files.hpp"
#include "header.hpp"
#include "inspect.hpp"
#include "packed_format.hpp"
#include "packer.hpp"

#ifndef VESK_VERSION
// The fallback when the build defines no version. It has to be a string literal, since --version
// joins it to its neighbours at compile time.
#define VESK_VERSION "0"
#endif

namespace vesk {

namespace {

using cli::FileError;
using cli::Source;

// The command list here is plain text, independent of the COMMANDS table: a new command needs a
// line in both.
constexpr std::string_view MAIN_HELP =
    "Usage: vesk COMMAND [OPTION]... FILE...\n"
    "Make, inspect, test and stream Quorvex packed files (the files veskador restores).\n"
    "\n"
    "Commands:\n"
    "  pack FILE      pack FILE into FILE.pak\n"
    "  info FILE...   show the header and the code trees of packed files\n"
    "  test FILE...   decode packed files completely without writing anything\n"
    "  cat FILE       write the restored bytes to standard output\n"
    "  help [COMMAND] show this help, or a command's\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help (after a command: that command's help)\n"
    "  -V, --version  show the version\n"
    "\n"
    "A FILE of '-' is standard input.\n"
    "Exit status: 0 success, 1 failure, 2 command-line error.\n";

// The default level and the 12-byte limit are spelled out here, while the code takes them from
// pack_command and NAME_MAX_LENGTH; a change there has to be repeated in this text.
constexpr std::string_view PACK_HELP =
    "Usage: vesk pack [OPTION]... FILE\n"
    "Pack FILE into a packed file that veskador restores. FILE is kept.\n"
    "\n"
    "  -o, --output=OUT  write OUT instead of FILE.pak ('-': standard output)\n"
    "  -n, --name=NAME   the name to store, instead of FILE's base name: at most\n"
    "                    12 bytes, no '\\', '/', ':' or control byte, not '.' or '..'\n"
    "  -f, --force       replace an existing OUT; write to a terminal too\n"
    "  -1 ... -9         level: -1 fastest, -9 smallest (default -6)\n"
    "      --level=N     the same as -N\n"
    "  -h, --help        show this help\n"
    "\n"
    "OUT gets FILE's modification time, which veskador gives the restored file,\n"
    "and FILE's permissions. OUT appears only once complete; an OUT that is a\n"
    "character device or a FIFO is written in place. FILE must be smaller than\n"
    "2^31 bytes.\n"
    "A FILE of '-' reads standard input; --name and -o are then required.\n";

// The keys are listed in the order info_command prints them.
constexpr std::string_view INFO_HELP =
    "Usage: vesk info FILE...\n"
    "Show the header and the code trees of each packed file, one 'key: value'\n"
    "per line, a blank line between files. Nothing after the trees is decoded;\n"
    "from a pipe, a device or standard input the rest is read and counted for\n"
    "packed-size (a stream longer than 2147483647 bytes is refused).\n"
    "\n"
    "Keys: file, name, version, unpacked-size, packed-size, ratio (packed size\n"
    "over unpacked size, '-' when the unpacked size is 0 or less), and for the\n"
    "literal, length and distance trees: <tree>-leaves, <tree>-longest-code (bits).\n"
    "Bytes of names other than printable ASCII are shown as \\xHH, a backslash as \\\\.\n"
    "\n"
    "  -h, --help  show this help\n";

// The expected version is fixed text here, but test_command prints it from VERSION_MAJOR and
// VERSION_MINOR, so the two have to be changed together.
constexpr std::string_view TEST_HELP =
    "Usage: vesk test FILE...\n"
    "Decode each packed file completely, writing nothing. One line per file:\n"
    "  FILE: OK[ (version X.Y, not 1.10)], N bytes after the last token[, the last\n"
    "    token ends M bytes past the unpacked size (S)]\n"
    "  FILE: FAILED: MESSAGE\n"
    "The version note marks a file veskador warns about (\"Wrong Version\") but\n"
    "restores. MESSAGE is the decoder's own message without its surrounding line\n"
    "breaks. Pipes, devices and standard input are read once, as they come, and\n"
    "refused beyond 2147483647 bytes.\n"
    "Exit status 1 if any file failed.\n"
    "\n"
    "  -h, --help  show this help\n";

constexpr std::string_view CAT_HELP =
    "Usage: vesk cat FILE\n"
    "Write the bytes FILE restores to standard output, nothing else ('-': read\n"
    "the packed file from standard input). The bytes are exactly those veskador\n"
    "writes; after a failure, those restored before it.\n"
    "\n"
    "  -f, --force  write to a terminal too\n"
    "  -h, --help   show this help\n";

// A mistake on the command line: status 2, with a hint to the help.
struct UsageError {
  // Holds neither the "vesk COMMAND:" prefix nor a line end; run_command_line adds both. File
  // names and arguments go through shown() before they get in here.
  std::string message;
};
// The command could not be done: status 1.
struct Failure {
  // Printed as it is after the prefix, like UsageError's message, so names in it are escaped by
  // whoever builds it.
  std::string message;
};

// Printable ASCII as it is, everything else escaped, so that a line of
// output stays one line whatever a file holds.
std::string shown(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Through unsigned char, because a plain char may be signed: byte 0xE9 would be negative, and
    // widened for %02X it would print as FFFFFFE9.
    const auto byte = static_cast<unsigned char>(c);
    // Doubled so that the output stays unambiguous: a name with the four characters \x0A shows as
    // \\x0A, a name with a real line feed as \x0A.
    if (c == '\\') {
      out += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      // An escape takes four characters and the terminating zero, so eight bytes are enough.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    }
  }
  return out;
}

// The decoder's messages are framed by CR LF for its console; the framing
// goes, anything inside is escaped.
std::string shown_message(std::string_view message) {
  const auto first = message.find_first_not_of("\r\n");
  // A message that is empty or nothing but line breaks ends here, so below this line both `first`
  // and `last` are real positions.
  if (first == std::string_view::npos) return {};
  const auto last = message.find_last_not_of("\r\n");
  std::string out;
  // For "\r\nabc\r\n" first is 2 and last is 4, which leaves the three characters "abc".
  for (const char c : message.substr(first, last - first + 1)) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      // One byte at a time through shown(), after CR and LF have been given their short forms;
      // shown() itself would write them as \x0D and \x0A.
      out += shown(std::string_view(&c, 1));
    }
  }
  return out;
}

std::string shown_path(std::string_view path) { return path == "-" ? "-" : shown(path); }

// Options ---------------------------------------------------------------------

struct OptionSpec {
  char short_name;  // 0: long form only
  // Also the key the option is stored under, so -o and --output both end up as "output".
  std::string_view long_name;
  // The value may be attached to the option or be the next argument.
  bool takes_value;
};

// Options stay in the order typed, repeats included. Their names are views of the specs' string
// literals, not of the arguments, while values and operands are copies of their own.
struct ParsedArgs {
  std::vector<std::pair<std::string_view, std::string>> options;  // long name, value
  std::vector<std::string> operands;
  bool has(std::string_view name) const {
    for (const auto& option : options) {
      if (option.first == name) return true;
    }
    return false;
  }
  // The last value given wins.
  std::optional<std::string> value(std::string_view name) const {
    // An option that was not given yields nullopt, one given with an empty value yields an empty
    // string. pack_command relies on the difference to refuse "--output=" instead of falling back
    // to the default name.
    std::optional<std::string> found;
    for (const auto& option : options) {
      if (option.first == name) found = option.second;
    }
    return found;
  }
};

constexpr OptionSpec HELP_OPTION{'h', "help", false};

// GNU-style: clustered short options (-f9, -oOUT), --long and --long=value,
// "--" ends the options, "-" is an operand. With level_digits, -1 to -9 set
// the option "level".
ParsedArgs parse_args(std::span<const std::string_view> args, std::span<const OptionSpec> specs, bool level_digits) {
  ParsedArgs parsed;
  bool operands_only = false;
  // Counted by index because an option that needs a value may consume the following argument with
  // ++i.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // The length test makes operands of "-" and of an empty argument.
    if (operands_only || arg.size() < 2 || arg[0] != '-') {
      parsed.operands.emplace_back(arg);
      continue;
    }
    // Just the first "--" is swallowed; a second one is caught by the test above and becomes an
    // operand.
    if (arg == "--") {
      operands_only = true;
      continue;
    }
    if (arg.starts_with("--")) {
      const std::string_view body = arg.substr(2);
      // Split at the first '=', so "--output=a=b" gives the value "a=b". Without one, `equals` is
      // npos and the name is the whole body.
      const auto equals = body.find('=');
      const std::string_view name = body.substr(0, equals);
      const OptionSpec* spec = nullptr;
      // Long names have to match in full; abbreviations are unknown options.
      for (const auto& candidate : specs) {
        if (candidate.long_name == name) spec = &candidate;
      }
      if (spec == nullptr) throw UsageError{"unknown option '--" + shown(name) + "'"};
      std::string value;
      if (spec->takes_value) {
        // An attached value may be empty. Otherwise the next argument is taken whatever it looks
        // like, even if it begins with '-'.
        if (equals != std::string_view::npos) {
          value = body.substr(equals + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          throw UsageError{"option '--" + std::string(name) + "' needs a value"};
        }
      } else if (equals != std::string_view::npos) {
        throw UsageError{"option '--" + std::string(name) + "' takes no value"};
      }
      parsed.options.emplace_back(spec->long_name, value);
      continue;
    }
    // Walks a cluster of short options: flags go on to the next character, an option with a value
    // takes the rest and ends the walk.
    for (std::size_t j = 1; j < arg.size(); ++j) {
      const char c = arg[j];
      // Digits are tested before the specs, and 0 is let through as well, so that parse_level is
      // the one place that refuses a level.
      if (level_digits && c >= '0' && c <= '9') {
        // "-10" is one level, as typed, so that it is named whole if refused.
        std::size_t end = j + 1;
        while (end < arg.size() && arg[end] >= '0' && arg[end] <= '9') ++end;
        parsed.options.emplace_back("level", std::string(arg.substr(j, end - j)));
        // Leaves j on the last digit, as the loop's ++j steps past it: for "-10" end is 3, j
        // becomes 2, and the cluster is finished.
        j = end - 1;
        continue;
      }
      const OptionSpec* spec = nullptr;
      for (const auto& candidate : specs) {
        if (candidate.short_name != 0 && candidate.short_name == c) spec = &candidate;
      }
      if (spec == nullptr) throw UsageError{"unknown option '-" + shown(std::string_view(&c, 1)) + "'"};
      if (!spec->takes_value) {
        parsed.options.emplace_back(spec->long_name, "");
        continue;
      }
      // What follows in the cluster is the value, digits included: "-fo9" sets force and then the
      // output name "9", not level 9.
      if (j + 1 < arg.size()) {
        parsed.options.emplace_back(spec->long_name, std::string(arg.substr(j + 1)));
      } else if (i + 1 < args.size()) {
        parsed.options.emplace_back(spec->long_name, std::string(args[++i]));
      } else {
        throw UsageError{"option '-" + std::string(1, c) + "' needs a value"};
      }
      // Either the rest of the cluster was the value or nothing was left of it, so there is no
      // further option letter to look at.
      break;
    }
  }
  return parsed;
}

// Files -----------------------------------------------------------------------

struct Streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  // Told by the caller, since a std::ostream cannot say what it is connected to.
  bool out_is_terminal;
};

// Packed or restored bytes would garble a terminal and tell its user nothing.
void check_not_terminal(bool terminal, bool force, std::string_view what) {
  if (terminal && !force) throw Failure{std::string(what) + " not written to a terminal; use -f to force it"};
}

// A write to an output stream failed; errno is the system's reason, if any.
Failure write_failure(const std::string& name, int error) {
  // With error 0 the reason is left out. Callers clear errno before the write, so that a value
  // left by some earlier call is not reported as the cause.
  return Failure{name + ": write error" + (error != 0 ? std::string(": ") + std::strerror(error) : std::string())};
}

// For standard input the text is used unchanged; otherwise it is escaped, as a path quoted in it
// could hold line breaks.
Failure file_failure(const std::string& path, const FileError& error) {
  return Failure{path == "-" ? std::string(error.what()) : shown(error.what())};
}

// Turns FileError into Failure, so that a command need not handle it at each opening. The default
// mode, spool, serves pack_command, which asks for the size before it packs; the decoding commands
// come through open_packed.
std::unique_ptr<Source> open_input(const std::string& path, std::istream& in, std::int64_t max_size,
                                   cli::StreamMode mode = cli::StreamMode::spool) {
  try {
    return path == "-" ? cli::stdin_source(in, max_size, mode) : cli::open_source(path, max_size, mode);
  } catch (const FileError& error) {
    throw file_failure(path, error);
  }
}

// The commands that only decode read a stream as it comes, never more of
// it than a packed file can hold.
std::unique_ptr<Source> open_packed(const std::string& path, std::istream& in) {
  return open_input(path, in, MAX_UNPACKED_SIZE, cli::StreamMode::forward);
}

Failure too_long(const std::string& path) {
  return Failure{shown_path(path) + " is 2^31 bytes or more; a packed file holds at most 2147483647 bytes"};
}

// The size of a packed file once it has been read, for the reports.
std::int64_t size_at_end(Source& source, const std::string& path) {
  std::int64_t size = 0;
  try {
    size = source.size_at_end();
  } catch (const FileError& error) {
    throw file_failure(path, error);
  }
  // Asked after the size, since reading the rest of a stream may be what crosses the limit. info
  // and test pass this function on as a callback, and the Failure it throws is not caught by
  // info's UnpackError handler.
  if (source.over_limit()) throw too_long(path);
  return size;
}

// The decoder writes at increasing offsets, each block right after the last:
// that is a stream.
class StreamWriter final : public Writer {
 public:
  explicit StreamWriter(std::ostream& out) : out_(out) {}
  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override {
    // The stream cannot seek, so the next offset has to equal the bytes written so far: after one
    // block of 8192, 8192 is the only one accepted.
    if (offset != position_) {
      out_of_order = true;
      return -1;
    }
    // A failed write is tried again block by block by write_through, from the same offset. Part of
    // the bytes may already be out, so letting the retry reach the stream could send them twice.
    if (failed) return -1;  // keeps the reason of the first failure
    // A stream can fail without a system error; cleared first, errno then stays 0 instead of
    // showing an old value.
    errno = 0;
    out_.write(reinterpret_cast<const char*>(buffer), static_cast<std::streamsize>(count));
    if (!out_) {
      failed = true;
      error = errno;
      return -1;
    }
    // Moves on after complete writes only, so it stays the offset the next block must have.
    position_ += static_cast<std::int64_t>(count);
    return static_cast<std::int64_t>(count);
  }
  // Public for cat_command, which reads it after a decoder error to tell a failed output from a
  // damaged input.
  bool failed = false;
  int error = 0;  // errno of the failed write
  // Apart from `failed`, because no system error goes with it.
  bool out_of_order = false;

 private:
  std::ostream& out_;
  std::int64_t position_ = 0;
};

// The name veskador will create: refused here rather than by veskador later.
void check_stored_name(const std::string& name, bool given) {
  // `given` says that the name came from --name; otherwise it was taken from the input's path and
  // the user has not chosen one yet.
  const std::string hint = given ? "; choose another with --name NAME" : "; choose one with --name NAME";
  if (name.empty()) throw UsageError{"the stored name is empty" + hint};
  // Counts bytes, not characters: 12 pass, 13 are refused, and a two-byte UTF-8 letter counts as
  // two.
  if (name.size() > NAME_MAX_LENGTH) {
    throw UsageError{"stored name '" + shown(name) + "' is " + std::to_string(name.size()) +
                     " bytes, more than the 12 a packed file holds" + hint};
  }
  if (!is_plain_stored_name(name)) {
    throw UsageError{"stored name '" + shown(name) +
                     "' holds a '\\', '/', ':' or control byte, which veskador refuses" + hint};
  }
  if (is_folder_name(name)) {
    throw UsageError{"stored name '" + name + "' names a folder, which veskador cannot restore" + hint};
  }
}

int parse_level(const std::string& text) {
  // Exactly one character, so an empty value, "0" and "10" are all refused, and the message quotes
  // them as typed.
  if (text.size() != 1 || text[0] < '1' || text[0] > '9') {
    throw UsageError{"invalid level '" + shown(text) + "'; levels are 1 to 9"};
  }
  return text[0] - '0';
}

// Commands --------------------------------------------------------------------

int pack_command(std::span<const std::string_view> args, Streams& io) {
  // "level" has no short letter: parse_args reads -1 to -9 itself and stores them under the same
  // name as --level.
  static constexpr OptionSpec specs[] = {
      HELP_OPTION, {'o', "output", true}, {'n', "name", true}, {'f', "force", false}, {0, "level", true}};
  const ParsedArgs parsed = parse_args(args, specs, true);
  // Comes before the operand checks, so "vesk pack --help" needs no FILE; an unknown option has
  // already been refused by then.
  if (parsed.has("help")) {
    io.out << PACK_HELP;
    return 0;
  }
  int level = 6;
  // Goes through all levels instead of asking value(), so that a bad one is refused even if a
  // later one would replace it: "-0 -5" is an error, "-3 -5" gives 5.
  for (const auto& [option, value] : parsed.options) {
    if (option == "level") level = parse_level(value);
  }
  if (parsed.operands.empty()) throw UsageError{"missing FILE"};
  if (parsed.operands.size() > 1) throw UsageError{"unexpected argument '" + shown(parsed.operands[1]) + "'"};
  const std::string& file = parsed.operands[0];
  const bool from_stdin = file == "-";
  const auto given_name = parsed.value("name");
  const auto given_output = parsed.value("output");
  const bool force = parsed.has("force");
  // Standard input has no path from which a stored name or an output name could be made.
  if (from_stdin && !given_name) throw UsageError{"--name NAME is needed when FILE is '-'"};
  if (from_stdin && !given_output) throw UsageError{"-o OUT is needed when FILE is '-'"};
  if (given_output && given_output->empty()) throw UsageError{"the output name is empty"};

  // Checked before a file is opened or created, so a name that cannot be stored costs no packing.
  const std::string name = given_name ? *given_name : cli::base_name(file);
  check_stored_name(name, given_name.has_value());

  // Appended to the whole path: dir/a.txt gives dir/a.txt.pak, beside the input.
  const std::string out_path = given_output ? *given_output : file + ".pak";
  const bool to_stdout = out_path == "-";
  // Made once because two places throw it: the check before packing and a commit that finds the
  // name taken.
  const Failure out_exists{shown(out_path) + " already exists; use -f to replace it"};
  // An existing device or FIFO takes the bytes as standard output would.
  std::optional<cli::DeviceOutput> device;
  if (to_stdout) {
    check_not_terminal(io.out_is_terminal, force, "packed data");
  } else {
    const cli::PathKind kind = cli::path_kind(out_path);
    switch (kind) {
      case cli::PathKind::directory:
        // This and the next two refusals hold with -f as well; force is looked at for missing and
        // regular paths alone.
        throw Failure{shown(out_path) + ": is a directory"};
      case cli::PathKind::socket:
        throw Failure{shown(out_path) + ": is a socket; OUT must be a file, a character device or a FIFO"};
      case cli::PathKind::other:
        throw Failure{shown(out_path) + ": is not a regular file, a character device or a FIFO"};
      case cli::PathKind::character_device:
      case cli::PathKind::fifo:
        break;
      case cli::PathKind::missing:
      case cli::PathKind::regular:
        // Refusing now saves packing for nothing. A file that turns up during the packing is dealt
        // with at the commit.
        if (!force && cli::name_taken(out_path)) throw out_exists;
        break;
    }
    // Not lifted by -f, which would otherwise let the packed file replace its own input.
    if (!from_stdin && cli::same_file(file, out_path)) throw Failure{shown(out_path) + " is the input file itself"};
    if (kind == cli::PathKind::character_device || kind == cli::PathKind::fifo) {
      try {
        device.emplace(out_path);
      } catch (const FileError& error) {
        throw Failure{shown(error.what())};
      }
      // Whether the device is a terminal is known only once it is open, hence the order. A
      // terminal named with -o is thus refused like a terminal on standard output.
      check_not_terminal(device->is_terminal(), force, "packed data");
    }
  }

  const auto source = open_input(file, io.in, MAX_UNPACKED_SIZE);
  if (source->size() > MAX_UNPACKED_SIZE) throw too_long(file);
  const PackOptions options{level, name};
  const bool streamed = to_stdout || device.has_value();

  // Generic because Spool and OutputFile are separate types; what is needed of both is that pack()
  // can write to them and that they have write_errno().
  const auto run_packer = [&](auto& writer) {
    try {
      pack(*source, source->size(), writer, options);
    } catch (const PackError& error) {
      // A PackError does not say whether the input or the output was at fault. A nonzero errno
      // kept by the writer marks a failed write, and the message then names the output instead of
      // the input.
      const int code = writer.write_errno();
      if (code != 0) throw Failure{(streamed ? std::string("temporary file") : shown(out_path)) + ": " + std::strerror(code)};
      throw Failure{"cannot pack " + shown_path(file) + ": " + error.what()};
    }
  };

  try {
    if (streamed) {
      // Packed in full first: the encoder may write at any offset.
      cli::Spool spool;
      // A packing failure leaves here, before a byte has gone to the device or standard output.
      run_packer(spool);
      std::ostream& out = device ? device->stream() : io.out;
      try {
        errno = 0;
        spool.copy_to(out);
      } catch (const FileError&) {
        // copy_to can fail on either side. If the stream is still good, the error is the spool's
        // own and goes to the outer handler with its text.
        if (out) throw;
        const int error = device ? device->write_errno() : errno;
        throw write_failure(device ? shown(out_path) : std::string("standard output"), error);
      }
    } else {
      // With the input's permissions, as a copy of it: those of the file
      // read, not of whatever has its name now. Pipes and standard input
      // have none.
      cli::OutputFile output(out_path, source->permissions());
      // If this throws, commit() is not reached and OUT is not put in place.
      run_packer(output);
      try {
        output.commit(source->stamp(), force);
      } catch (const FileError& error) {
        // Without -f a commit may have failed because the name was taken in the meantime, which
        // gets the same message as the early check. Other errors keep their own text.
        if (!force && cli::name_taken(out_path)) throw out_exists;
        throw;
      }
    }
  } catch (const FileError& error) {
    throw Failure{shown(error.what())};
  }
  return 0;
}

// An empty result means that the help was printed; callers test `helped`, as a call without
// operands throws instead.
std::vector<std::string> file_operands(std::span<const std::string_view> args, Streams& io, std::string_view help,
                                       bool& helped) {
  static constexpr OptionSpec specs[] = {HELP_OPTION};
  const ParsedArgs parsed = parse_args(args, specs, false);
  helped = parsed.has("help");
  if (helped) {
    io.out << help;
    return {};
  }
  if (parsed.operands.empty()) throw UsageError{"missing FILE"};
  return parsed.operands;
}

// For the tree "literal" with 5 leaves and a longest code of 4 this gives the lines
// "literal-leaves: 5" and "literal-longest-code: 4".
std::string tree_lines(std::string_view tree, const TreeInfo& info) {
  return std::string(tree) + "-leaves: " + std::to_string(info.leaves) + "\n" + std::string(tree) +
         "-longest-code: " + std::to_string(info.longest_code) + "\n";
}

int info_command(std::span<const std::string_view> args, Streams& io) {
  bool helped = false;
  const auto files = file_operands(args, io, INFO_HELP, helped);
  if (helped) return 0;
  int status = 0;
  // Cleared when a report is printed, not when a file is done, so a failed file adds no blank
  // line.
  bool first = true;
  for (const auto& file : files) {
    try {
      const auto source = open_packed(file, io.in);
      InfoReport report;
      try {
        // The report is complete before anything is printed; a file that fails leaves no half
        // report on the output.
        report = inspect_packed(*source, [&] { return size_at_end(*source, file); });
      } catch (const UnpackError& error) {
        // Input cut off at the limit can look like a damaged file to the decoder, so the limit is
        // asked about first and named as the reason.
        if (source->over_limit()) throw too_long(file);
        throw Failure{shown_path(file) + ": " + shown_message(error.what())};
      }
      // Stays "-" for a size of 0 or less, which the header's signed field allows. With at least 1
      // byte unpacked and at most 2147483647 packed, the number has no more than 14 characters.
      char ratio[32] = "-";
      if (report.unpacked_size > 0) std::snprintf(ratio, sizeof ratio, "%.3f", report.ratio);
      if (!first) io.out << "\n";
      first = false;
      io.out << "file: " << shown_path(file) << "\n"
             << "name: " << shown(report.stored_name) << "\n"
             << "version: " << unsigned{report.version.major} << "." << unsigned{report.version.minor} << "\n"
             << "unpacked-size: " << report.unpacked_size << "\n"
             << "packed-size: " << report.packed_size << "\n"
             << "ratio: " << ratio << "\n"
             << tree_lines("literal", report.literal_tree) << tree_lines("length", report.length_tree)
             << tree_lines("distance", report.distance_tree);
    } catch (const Failure& failure) {
      io.err << "vesk info: " << failure.message << "\n";
      status = 1;
    }
  }
  return status;
}

int test_command(std::span<const std::string_view> args, Streams& io) {
  bool helped = false;
  const auto files = file_operands(args, io, TEST_HELP, helped);
  if (helped) return 0;
  int status = 0;
  for (const auto& file : files) {
    try {
      const auto source = open_packed(file, io.in);
      const TestReport report = test_packed(*source, [&] { return size_at_end(*source, file); });
      // Has to come before the file's name is printed, or the Failure would leave half a line on
      // the output.
      if (!report.ok && source->over_limit()) throw too_long(file);
      io.out << shown_path(file) << ": ";
      if (!report.ok) {
        // A failed test is a result and goes to the output with the others; a file that cannot be
        // opened is reported on the error stream.
        io.out << "FAILED: " << shown_message(report.message) << "\n";
        status = 1;
        continue;
      }
      io.out << "OK";
      // The head is looked at on the OK path alone, after failed reports have been dealt with.
      if (const Version v = report.head->version; !v.expected()) {
        io.out << " (version " << unsigned{v.major} << "." << unsigned{v.minor} << ", not " << unsigned{VERSION_MAJOR}
               << "." << unsigned{VERSION_MINOR} << ")";
      }
      io.out << ", " << report.trailing_bytes << (report.trailing_bytes == 1 ? " byte" : " bytes")
             << " after the last token";
      // Decoding stops between tokens, not within one: with an unpacked size of 10 and 8 bytes
      // produced, a match of 5 ends at 13, which is 3 past.
      if (report.overshoot > 0) {
        io.out << ", the last token ends " << report.overshoot << (report.overshoot == 1 ? " byte" : " bytes")
               << " past the unpacked size (" << report.head->unpacked_size << ")";
      }
      io.out << "\n";
    } catch (const Failure& failure) {
      // Keeps the lines in file order where both streams lead to the same place.
      io.out.flush();
      io.err << "vesk test: " << failure.message << "\n";
      status = 1;
    }
  }
  return status;
}

int cat_command(std::span<const std::string_view> args, Streams& io) {
  static constexpr OptionSpec specs[] = {HELP_OPTION, {'f', "force", false}};
  const ParsedArgs parsed = parse_args(args, specs, false);
  if (parsed.has("help")) {
    io.out << CAT_HELP;
    return 0;
  }
  if (parsed.operands.empty()) throw UsageError{"missing FILE"};
  if (parsed.operands.size() > 1) throw UsageError{"unexpected argument '" + shown(parsed.operands[1]) + "'"};
  check_not_terminal(io.out_is_terminal, parsed.has("force"), "restored data");
  const std::string& file = parsed.operands[0];
  const auto source = open_packed(file, io.in);
  StreamWriter writer(io.out);
  try {
    decode_packed(*source, writer);
  } catch (const UnpackError& error) {
    // A write failure reaches this handler as an UnpackError too, so the writer is asked first,
    // then the size limit; what remains is the packed file's own fault.
    if (writer.failed) throw write_failure("standard output", writer.error);
    if (writer.out_of_order) throw Failure{"the decoder wrote out of order; standard output cannot follow it"};
    if (source->over_limit()) throw too_long(file);
    throw Failure{shown_path(file) + ": " + shown_message(error.what())};
  }
  // The last bytes may still sit in the stream's buffer, and their write error shows here at the
  // earliest.
  errno = 0;
  io.out.flush();
  if (!io.out) throw write_failure("standard output", errno);
  return 0;
}

using Command = int (*)(std::span<const std::string_view>, Streams&);

struct CommandEntry {
  std::string_view name;
  // Gets the arguments after the command's name and returns the exit status, or throws UsageError
  // or Failure.
  Command run;
  std::string_view help;
};

// Serves both running a command and "help COMMAND".
constexpr CommandEntry COMMANDS[] = {
    {"pack", pack_command, PACK_HELP},
    {"info", info_command, INFO_HELP},
    {"test", test_command, TEST_HELP},
    {"cat", cat_command, CAT_HELP},
};

// Exact names only; null when there is none. The pointer leads into the constant table and stays
// valid.
const CommandEntry* find_command(std::string_view name) {
  for (const auto& entry : COMMANDS) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

int run_command_line(std::span<const std::string_view> args, std::istream& in, std::ostream& out, std::ostream& err,
                     bool out_is_terminal) {
  Streams io{in, out, err, out_is_terminal};
  if (args.empty()) {
    err << "Usage: vesk COMMAND [OPTION]... FILE...\nTry 'vesk --help'.\n";
    return 2;
  }
  // The general options count in first place only; after a command they belong to that command.
  const std::string_view first = args[0];
  if (first == "-h" || first == "--help") {
    out << MAIN_HELP;
    return 0;
  }
  if (first == "-V" || first == "--version") {
    out << "vesk " VESK_VERSION "\nwrites packed files of version " << unsigned{VERSION_MAJOR} << "."
        << unsigned{VERSION_MINOR} << "\n";
    return 0;
  }
  if (first == "help") {
    if (args.size() == 1) {
      out << MAIN_HELP;
      return 0;
    }
    const CommandEntry* entry = find_command(args[1]);
    if (entry != nullptr && args.size() == 2) {
      out << entry->help;
      return 0;
    }
    // An unknown command is named before surplus arguments. In the other branch the command exists
    // and the count is neither 1 nor 2, so args[2] is there.
    if (entry == nullptr) {
      err << "vesk help: unknown command '" << shown(args[1]) << "'\nTry 'vesk --help'.\n";
    } else {
      err << "vesk help: unexpected argument '" << shown(args[2]) << "'\nTry 'vesk --help'.\n";
    }
    return 2;
  }
  const CommandEntry* entry = find_command(first);
  if (entry == nullptr) {
    err << "vesk: unknown " << (first.starts_with("-") ? "option" : "command") << " '" << shown(first)
        << "'\nTry 'vesk --help'.\n";
    return 2;
  }
  try {
    return entry->run(args.subspan(1), io);
  } catch (const UsageError& error) {
    err << "vesk " << entry->name << ": " << error.message << "\nTry 'vesk " << entry->name << " --help'.\n";
    return 2;
  } catch (const Failure& failure) {
    // What the command wrote before it failed, such as the bytes cat restored, goes out ahead of
    // the message.
    out.flush();
    err << "vesk " << entry->name << ": " << failure.message << "\n";
    return 1;
  } catch (const std::bad_alloc&) {
    err << "vesk " << entry->name << ": out of memory\n";
    return 1;
  }
}

}  // namespace

int run_vesk(std::span<const std::string_view> args, std::istream& in, std::ostream& out, std::ostream& err,
             bool out_is_terminal) {
  const int status = run_command_line(args, in, out, err, out_is_terminal);
  out.flush();
  // Status 1 means that a failure has been reported already, so a broken output is not reported a
  // second time. Statuses 0 and 2 become 1.
  if (!out && status != 1) {
    // Passes 0 because errno was not cleared before this flush and could come from something else.
    err << "vesk: " << write_failure("standard output", 0).message << "\n";
    return 1;
  }
  return status;
}

}  // namespace vesk
