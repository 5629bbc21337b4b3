// What vesk's commands share: their streams, their inputs, and how their
// failures reach the user.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "failure.hpp"
#include "files.hpp"
#include "inspect.hpp"
#include "json.hpp"
#include "options.hpp"
#include "walk.hpp"

namespace vesk::cli {

struct Streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  bool out_is_terminal;
  // Without FILE, a command that reads one takes standard input unless it is
  // a terminal (where nobody types a packed file).
  bool in_is_terminal = true;
  // Progress is drawn only on a terminal.
  bool err_is_terminal = false;
};

// A command runs on the arguments after its name and returns the exit
// status; it throws Failure and UsageError.
struct Command {
  std::string_view name;
  int (*run)(std::span<const std::string_view> args, Streams& io);
  std::string_view help;
};

extern const Command PACK_COMMAND;
extern const Command INFO_COMMAND;
extern const Command TEST_COMMAND;
extern const Command CAT_COMMAND;
extern const Command UNPACK_COMMAND;
extern const Command LIST_COMMAND;
extern const Command SCAN_COMMAND;

// One JSON document on standard output in place of the lines for people.
constexpr OptionSpec JSON_OPTION{0, "json", false};
// Folders among the FILEs stand for the packed files under them.
constexpr OptionSpec RECURSIVE_OPTION{'r', "recursive", false};

// The DOS code page stored names are read in, as unzip's -O names it.
constexpr OptionSpec CODEPAGE_OPTION{'O', "codepage", true};
// The page CODEPAGE_OPTION gives ("866", "cp866", "ibm866"), the default one
// without it. UsageError, listing the pages, for any other value.
unsigned code_page_of(const ParsedArgs& parsed);

// Restored bytes to a stream: the decoder writes at increasing offsets, each
// block right after the last, so that is a stream.
class StreamWriter final : public Writer {
 public:
  explicit StreamWriter(std::ostream& out) : out_(out) {}
  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override;
  // Throws Failure when the decoder failed because of a write.
  void check() const;

 private:
  std::ostream& out_;
  std::int64_t position_ = 0;
  bool failed_ = false;
  int error_ = 0;  // errno of the failed write
  bool out_of_order_ = false;
};

// "vesk COMMAND: MESSAGE" on standard error, after what standard output holds.
void report(Streams& io, std::string_view command, const Failure& failure);
// The same with a hint to the command's help.
void report(Streams& io, std::string_view command, const UsageError& error);

// The FILE operands, or standard input ("-") when there are none and
// standard input is not a terminal. UsageError when there is nothing to read.
std::vector<std::string> files_or_stdin(const ParsedArgs& parsed, const Streams& io);

// The FILEs as the command reads them: with -r each folder among them
// walked, its first bytes read jobs files at a time (one a processor when
// not given; expand_recursive, which says what placed does); else each as
// given.
Found command_files(const ParsedArgs& parsed, const std::vector<std::string>& operands,
                    std::optional<unsigned> jobs = {}, bool placed = false);
// "N other files skipped", the count of the files a walk looked at that are
// not packed files; empty when there are none.
std::string others_skipped(std::size_t count);
// That as "vesk COMMAND: ..." on standard error, for the commands without
// a summary line.
void report_others(Streams& io, std::string_view command, std::size_t others);

// A failed write to standard output, with the system's reason when known:
// "vesk: standard output: write error: REASON" on standard error; returns 1.
int output_failed(std::ostream& err, int error);
// A help text is written at once: one of 1 KiB or more goes out unbuffered,
// so a failure comes here, while errno still holds its reason. Returns the
// exit status.
int show_help(Streams& io, std::string_view help);

// Packed or restored bytes would garble a terminal and tell its user nothing.
void check_not_terminal(bool terminal, bool force, std::string_view what);

// path, or standard input for "-". Throws Failure ("PATH is a folder" for
// a folder).
std::unique_ptr<Source> open_input(const std::string& path, std::istream& in, std::int64_t max_size,
                                   StreamMode mode = StreamMode::spool);
// For the commands that only decode, and walk folders with -r: a stream is
// read as it comes, never more of it than a packed file can hold, and a
// folder is refused with the hint "; use -r".
std::unique_ptr<Source> open_packed(const std::string& path, std::istream& in, StreamMode mode = StreamMode::forward);
// The same for a file a walk found: opened only while its name still leads
// to the file the walk saw (open_found_source); an operand as above.
std::unique_ptr<Source> open_packed(const FoundFile& file, std::istream& in);

Failure too_long(const std::string& path);
// Throws too_long(path) once the source went past its limit: whatever went
// wrong after that is the cut's doing.
void check_within_limit(const Source& source, const std::string& path);
// The size of a packed file once it has been read, for the reports.
std::int64_t packed_size(Source& source, const std::string& path);
// test_packed over source, hashing it for the kinds asked: a damaged file is
// a result, not a failure; only a stream cut at the size limit fails
// (Failure).
TestReport test_source(Source& source, const std::string& path, DigestSet hashes = {});
// What a body that decoded from source shows of damage, as
// damage_warning words it: empty when nothing.
std::string suspect_warning(Source& source, const std::string& path, const DecodeResult& result);
// The decoder failed on path with its own message.
Failure decoder_failure(const Source& source, const std::string& path, std::string_view message);
// The same once the source's limit was checked (test_source, test_file).
Failure decoder_failure(const std::string& path, std::string_view message);

// The ratio of a report as shown: three decimals, none when the unpacked size
// is 0 or less.
std::optional<std::string> ratio_text(double ratio, std::int64_t unpacked_size);

// What info finds in a file, for list too. The stamp is the file's
// modification time (none for a stream).
struct InspectedFile {
  InfoReport report;
  std::optional<FileTime> stamp;
};
// Throws Failure.
InspectedFile inspect_file(const FoundFile& found, std::istream& in);
// What test finds in a file, for list --hash too; the stamp as above.
struct TestedFile {
  TestReport report;
  std::optional<FileTime> stamp;
};
// Decodes the file whole, hashing it for the kinds asked. A damaged file is
// a result, in the report; Failure only for a file that cannot be read or a
// stream cut at the size limit.
TestedFile test_file(const FoundFile& found, std::istream& in, DigestSet hashes);
// file and info's keys, the name read in code_page, all null but file
// without a report, the size and ratio null unless sized (a damaged file's
// size is not asked for).
JsonObject info_json(const std::string& file, const InfoReport* report, unsigned code_page, bool sized = true);

}  // namespace vesk::cli
