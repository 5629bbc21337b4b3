// vesk test: decode packed files completely, writing nothing.
#include <string>

#include "command.hpp"
#include "hashes.hpp"
#include "packed_format.hpp"
#include "plain_words.hpp"
#include "shown.hpp"

namespace vesk::cli {

namespace {

constexpr std::string_view NAME = "test";

// The line formats quoted here are put together by print_report and the JSON keys by report_json,
// so a change of wording there has to be made here as well.
constexpr std::string_view HELP =
    "Usage: vesk test [-r] [--hash[=LIST]] [--json] [--strict] FILE...\n"
    "Decode each packed file completely, writing nothing. One line per file:\n"
    "  FILE: OK[ (version X.Y, not 1.10)], N bytes after the last token[, the last\n"
    "    token ends M bytes past the unpacked size (S)][, sha256 HEX]\n"
    "  FILE: FAILED: MESSAGE\n"
    "The version note marks a file veskador warns about (\"Wrong Version\") but\n"
    "restores. MESSAGE is the decoder's own message without its surrounding line\n"
    "breaks. A file that decodes but shows what a sound packer never writes (bytes\n"
    "after the last token, a last token past the unpacked size, bits set after\n"
    "the last token, a symbol given twice in a code tree) has its OK line, and on\n"
    "standard error:\n"
    "  vesk test: FILE: decoded, but may be damaged: SIGN[; SIGN...]\n"
    "Pipes, devices and standard input are read once, as they come, and refused\n"
    "beyond 2147483647 bytes.\n"
    "Exit status 1 if any file failed (or, with --strict, may be damaged).\n"
    "\n"
    "  -O, --codepage N   read the names of --json in DOS code page N (default\n"
    "                     437): 437, 737, 775, 850, 852, 855, 857, 860 to 866 or\n"
    "                     869\n"
    "  -r, --recursive    test the packed files under each FILE that is a folder,\n"
    "                     found by their content, not their names, as 'vesk list -r'\n"
    "      --hash[=LIST]  give the digests of the bytes each file restores, made\n"
    "                     while decoding, to check a collection against a\n"
    "                     catalogue of known files without restoring it: LIST\n"
    "                     names them, comma-separated, of md5, sha1 and sha256\n"
    "                     (alone, --hash gives sha256); shown as 'md5 HEX, sha1\n"
    "                     HEX, sha256 HEX' at the end of the OK line\n"
    "      --json         one JSON array for scripts: an object per FILE with the\n"
    "                     keys of 'vesk info --json', 'ok', 'trailing-bytes',\n"
    "                     'overshoot', 'warning' (null, or the text after 'FILE: '\n"
    "                     above), 'md5', 'sha1' and 'sha256' (the digest, or null\n"
    "                     when not asked for or the file failed) and 'error'\n"
    "                     (null, or MESSAGE, or why the FILE could not be read)\n"
    "      --strict       exit status 1 for a file that may be damaged, too\n"
    "  -h, --help         show this help\n";

// run looks these options up by their long names as plain strings, so renaming "strict" here
// without changing the lookup there would compile and leave the option without effect.
constexpr OptionSpec SPECS[] = {HELP_OPTION,      JSON_OPTION, CODEPAGE_OPTION,
                                RECURSIVE_OPTION, HASH_OPTION, {0, "strict", false}};

// Builds the line piece by piece, each optional part bringing its own separator in front. A sound
// file of the expected version with 3 trailing bytes and no digests asked for gives "FILE: OK, 3
// bytes after the last token". The trailing count is shown even when it is 0, the overshoot only
// when above 0.
void print_report(std::ostream& out, const std::string& file, const TestReport& report) {
  out << shown(file) << ": ";
  // The failed case has to return here: the code below dereferences report.head, which it relies
  // on only for a file that decoded.
  if (!report.ok) {
    out << "FAILED: " << shown_message(report.message) << "\n";
    return;
  }
  out << "OK";
  if (const Version v = report.head->version; !v.expected()) {
    out << " (version " << version_text(v) << ", not " << version_text({VERSION_MAJOR, VERSION_MINOR}) << ")";
  }
  out << ", " << byte_count(report.trailing_bytes) << " after the last token";
  if (report.overshoot > 0) {
    out << ", the last token ends " << byte_count(report.overshoot) << " past the unpacked size ("
        << report.head->unpacked_size << ")";
  }
  if (const std::string hashes = hashes_text(report.digests); !hashes.empty()) out << ", " << hashes;
  out << "\n";
}

// report is null for a file that could not be read, for the reason given.
JsonObject report_json(const std::string& file, const TestReport* report, unsigned code_page,
                       const std::string& reason = {}) {
  // False both for a file that could not be read and for one that failed to decode; the two differ
  // below only in where the error text comes from.
  const bool ok = report != nullptr && report->ok;
  // Turns a count into null unless the file decoded, so a script can tell "0 trailing bytes" from
  // "not known". The argument is evaluated before the call, which is why the callers below test ok
  // again before they touch report: it may be null.
  const auto when_ok = [ok](std::int64_t value) { return ok ? std::optional(value) : std::nullopt; };
  JsonObject object = info_json(file, report != nullptr && report->info ? &*report->info : nullptr, code_page, ok);
  object.boolean("ok", ok)
      .number("trailing-bytes", when_ok(ok ? report->trailing_bytes : 0))
      .number("overshoot", when_ok(ok ? report->overshoot : 0))
      .text_or_null("warning", ok && !report->warning.empty() ? std::optional(report->warning) : std::nullopt);
  // Without a report, empty digests stand in. The error is null on success, the decoder's message
  // without its framing when decoding failed, and reason when the file could not be read.
  add_hashes(object, report != nullptr ? report->digests : HexDigests{})
      .text_or_null("error", ok ? std::nullopt
                                : std::optional<std::string>(report != nullptr ? unframed(report->message) : reason));
  return object;
}

// Tests the files one after another in the order found and goes on after a failure. status starts
// at 0 and is only ever raised to 1, so a later good file cannot hide an earlier bad one.
int run(std::span<const std::string_view> args, Streams& io) {
  const ParsedArgs parsed = parse_args(args, SPECS, false);
  if (parsed.has("help")) return show_help(io, HELP);
  const bool json = parsed.has("json");
  const unsigned code_page = code_page_of(parsed);
  const DigestSet hashes = asked_hashes(parsed);
  const bool strict = parsed.has("strict");
  JsonArray array(io.out);
  int status = 0;
  const Found found = command_files(parsed, files_or_stdin(parsed, io));
  for (const FoundFile& entry : found.files) {
    const std::string& file = entry.path;
    try {
      // A failure met while the files were gathered is thrown here so that it takes the same path
      // as one met on opening: a message, a JSON object with the reason, and status 1.
      if (entry.failure) throw *entry.failure;
      // A damaged file is a result, reported on the file's line.
      const TestReport result = test_file(entry, io.in, hashes).report;
      if (json) {
        array.add(report_json(file, &result, code_page));
      } else {
        print_report(io.out, file, result);
      }
      // The warning goes through report with --json too, besides its key in the object. The file
      // still counts as decoded, so by itself this changes the exit status only under --strict.
      if (!result.warning.empty()) {
        report(io, NAME, Failure(file, result.warning));
        if (strict) status = 1;
      }
      if (!result.ok) status = 1;
    } catch (const Failure& failure) {
      report(io, NAME, failure);
      if (json) array.add(report_json(file, nullptr, code_page, failure.reason()));
      status = 1;
    }
  }
  // Must follow the loop, since each file, unreadable ones included, adds its object there.
  if (json) array.finish();
  report_others(io, NAME, found.others.size());
  return status;
}

}  // namespace

// The braced list is evaluated from left to right, so the stamp is asked for only after the whole
// test has run, while source is still open. A Failure from opening passes through to the caller.
TestedFile test_file(const FoundFile& found, std::istream& in, DigestSet hashes) {
  const std::string& file = found.path;
  const auto source = open_packed(found, in);
  return {test_source(*source, file, hashes), source->stamp()};
}

// NAME, run and HELP are local to this file through the unnamed namespace; this object is what
// hands them out.
const Command TEST_COMMAND{NAME, run, HELP};

}  // namespace vesk::cli
