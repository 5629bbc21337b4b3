// vesk list: one line per packed file, for people; or JSON for scripts.
#include <time.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "code_page.hpp"
#include "command.hpp"
#include "hashes.hpp"
#include "plain_words.hpp"
#include "shown.hpp"
#include "table.hpp"
#include "walk.hpp"

namespace vesk::cli {

namespace {

constexpr std::string_view NAME = "list";

constexpr std::string_view HELP =
    "Usage: vesk list [-r] [--hash[=LIST]] [--json] FILE...\n"
    "List packed files, one line each: the unpacked size, the packed size, the\n"
    "ratio (packed size over unpacked size, '-' when the unpacked size is 0 or\n"
    "less), the date and time the packed file was last modified (local time;\n"
    "'-' for a stream), the version when it is not 1.10, the stored name read\n"
    "in its code page, the digests asked for, and the FILE; then the totals.\n"
    "Only the header and the trees are read, unless --hash asks for digests:\n"
    "then each file is decoded whole, writing nothing. A FILE that cannot be\n"
    "read or is not a packed file (with --hash, one that does not decode) is\n"
    "reported on standard error and the others are listed; the exit status is 1.\n"
    "\n"
    "  -r, --recursive    list the packed files under each FILE that is a folder,\n"
    "                     found by their content, not their names; the other\n"
    "                     files are counted on standard error, but one named\n"
    "                     *.PAK (any case) is reported as not a packed file\n"
    "  -O, --codepage N   read stored names in DOS code page N (default 437):\n"
    "                     437, 737, 775, 850, 852, 855, 857, 860 to 866 or 869\n"
    "      --hash[=LIST]  a column for each digest of the bytes a file restores,\n"
    "                     to check a collection against a catalogue of known\n"
    "                     files without restoring it: LIST names them,\n"
    "                     comma-separated, of md5, sha1 and sha256 (alone,\n"
    "                     --hash gives sha256)\n"
    "      --json         one JSON array for scripts: an object per FILE with the\n"
    "                     keys of 'vesk info --json', 'date' (UTC, or null),\n"
    "                     'warning', 'md5', 'sha1' and 'sha256' (the digest, or\n"
    "                     null when not asked for): each FILE is decoded for it,\n"
    "                     writing nothing, and 'warning' is null, or 'decoded,\n"
    "                     but may be damaged: ...' as 'vesk test' says it, or\n"
    "                     'does not decode: ' and why\n"
    "  -h, --help         show this help\n";

// The order here has no effect on parsing: parse_args looks each option up by its long or short
// name, and run asks for the results by long name.
constexpr OptionSpec SPECS[] = {HELP_OPTION, JSON_OPTION, RECURSIVE_OPTION, CODEPAGE_OPTION, HASH_OPTION};

// Local time for people, as a file manager shows it.
std::pair<std::string, std::string> local_date_and_time(const FileTime& stamp) {
  // The conversion uses whole seconds since the epoch, so any finer part of the stamp has no
  // effect on what is shown.
  const time_t seconds = static_cast<time_t>(stamp.seconds);
  struct tm fields {};
  // localtime_r returns null when the year does not fit struct tm. The row then shows '-' in both
  // columns, as a stream without a stamp does, and the file is still listed.
  if (::localtime_r(&seconds, &fields) == nullptr) return {"-", "-"};
  char date[32];
  char time[16];
  // strftime returns 0 when the text does not fit and leaves the buffer's contents unspecified, so
  // neither buffer may be read after a failure. An ordinary date such as 2024-01-31 needs 11 bytes
  // with its terminator.
  if (std::strftime(date, sizeof date, "%Y-%m-%d", &fields) == 0 ||
      std::strftime(time, sizeof time, "%H:%M", &fields) == 0)
    return {"-", "-"};
  // The pair's strings copy both arrays here, before the arrays go out of scope.
  return {date, time};
}

// UTC for scripts, in the form every date parser reads.
std::optional<std::string> utc_date(const std::optional<FileTime>& stamp) {
  // A source without a modification time gives null in the JSON, not a made-up date.
  if (!stamp) return std::nullopt;
  const time_t seconds = static_cast<time_t>(stamp->seconds);
  struct tm fields {};
  if (::gmtime_r(&seconds, &fields) == nullptr) return std::nullopt;
  // 2024-01-31T12:00:00Z takes 21 bytes with its terminator; the rest is room for years of more
  // than four digits.
  char date[48];
  if (std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &fields) == 0) return std::nullopt;
  return date;
}

// One table row, kept until every FILE has been read. The member order matters: print_table
// unpacks it by position. Without --hash the digests stay empty, and in JSON mode no Listed is
// made.
struct Listed {
  std::string file;
  InspectedFile found;
  HexDigests digests;
};

// The columns, each row's cells and the totals are built separately, and a cell finds its column
// by position alone. A column added or made conditional in one of the three must be changed the
// same way in the other two.
void print_table(std::ostream& out, const std::vector<Listed>& listed, unsigned code_page, DigestSet hashes) {
  // The Version column exists only if at least one listed file has an unexpected version, so all
  // the rows must be known before the columns are chosen.
  const bool versions =
      std::any_of(listed.begin(), listed.end(), [](const Listed& l) { return !l.found.report.version.expected(); });
  std::vector<Column> columns = {{"Unpacked", Align::right, true},
                                 {"Packed", Align::right, true},
                                 {"Ratio", Align::right, true},
                                 {"Date", Align::left, false},
                                 {"Time", Align::left, false}};
  if (versions) columns.push_back({"Version", Align::left, false});
  columns.push_back({"Name", Align::left, true});
  // Digest columns follow the order of DIGEST_KINDS, not the order typed in LIST. The loops for
  // the cells and the totals walk the same array, which keeps them aligned.
  for (const DigestKind kind : DIGEST_KINDS) {
    if (hashes.has(kind)) columns.push_back({hash_title(kind), Align::left, false});
  }
  columns.push_back({"File", Align::left, false});
  Table table(std::move(columns));
  // A negative unpacked size restores nothing: it adds nothing to the total.
  std::int64_t total_unpacked = 0;
  std::int64_t total_packed = 0;
  for (const auto& [file, found, digests] : listed) {
    const InfoReport& r = found.report;
    const auto [date, time] =
        found.stamp ? local_date_and_time(*found.stamp) : std::pair<std::string, std::string>{"-", "-"};
    // A negative unpacked size is printed as it stands; only its ratio becomes '-'. The total
    // below treats it as 0.
    std::vector<std::string> cells = {std::to_string(r.unpacked_size), std::to_string(r.packed_size),
                                      ratio_text(r.ratio, r.unpacked_size).value_or("-"), date, time};
    // Once the column exists, a file of the expected version still needs a cell, left blank so
    // that the unusual versions stand out.
    if (versions) cells.push_back(r.version.expected() ? "" : version_text(r.version));
    // The stored name is raw code page bytes, so it is converted to UTF-8 before shown_text
    // prepares it for display.
    cells.push_back(shown_text(to_utf8(r.stored_name, code_page)));
    for (const DigestKind kind : DIGEST_KINDS) {
      if (hashes.has(kind)) cells.push_back(digests.of(kind).value_or("-"));
    }
    cells.push_back(shown(file));
    table.add(std::move(cells));
    // Sizes of 1000 and -5 add up to 1000 here, while the packed sizes of both files still count
    // in full.
    total_unpacked += std::max<std::int64_t>(r.unpacked_size, 0);
    total_packed += r.packed_size;
  }
  // The ratio is that of the sums, not a mean of the rows: files packed from 1000 to 100 and from
  // 3000 to 2100 give 2200 over 4000. The two empty cells stand under Date and Time.
  std::vector<std::string> totals = {
      std::to_string(total_unpacked), std::to_string(total_packed),
      ratio_text(packed_ratio(total_packed, total_unpacked), total_unpacked).value_or("-"), "", ""};
  if (versions) totals.emplace_back();
  // The count of files stands under Name, after the optional Version cell. Failed files are not in
  // listed and so are not counted.
  totals.push_back(std::to_string(listed.size()) + (listed.size() == 1 ? " file" : " files"));
  for (const DigestKind kind : DIGEST_KINDS) {
    if (hashes.has(kind)) totals.emplace_back();
  }
  totals.emplace_back();
  table.print(out, std::move(totals));
}

// A body that does not decode is still listed, from its head, as the
// table lists it; the warning says so.
std::optional<std::string> listed_warning(const TestReport& report) {
  // A failed decode takes precedence: a warning the report may also carry is not shown.
  if (!report.ok) return "does not decode: " + explained(report.code, unframed(report.message));
  if (!report.warning.empty()) return report.warning;
  return std::nullopt;
}

// One decode of the whole FILE gives the head, the warning and the digests.
JsonObject listed_json(const FoundFile& entry, std::istream& in, unsigned code_page, DigestSet hashes) {
  const std::string& file = entry.path;
  const auto source = open_packed(entry, in);
  // The source must outlive this call, since its size and stamp are read again below.
  const TestReport report = test_source(*source, file, hashes);
  // No head to list, or digests asked for and none to be had (a failure, as
  // in the table).
  if (!report.head || (!report.ok && !hashes.empty())) throw decoder_failure(*source, file, report.message);
  // A copy, because the packed size may have to be replaced while the report stays const.
  InfoReport info = *report.info;
  // After a failed decode the packed size is taken from the source itself, not from the decoder's
  // report.
  if (!report.ok) set_size(info, packed_size(*source, file));
  JsonObject object = info_json(file, &info, code_page)
                          .text_or_null("date", utc_date(source->stamp()))
                          .text_or_null("warning", listed_warning(report));
  // A listed file gets an "error" of null, so that its object has the same key as the one run
  // builds for a failure.
  return add_hashes(object, report.digests).text_or_null("error", std::nullopt);
}

int run(std::span<const std::string_view> args, Streams& io) {
  const ParsedArgs parsed = parse_args(args, SPECS, false);
  // Help is answered before the operands are looked at, so 'vesk list -h' works without a FILE.
  if (parsed.has("help")) return show_help(io, HELP);
  const bool json = parsed.has("json");
  const unsigned code_page = code_page_of(parsed);
  const DigestSet hashes = asked_hashes(parsed);
  JsonArray array(io.out);
  std::vector<Listed> listed;
  int status = 0;
  // A missing FILE throws UsageError here, outside the try below, so it ends the command instead
  // of counting as one file's failure.
  const Found found = command_files(parsed, parsed.file_operands());
  for (const FoundFile& entry : found.files) {
    const std::string& file = entry.path;
    try {
      // A failure met while the files were being gathered is thrown only now, so it is reported in
      // its place among the others and handled like a failure to read.
      if (entry.failure) throw *entry.failure;
      if (json) {
        // The object is complete before add is called. If listed_json throws, nothing has been
        // added yet, and the handler adds the single object for this entry.
        array.add(listed_json(entry, io.in, code_page, hashes));
      } else if (hashes.empty()) {
        listed.push_back({file, inspect_file(entry, io.in), {}});
      } else {
        TestedFile tested = test_file(entry, io.in, hashes);
        // The table has no column for a warning, so with --hash a file that does not decode is
        // reported and left out, not shown with blank digests.
        if (!tested.report.ok) throw decoder_failure(file, tested.report.message);
        listed.push_back({file, {*tested.report.info, tested.stamp}, std::move(tested.report.digests)});
      }
    } catch (const Failure& failure) {
      report(io, NAME, failure);
      if (json) {
        // Scripts still get an object for the failed file: a null report goes to info_json, date
        // and warning are null, and "error" holds the reason.
        JsonObject object = info_json(file, nullptr, code_page)
                                .text_or_null("date", std::nullopt)
                                .text_or_null("warning", std::nullopt);
        array.add(add_hashes(object, {}).text("error", failure.reason()));
      }
      status = 1;
    }
  }
  if (json) {
    array.finish();
  } else {
    // Printed even when no file could be listed; the totals then read "0 files".
    print_table(io.out, listed, code_page, hashes);
  }
  report_others(io, NAME, found.others.size());
  return status;
}

}  // namespace

const Command LIST_COMMAND{NAME, run, HELP};

}  // namespace vesk::cli
