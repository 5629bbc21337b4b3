// vesk cat: the restored bytes to standard output.
#include <cerrno>
#include <string>

#include "command.hpp"
#include "decode.hpp"
#include "options.hpp"
#include "packed_format.hpp"

namespace vesk::cli {

namespace {

constexpr std::string_view HELP =
    "Usage: vesk cat [FILE]\n"
    "Write the bytes FILE restores to standard output, nothing else ('-', or no\n"
    "FILE when standard input is not a terminal: read the packed file from\n"
    "standard input). The bytes are exactly those veskador writes; after a\n"
    "failure, those restored before it.\n"
    "\n"
    "  -f, --force  write to a terminal too\n"
    "  -h, --help   show this help\n";

constexpr OptionSpec SPECS[] = {HELP_OPTION, {'f', "force", false}};

int run(std::span<const std::string_view> args, Streams& io) {
  const ParsedArgs parsed = parse_args(args, SPECS, false);
  if (parsed.has("help")) return show_help(io, HELP);
  // With no operand, files_or_stdin gives a list holding just "-" or throws, so taking element 0
  // is sound.
  const std::string file = parsed.operands.empty() ? files_or_stdin(parsed, io)[0] : parsed.single_operand();
  // The refusal comes before the input is opened, so nothing is read when the output is not
  // wanted.
  check_not_terminal(io.out_is_terminal, parsed.has("force"), "restored data");
  // As open_packed reads it, but a folder is refused without its "use -r":
  // cat restores one file.
  const auto source = open_input(file, io.in, MAX_UNPACKED_SIZE, StreamMode::forward);
  StreamWriter writer(io.out);
  try {
    decode_packed(*source, writer);
  } catch (const UnpackError& error) {
    // A write that fails makes the decoder stop with an error of its own. Asking the writer first
    // reports the output as the cause; only when it has no complaint is the packed file blamed.
    writer.check();
    throw decoder_failure(*source, file, error.what());
  }
  // Cleared so that a flush failing without setting errno is not explained by an older error.
  errno = 0;
  io.out.flush();
  if (!io.out) throw write_failure("standard output", errno);
  return 0;
}

}  // namespace

const Command CAT_COMMAND{"cat", run, HELP};

}  // namespace vesk::cli
