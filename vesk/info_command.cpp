// vesk info: the header and the code trees of packed files.
#include <cstdio>
#include <string>

#include "command.hpp"
#include "inspect.hpp"
#include "options.hpp"
#include "shown.hpp"

namespace vesk::cli {

namespace {

constexpr std::string_view NAME = "info";

constexpr std::string_view HELP =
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

// An UnpackError is turned into a failure that carries the file and the decoder's message, because
// run catches only Failure: an UnpackError leaving here would end the whole command, not just this
// file. What open_packed throws passes through unchanged, as it is called outside the try.
InfoReport inspect_file(const std::string& file, std::istream& in) {
  const auto source = open_packed(file, in);
  try {
    return inspect_packed(*source, [&] { return packed_size(*source, file); });
  } catch (const UnpackError& error) {
    throw decoder_failure(*source, file, error.what());
  }
}

// Builds both lines of one tree from its key prefix: "length" with 5 leaves and a longest code of
// 3 gives "length-leaves: 5" and "length-longest-code: 3", each ended by a newline.
std::string tree_lines(std::string_view tree, const TreeInfo& info) {
  return std::string(tree) + "-leaves: " + std::to_string(info.leaves) + "\n" + std::string(tree) +
         "-longest-code: " + std::to_string(info.longest_code) + "\n";
}

void print_report(std::ostream& out, const std::string& file, const InfoReport& report) {
  // The dash stays when the unpacked size is 0 or less. The report holds a ratio of 0 then, which
  // would otherwise print as 0.000 and look measured; 50 bytes packed from 200 print as 0.250.
  char ratio[32] = "-";
  if (report.unpacked_size > 0) std::snprintf(ratio, sizeof ratio, "%.3f", report.ratio);
  out << "file: " << shown(file) << "\n"
      << "name: " << shown(report.stored_name) << "\n"
      << "version: " << unsigned{report.version.major} << "." << unsigned{report.version.minor} << "\n"
      << "unpacked-size: " << report.unpacked_size << "\n"
      << "packed-size: " << report.packed_size << "\n"
      << "ratio: " << ratio << "\n"
      << tree_lines("literal", report.literal_tree) << tree_lines("length", report.length_tree)
      << tree_lines("distance", report.distance_tree);
}

int run(std::span<const std::string_view> args, Streams& io) {
  const ParsedArgs parsed = parse_args(args, HELP_ONLY, false);
  if (parsed.has("help")) {
    io.out << HELP;
    return 0;
  }
  int status = 0;
  bool first = true;
  for (const auto& file : files_or_stdin(parsed, io)) {
    try {
      const InfoReport result = inspect_file(file, io.in);
      // The separator is written only once inspect_file has succeeded, so a failed file leaves no
      // stray blank line: with a good, a bad and a good file, one blank line stands between the
      // two reports.
      if (!first) io.out << "\n";
      first = false;
      print_report(io.out, file, result);
    } catch (const Failure& failure) {
      report(io, NAME, failure);
      // A later success does not reset this, so one failed file makes the exit status 1 while the
      // remaining files are still shown.
      status = 1;
    }
  }
  return status;
}

}  // namespace

const Command INFO_COMMAND{NAME, run, HELP};

}  // namespace vesk::cli
