// vesk cat: the restored bytes to standard output.
#include <cerrno>
#include <string>

#include "command.hpp"
#include "decode.hpp"
#include "options.hpp"

namespace vesk::cli {

namespace {

constexpr std::string_view HELP =
    "Usage: vesk cat FILE\n"
    "Write the bytes FILE restores to standard output, nothing else ('-': read\n"
    "the packed file from standard input). The bytes are exactly those veskador\n"
    "writes; after a failure, those restored before it.\n"
    "\n"
    "  -f, --force  write to a terminal too\n"
    "  -h, --help   show this help\n";

constexpr OptionSpec SPECS[] = {HELP_OPTION, {'f', "force", false}};

// The decoder writes at increasing offsets, each block right after the last:
// that is a stream.
class StreamWriter final : public Writer {
 public:
  explicit StreamWriter(std::ostream& out) : out_(out) {}
  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override {
    if (offset != position_) {
      out_of_order_ = true;
      return -1;
    }
    if (failed_) return -1;  // keeps the reason of the first failure
    errno = 0;
    out_.write(reinterpret_cast<const char*>(buffer), static_cast<std::streamsize>(count));
    if (!out_) {
      failed_ = true;
      error_ = errno;
      return -1;
    }
    position_ += static_cast<std::int64_t>(count);
    return static_cast<std::int64_t>(count);
  }
  // Throws Failure when the decoder failed because of a write.
  void check() const {
    if (failed_) throw write_failure("standard output", error_);
    if (out_of_order_) throw Failure::plain("the decoder wrote out of order; standard output cannot follow it");
  }

 private:
  std::ostream& out_;
  std::int64_t position_ = 0;
  bool failed_ = false;
  int error_ = 0;  // errno of the failed write
  bool out_of_order_ = false;
};

int run(std::span<const std::string_view> args, Streams& io) {
  const ParsedArgs parsed = parse_args(args, SPECS, false);
  if (parsed.has("help")) {
    io.out << HELP;
    return 0;
  }
  const std::string& file = parsed.single_operand();
  check_not_terminal(io.out_is_terminal, parsed.has("force"), "restored data");
  const auto source = open_packed(file, io.in);
  StreamWriter writer(io.out);
  try {
    decode_packed(*source, writer);
  } catch (const UnpackError& error) {
    writer.check();
    throw decoder_failure(*source, file, error.what());
  }
  errno = 0;
  io.out.flush();
  if (!io.out) throw write_failure("standard output", errno);
  return 0;
}

}  // namespace

const Command CAT_COMMAND{"cat", run, HELP};

}  // namespace vesk::cli
