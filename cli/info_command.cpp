// vesk info: the header and the code trees of packed files.
#include <string>

#include "code_page.hpp"
#include "command.hpp"
#include "shown.hpp"

namespace vesk::cli {

namespace {

constexpr std::string_view NAME = "info";

constexpr std::string_view HELP =
    "Usage: vesk info [-r] [--json] FILE...\n"
    "Show the header and the code trees of each packed file, one 'key: value'\n"
    "per line, a blank line between files. Nothing after the trees is decoded;\n"
    "from a pipe, a device or standard input the rest is read and counted for\n"
    "packed-size (a stream longer than 2147483647 bytes is refused).\n"
    "\n"
    "Keys: file, name, version, unpacked-size, packed-size, ratio (packed size\n"
    "over unpacked size, '-' when the unpacked size is 0 or less), and for the\n"
    "literal, length and distance trees: <tree>-leaves, <tree>-longest-code (bits).\n"
    "The stored name's bytes other than printable ASCII are shown as \\xHH, a\n"
    "backslash as \\\\; the file as in every message.\n"
    "\n"
    "  -O, --codepage N  read the names of --json in DOS code page N (default 437):\n"
    "                    437, 737, 775, 850, 852, 855, 857, 860 to 866 or 869\n"
    "  -r, --recursive   show the packed files under each FILE that is a folder,\n"
    "                    found by their content, not their names, as 'vesk list -r'\n"
    "      --json        one JSON array for scripts: an object per FILE with these\n"
    "                    keys, the name read in the code page, and 'error' (null,\n"
    "                    or why the FILE could not be read; its other keys are null\n"
    "                    then)\n"
    "  -h, --help        show this help\n";

constexpr OptionSpec SPECS[] = {HELP_OPTION, JSON_OPTION, CODEPAGE_OPTION, RECURSIVE_OPTION};

// Yields two lines, such as "literal-leaves: N" and "literal-longest-code: N", each with its own
// line end.
std::string tree_lines(std::string_view tree, const TreeInfo& info) {
  return std::string(tree) + "-leaves: " + std::to_string(info.leaves) + "\n" + std::string(tree) +
         "-longest-code: " + std::to_string(info.longest_code) + "\n";
}

void print_report(std::ostream& out, const std::string& file, const InfoReport& report) {
  out << "file: " << shown(file) << "\n"
      << "name: " << shown_name(report.stored_name) << "\n"
      << "version: " << version_text(report.version) << "\n"
      << "unpacked-size: " << report.unpacked_size << "\n"
      << "packed-size: " << report.packed_size << "\n"
      << "ratio: " << ratio_text(report.ratio, report.unpacked_size).value_or("-") << "\n"
      << tree_lines("literal", report.literal_tree) << tree_lines("length", report.length_tree)
      << tree_lines("distance", report.distance_tree);
}

// Each file is inspected in full before any of its report is written, so a failure leaves no half
// report. A failed file sets the status to 1 and the loop goes on to the next.
int run(std::span<const std::string_view> args, Streams& io) {
  const ParsedArgs parsed = parse_args(args, SPECS, false);
  if (parsed.has("help")) return show_help(io, HELP);
  const bool json = parsed.has("json");
  const unsigned code_page = code_page_of(parsed);
  // Writes nothing until the first add() or finish(), so creating it without --json has no effect
  // on the output.
  JsonArray array(io.out);
  int status = 0;
  bool first = true;
  const Found found = command_files(parsed, files_or_stdin(parsed, io));
  for (const FoundFile& entry : found.files) {
    const std::string& file = entry.path;
    try {
      // A failure noted while the files were being found is thrown here, so that it is reported in
      // the same way as one from reading.
      if (entry.failure) throw *entry.failure;
      const InfoReport result = inspect_file(entry, io.in).report;
      if (json) {
        // The error member is added as null on success, so that objects have the same keys whether
        // or not the file could be read.
        array.add(info_json(file, &result, code_page).text_or_null("error", std::nullopt));
        continue;
      }
      if (!first) io.out << "\n";
      // Cleared only when a report is about to be printed: a file that failed earlier causes no
      // leading blank line.
      first = false;
      print_report(io.out, file, result);
    } catch (const Failure& failure) {
      report(io, NAME, failure);
      // Only the reason is given, as the path is already in the "file" member.
      if (json) array.add(info_json(file, nullptr, code_page).text("error", failure.reason()));
      status = 1;
    }
  }
  // Needed even when no object was added, since it then writes the empty array.
  if (json) array.finish();
  // Leaves status as it is: the files counted here do not make the command fail.
  report_others(io, NAME, found.others.size());
  return status;
}

}  // namespace

InspectedFile inspect_file(const FoundFile& found, std::istream& in) {
  const std::string& file = found.path;
  const auto source = open_packed(found, in);
  try {
    // The size is passed as a function, so inspect_packed chooses when it is asked for; on a
    // StreamSource, counting to the end drops bytes not yet read. Braced values are evaluated left
    // to right, so the stamp is taken after the inspection.
    return {inspect_packed(*source, [&] { return packed_size(*source, file); }), source->stamp()};
  } catch (const UnpackError& error) {
    // Only decoding errors are reworded with the file's path; a Failure thrown while reading
    // passes through as it is.
    throw decoder_failure(*source, file, error.what());
  }
}

// A null report gives an object with the file's path and null for the other keys. With sized
// false, packed-size and ratio are null even for a known report, for a caller that has not counted
// the packed bytes.
JsonObject info_json(const std::string& file, const InfoReport* report, unsigned code_page, bool sized) {
  const bool known = report != nullptr;
  sized = sized && known;
  // Without a report an empty one stands in, so that the expressions below can be evaluated;
  // when() then throws their values away.
  const InfoReport r = known ? *report : InfoReport{};
  const auto when = [known](auto value) { return known ? std::optional(value) : std::nullopt; };
  const auto count = [&](std::size_t value) { return when(static_cast<std::int64_t>(value)); };
  JsonObject object;
  object.text("file", file)
      .text_or_null("name", when(to_utf8(r.stored_name, code_page)))
      .text_or_null("version", when(version_text(r.version)))
      .number("unpacked-size", when(r.unpacked_size))
      .number("packed-size", sized ? std::optional(r.packed_size) : std::nullopt)
      .raw_or_null("ratio", sized ? ratio_text(r.ratio, r.unpacked_size) : std::nullopt);
  // Builds the keys from the tree's name, "literal-leaves" and "literal-longest-code" for the
  // first; they must stay the same as those tree_lines prints.
  for (const auto& [tree, info] : {std::pair{"literal", r.literal_tree}, std::pair{"length", r.length_tree},
                                   std::pair{"distance", r.distance_tree}}) {
    object.number(std::string(tree) + "-leaves", count(info.leaves))
        .number(std::string(tree) + "-longest-code", when(std::int64_t{info.longest_code}));
  }
  return object;
}

const Command INFO_COMMAND{NAME, run, HELP};

}  // namespace vesk::cli
