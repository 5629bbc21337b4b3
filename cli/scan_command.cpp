// vesk scan: the packed files inside any file, found by their content.
#include <algorithm>
#include <string>
#include <vector>

#include "code_page.hpp"
#include "command.hpp"
#include "plain_words.hpp"
#include "scanned.hpp"
#include "shown.hpp"
#include "table.hpp"

namespace vesk::cli {

namespace {

constexpr std::string_view NAME = "scan";

// The help and the manual state the library's bound on what a deep scan
// restores.
static_assert(ScanOptions{}.deep_total == std::int64_t{4} << 30);

constexpr std::string_view HELP =
    "Usage: vesk scan [--deep[=N]] [--json] FILE...\n"
    "Find the packed files inside each FILE at any offset: disk images (deleted\n"
    "files still on them too), CD images, installers, tar files, memory dumps.\n"
    "A find is a place holding the magic, a header of version 1.10 with a name a\n"
    "packer stores, and code trees that decode; its body is then decoded, writing\n"
    "nothing. One line per find: its offset, its packed length (the bytes the\n"
    "decoding took; for a damaged find, up to where it failed), the unpacked size,\n"
    "the status, the stored name read in its code page, the find it lies in\n"
    "('In', when it lies inside another's packed bytes) and the FILE; then the\n"
    "totals and a summary line: the finds, the damaged and suspect ones, and the\n"
    "rejected candidates (places with the magic and no such header and trees).\n"
    "Status: whole; suspect (decoded, but shows what a sound packer never\n"
    "writes, as 'vesk test' says); damaged (the body does not decode, runs into\n"
    "another packed file, as a fragmented file does, or holds 64 zero bytes in a\n"
    "row, as where a file was cut short: no packer writes them).\n"
    "Why a find is suspect or damaged is said on standard error:\n"
    "  vesk scan: FILE: at OFFSET: WHY\n"
    "Names come from the packed files only, never from a file system; 'vesk\n"
    "unpack --scan' restores the finds.\n"
    "A FILE that is not a regular file (a pipe, a device, standard input) is\n"
    "first read whole into a temporary file.\n"
    "Exit status: 0 when every FILE was scanned (whether or not anything was\n"
    "found), 1 when one could not be read (its finds before the failure are\n"
    "listed), 2 for a command-line error.\n"
    "\n"
    "  -O, --codepage N   read stored names in DOS code page N (default 437):\n"
    "                     437, 737, 775, 850, 852, 855, 857, 860 to 866 or 869\n"
    "      --deep[=N]     scan the bytes each find restores too, to N layers\n"
    "                     (1 to 99, default 3): a find there is placed after the\n"
    "                     find that holds it and a colon ('10:700': at 700 of\n"
    "                     what the find at 10 restores); of each FILE, 4 GiB\n"
    "                     of restored bytes at most are scanned: the finds met\n"
    "                     after them are not looked into, as the summary says\n"
    "      --json         one JSON array for scripts: an object per find with\n"
    "                     'file', 'place' (as above), 'offset', 'depth',\n"
    "                     'packed-length', 'end-known', 'name', 'version',\n"
    "                     'unpacked-size', 'output-size', 'status', 'warning'\n"
    "                     (null, or why it is suspect or damaged), 'in' (null,\n"
    "                     or the place of the find whose packed or restored\n"
    "                     bytes hold it) and 'in-restored'; the summary line\n"
    "                     goes to standard error\n"
    "  -h, --help         show this help\n";

constexpr OptionSpec SPECS[] = {HELP_OPTION, JSON_OPTION, CODEPAGE_OPTION, DEEP_OPTION};

// The finds of one FILE in the order they were reported. A find names its container by its index
// in this vector, so the vector must not be sorted or thinned out.
struct Scanned {
  std::string file;
  std::vector<Find> finds;
};

// Why a find is not whole, as the user is told it.
std::optional<std::string> find_warning(const Find& find) {
  // A suspect find decoded and has no code, so its message is used as it is. A find with a code
  // gets the "does not decode" wording, while damage without a code also keeps its own message.
  if (find.status == FindStatus::whole) return std::nullopt;
  if (find.code) return "does not decode: " + explained(*find.code, unframed(find.message));
  return find.message;
}

// The place of the find whose packed bytes hold finds[i], or nothing.
std::optional<std::string> packed_container(const std::vector<Find>& finds, std::size_t i) {
  // A find in restored bytes has a container too, but its place already shows it, so it gives
  // nothing here and the In column is left for finds within packed bytes.
  if (!finds[i].container || finds[i].in_restored) return std::nullopt;
  return find_place(finds, *finds[i].container);
}

// Takes the whole vector and an index, not a single find, because the places of the find and of
// its container are worked out from the other entries.
JsonObject find_json(const std::string& file, const std::vector<Find>& finds, std::size_t i, unsigned code_page) {
  const Find& find = finds[i];
  JsonObject object;
  // Unlike the table's In column, "in" also names a container whose restored bytes hold the find;
  // "in-restored" tells the two cases apart. The unpacked size is the one the header states,
  // reported beside the output size.
  object.text("file", file)
      .text("place", find_place(finds, i))
      .number("offset", find.offset)
      .number("depth", find.depth)
      .number("packed-length", find.packed_length)
      .boolean("end-known", find.end_known)
      .text("name", to_utf8(find.head.stored_name, code_page))
      .text("version", version_text(find.head.version))
      .number("unpacked-size", find.head.unpacked_size)
      .number("output-size", find.output_size)
      .text("status", status_name(find.status))
      .text_or_null("warning", find_warning(find))
      .text_or_null("in", find.container ? std::optional(find_place(finds, *find.container)) : std::nullopt)
      .boolean("in-restored", find.in_restored);
  return object;
}

void print_table(std::ostream& out, const std::vector<Scanned>& scanned, unsigned code_page) {
  // A first pass over all the finds settles whether the In column is needed, since the columns are
  // fixed before any row is added. A single find inside another's packed bytes, in any FILE,
  // brings the column in for all of them.
  bool inside = false;
  std::size_t count = 0;
  for (const Scanned& s : scanned) {
    for (std::size_t i = 0; i < s.finds.size(); ++i) inside = inside || packed_container(s.finds, i).has_value();
    count += s.finds.size();
  }
  std::vector<Column> columns = {{"Offset", Align::right, false},
                                 {"Packed", Align::right, true},
                                 {"Unpacked", Align::right, true},
                                 {"Status", Align::left, false},
                                 {"Name", Align::left, true}};
  // This condition is repeated for the rows and the totals; all three must agree, or the File
  // cells would land under the wrong heading.
  if (inside) columns.push_back({"In", Align::right, false});
  columns.push_back({"File", Align::left, false});
  Table table(std::move(columns));
  std::int64_t total_packed = 0;
  std::int64_t total_unpacked = 0;
  for (const Scanned& s : scanned) {
    for (std::size_t i = 0; i < s.finds.size(); ++i) {
      const Find& find = s.finds[i];
      // The offset cell is the find's place as text, not a plain number, because a deep find is
      // written as a path such as 10:700.
      std::vector<std::string> cells = {find_place(s.finds, i), std::to_string(find.packed_length),
                                        std::to_string(find.head.unpacked_size), std::string(status_name(find.status)),
                                        shown_text(to_utf8(find.head.stored_name, code_page))};
      if (inside) cells.push_back(packed_container(s.finds, i).value_or(""));
      cells.push_back(shown(s.file));
      table.add(std::move(cells));
      // Restored layers are counted once, in the find that holds them.
      if (find.depth == 0 && !packed_container(s.finds, i)) {
        total_packed += find.packed_length;
        // A header may state a negative size; counted as 0, it cannot lower the total of the other
        // finds.
        total_unpacked += std::max<std::int64_t>(find.head.unpacked_size, 0);
      }
    }
  }
  // The count covers every find, nested ones included, so it can be larger than the number of
  // finds behind the two sums.
  std::vector<std::string> totals = {"", std::to_string(total_packed), std::to_string(total_unpacked), "",
                                     std::to_string(count) + (count == 1 ? " find" : " finds")};
  if (inside) totals.emplace_back();
  totals.emplace_back();
  table.print(out, std::move(totals));
}

// "3 found (1 damaged, 0 suspect), 2 candidates rejected", and when a deep
// scan spent its bytes, "; 5 not looked into".
std::string summary_line(const ScanSummary& summary) {
  // Only "candidate" changes with its number: one find and one rejection give "1 found (0 damaged,
  // 0 suspect), 1 candidate rejected".
  std::string line = std::to_string(summary.found) + " found (" + std::to_string(summary.damaged) + " damaged, " +
                     std::to_string(summary.suspect) + " suspect), " + std::to_string(summary.rejected) +
                     (summary.rejected == 1 ? " candidate" : " candidates") + " rejected";
  if (summary.not_looked_into > 0) line += "; " + std::to_string(summary.not_looked_into) + " not looked into";
  return line;
}

int run(std::span<const std::string_view> args, Streams& io) {
  const ParsedArgs parsed = parse_args(args, SPECS, false);
  // Comes before the operands are read, so asking for help neither needs a FILE nor waits on
  // standard input.
  if (parsed.has("help")) return show_help(io, HELP);
  const bool json = parsed.has("json");
  const unsigned code_page = code_page_of(parsed);
  // Only the depth comes from the command line; the other scan limits keep the library's defaults,
  // among them the 4 GiB bound asserted above.
  const ScanOptions options{.depth = deep_of(parsed)};
  JsonArray array(io.out);
  std::vector<Scanned> scanned;
  ScanSummary total;
  int status = 0;
  for (const std::string& file : files_or_stdin(parsed, io)) {
    // The entry is made before the file is opened, so a FILE that fails early simply has no finds.
    // The reference holds for the whole pass, as scanned grows only here.
    Scanned& s = scanned.emplace_back(Scanned{file, {}});
    ScanSummary summary;  // counted also when the scan fails
    try {
      const auto source = open_scanned(file, io.in);
      // The callback runs for each find as the scan meets it, so warnings and JSON objects come
      // out during the scan, and those already given stand if it fails later.
      scan_source(*source, file, options, summary, [&](const Find& find) {
        // Stored before anything is said about it: find_place and find_json look the find up by
        // its index, and its container must already be in the vector as well.
        s.finds.push_back(find);
        const std::size_t i = s.finds.size() - 1;
        // A suspect or damaged find is reported but leaves the exit status alone; only a Failure
        // that ends a FILE's scan sets it to 1.
        if (const auto warning = find_warning(find)) {
          report(io, NAME, Failure(file, "at " + find_place(s.finds, i) + ": " + *warning));
        }
        if (json) array.add(find_json(file, s.finds, i, code_page));
        return true;
      });
    } catch (const Failure& failure) {
      report(io, NAME, failure);
      status = 1;
    }
    // Added after the try block, so the finds counted before a failure are in the totals too.
    total.found += summary.found;
    total.damaged += summary.damaged;
    total.suspect += summary.suspect;
    total.rejected += summary.rejected;
    total.not_looked_into += summary.not_looked_into;
  }
  if (json) {
    array.finish();
    // In JSON mode standard output must hold nothing but the array, so the summary goes out the
    // way messages do. It is no failure and does not change the status.
    report(io, NAME, Failure::plain(summary_line(total)));
  } else {
    // The table waits for the last FILE, because one late find can add the In column to every row.
    print_table(io.out, scanned, code_page);
    io.out << summary_line(total) << "\n";
  }
  return status;
}

}  // namespace

// NAME, run and HELP are local to this source file; this constant is what makes them reachable
// from outside it.
const Command SCAN_COMMAND{NAME, run, HELP};

}  // namespace vesk::cli
