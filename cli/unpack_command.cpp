// vesk unpack: restore packed files under their stored names, many at once,
// never losing a file that was there and never leaving half a file.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cli.hpp"
#include "code_page.hpp"
#include "command.hpp"
#include "decode.hpp"
#include "header.hpp"
#include "json.hpp"
#include "mapfile.hpp"
#include "options.hpp"
#include "paths.hpp"
#include "plain_words.hpp"
#include "restore.hpp"
#include "scanned.hpp"
#include "shown.hpp"
#include "thread_pool.hpp"
#include "walk.hpp"

namespace vesk::cli {

namespace {

constexpr std::string_view NAME = "unpack";

constexpr std::string_view HELP =
    "Usage: vesk unpack FILE... [OPTION]...\n"
    "Restore the file each packed FILE holds, under its stored name, into the\n"
    "current folder or DIR. Stored names, DOS names in code page 437 (or -O N), are\n"
    "written as UTF-8; a name holding a separator, a drive mark or a control\n"
    "byte, '.', '..' or an empty name is refused (use -o). An existing file is\n"
    "never touched without -f; each file is written beside its place and takes\n"
    "its name only when complete, so a damaged FILE leaves nothing behind and\n"
    "-f replaces the old file in one step. Links and devices are never written\n"
    "through. A restored file gets FILE's modification time. After a failed FILE\n"
    "the others are still restored; the exit status is 1 if any failed. A FILE\n"
    "that decodes but shows what a sound packer never writes is restored all\n"
    "the same, as veskador restores it, and reported on standard error:\n"
    "  vesk unpack: FILE: decoded, but may be damaged: SIGN[; SIGN...]\n"
    "('vesk test --help' lists the signs).\n"
    "FILE '-' is standard input, which is read when no FILE is given and it is\n"
    "not a terminal. Streams (standard input, pipes, FIFOs) are read whole, into\n"
    "a temporary file, before any FILE is restored.\n"
    "The first FILE (in the order given, and of the sorted walk for -r) that\n"
    "names a target gets it, whatever -j is; a later FILE naming the same one\n"
    "(or one that differs only in case, where the system ignores case) fails,\n"
    "unless --rename gives it a free DOS name. -f replaces only files that were\n"
    "there before the run.\n"
    "\n"
    "  -d, --directory DIR  restore into DIR (created if missing)\n"
    "  -o, --output NAME    the restored file's name (one FILE only; '-': -c)\n"
    "  -O, --codepage N     read stored names in DOS code page N (default 437):\n"
    "                       437, 737, 775, 850, 852, 855, 857, 860 to 866 or 869\n"
    "  -L, --lower          lower-case the stored names (A to Z only)\n"
    "      --raw-names      keep the stored names' bytes as they are\n"
    "  -f, --force          replace existing files\n"
    "  -n, --skip-existing  skip a FILE whose file exists\n"
    "  -k, --keep           taken as gzip takes it: FILE is always kept\n"
    "      --salvage        keep every byte a damaged FILE decoded before the\n"
    "                       damage as NAME.partial (nothing when it decoded\n"
    "                       nothing)\n"
    "      --recover        restore a damaged FILE as far as it can be instead:\n"
    "                       NAME at its unpacked size, each byte that cannot be\n"
    "                       known as the fill byte, NAME.map (GNU ddrescue's\n"
    "                       mapfile: '+' recovered, '-' unknown, '?' unverified),\n"
    "                       and each stretch that has no known place as\n"
    "                       NAME.fragment-N with NAME.fragment-N.map; exit\n"
    "                       status 1. A whole FILE is restored as without it.\n"
    "                       Taken on trust: nothing but zeros after the last\n"
    "                       token; a file that may carry slack after its end\n"
    "                       (found inside an image): recover it with the end\n"
    "                       unknown, from the image with --scan.\n"
    "                       It supersedes --salvage; not with -c\n"
    "      --fill BYTE      write unknown bytes as BYTE (0 to 255, decimal or 0x\n"
    "                       hex; default 0)\n"
    "      --bad-map MAP    the bad bytes of the one FILE, from a GNU ddrescue\n"
    "                       mapfile of it (every status but '+'); without it a\n"
    "                       run of 64 zero bytes or the decoder's failure marks\n"
    "                       damage, and other damage may go unseen (see vesk(1))\n"
    "      --rename         give a FILE whose name is taken (by an earlier FILE,\n"
    "                       or by a file there, unless -f) the first free\n"
    "                       numbered DOS name: README~2.TXT, README~3.TXT, ...\n"
    "                       (not with -n, -o or -c)\n"
    "      --scan           restore the packed files found inside each FILE (a\n"
    "                       disk image, ...), as 'vesk scan' finds them; each is\n"
    "                       named FILE@OFFSET in messages (not with -o or -r);\n"
    "                       with --recover, --bad-map is FILE's map\n"
    "  -r, --recursive      look into folders for packed files (found by their\n"
    "                       contents, not their names) and restore each into\n"
    "                       the same folder under DIR; with several folders,\n"
    "                       each one's under DIR/NAME, NAME its own name (as\n"
    "                       cp -r); two of the same name share a folder, where\n"
    "                       the first in order wins a name both restore\n"
    "  -j, --jobs N         restore N files at once (default: one per processor);\n"
    "                       messages still come in the order of the FILEs\n"
    "  -c, --stdout         write the restored bytes to standard output\n"
    "      --json           one JSON array on standard output instead of the -v\n"
    "                       lines and the summary: an object per FILE with file,\n"
    "                       target, renamed-from, status, bytes, error, warning\n"
    "                       (--recover: recovered, unknown, unverified, map,\n"
    "                       damage, fragments)\n"
    "  -v, --verbose        show each file as it is restored\n"
    "  -q, --quiet          show only errors, no summary\n"
    "  -h, --help           show this help\n"
    "\n"
    "At the end a summary line such as 'restored 412 files, 38.2 MB; 2 failed;\n"
    "37 other files skipped', the last part counting the files -r found that are\n"
    "not packed files (-v names each), and '; 1 may be damaged' after the size\n"
    "when one is ('; 1 recovered in part' for --recover). One named *.PAK (any\n"
    "case) is never skipped: it fails, as the packed file it should be.\n"
    "When standard error is a terminal and the work is big, a progress line is\n"
    "drawn there and removed at the end.\n";

constexpr OptionSpec SPECS[] = {
    HELP_OPTION,           {'d', "directory", true}, {'o', "output", true},  CODEPAGE_OPTION,
    {'L', "lower", false}, {0, "raw-names", false},  {'f', "force", false},  {'n', "skip-existing", false},
    {'k', "keep", false},  {0, "salvage", false},    {0, "rename", false},   JSON_OPTION,
    RECURSIVE_OPTION,      {'j', "jobs", true},      {'c', "stdout", false}, {'v', "verbose", false},
    {'q', "quiet", false}, {0, "recover", false},    {0, "fill", true},      {0, "bad-map", true},
    {0, "scan", false},
};

// A mapfile larger than this is no map of a floppy, nor of any packed file.
constexpr std::int64_t MAX_MAPFILE_SIZE = std::int64_t{64} << 20;

// Above this much work in all, a terminal gets a progress line.
constexpr std::int64_t PROGRESS_BYTES = std::int64_t{64} << 20;
constexpr std::size_t PROGRESS_FILES = 200;

struct Request {
  std::vector<FoundFile> files;
  std::vector<std::string> others;  // the files -r found that are not packed files
  std::string directory;            // empty: the current folder
  std::optional<std::string> output;
  unsigned code_page = DEFAULT_CODE_PAGE;  // that the stored names are read in
  bool lower = false;
  bool raw_names = false;
  bool force = false;
  bool skip_existing = false;
  bool salvage = false;
  bool rename = false;
  bool json = false;
  bool to_stdout = false;
  bool verbose = false;
  bool quiet = false;
  unsigned jobs = 1;
  bool recover = false;
  std::uint8_t fill = 0;
  std::vector<ByteRange> bad;  // --bad-map's bad bytes, of the one FILE
  std::string command;         // the command line, for the maps' comment
};

// --fill BYTE: 0 to 255, decimal or 0x hex.
std::uint8_t parse_fill(const std::string& text) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  unsigned value = 0;
  bool valid = !digits.empty() && digits.size() <= 3;
  for (const char c : digits) {
    const bool decimal = c >= '0' && c <= '9';
    const bool letter = hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    if (!decimal && !letter) valid = false;
    if (!valid) break;
    value = value * (hex ? 16 : 10) + static_cast<unsigned>(decimal ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  if (!valid || value > 255) throw UsageError{"invalid fill byte '" + shown(text) + "' (0 to 255, decimal or 0x hex)"};
  return static_cast<std::uint8_t>(value);
}

// --bad-map FILE: the bad bytes a mapfile marks, read whole.
std::vector<ByteRange> read_bad_map(const std::string& path, std::istream& in) {
  const std::unique_ptr<Source> source = open_input(path, in, MAX_MAPFILE_SIZE);
  if (source->over_limit()) throw Failure(path, "more than 64 MiB: not a mapfile; nothing restored");
  std::string text(static_cast<std::size_t>(source->size()), '\0');
  std::int64_t have = 0;
  while (have < source->size()) {
    const std::int64_t n = source->read_at(have, reinterpret_cast<std::uint8_t*>(text.data()) + have,
                                           static_cast<std::size_t>(source->size() - have));
    if (n < 0) throw system_failure(path, errno);
    if (n == 0) break;
    have += n;
  }
  text.resize(static_cast<std::size_t>(have));
  try {
    return bad_ranges(read_mapfile(text));
  } catch (const MapfileError& error) {
    throw Failure(path, "not a mapfile as GNU ddrescue writes it: " + std::string(error.what()) + "; nothing restored");
  }
}

// The command line as the maps' comment names it.
std::string command_line(std::span<const std::string_view> args) {
  std::string line = "vesk unpack";
  for (const std::string_view arg : args) {
    line += ' ';
    line += shown(arg);
  }
  return line;
}

unsigned parse_jobs(const std::string& text) {
  const auto count = parse_thread_count(text);
  if (!count)
    throw UsageError{"invalid job count '" + shown(text) + "' (1 to " + std::to_string(MAX_THREAD_COUNT) + ")"};
  return *count;
}

Request parse_request(const ParsedArgs& parsed, const Streams& io) {
  Request rq;
  rq.directory = parsed.value("directory").value_or("");
  rq.output = parsed.value("output");
  rq.lower = parsed.has("lower");
  rq.raw_names = parsed.has("raw-names");
  rq.code_page = code_page_of(parsed);
  rq.force = parsed.has("force");
  rq.skip_existing = parsed.has("skip-existing");
  rq.salvage = parsed.has("salvage");
  rq.rename = parsed.has("rename");
  rq.json = parsed.has("json");
  rq.to_stdout = parsed.has("stdout") || rq.output == "-";
  rq.verbose = parsed.has("verbose");
  rq.quiet = parsed.has("quiet");
  rq.recover = parsed.has("recover");
  const auto operands = files_or_stdin(parsed, io);
  if (!rq.recover && (parsed.has("fill") || parsed.has("bad-map"))) {
    throw UsageError{"--fill and --bad-map go with --recover"};
  }
  if (rq.recover && rq.to_stdout) throw UsageError{"-c writes to standard output: --recover does not go with it"};
  if (const auto fill = parsed.value("fill")) rq.fill = parse_fill(*fill);
  if (parsed.has("bad-map") && (operands.size() > 1 || parsed.has("recursive"))) {
    throw UsageError{"--bad-map gives the bad bytes of one FILE only"};
  }
  if (rq.recover && std::count(operands.begin(), operands.end(), "-") > 0 && parsed.value("bad-map") == "-") {
    throw UsageError{"standard input ('-') can be read only once"};
  }
  if (rq.force && rq.skip_existing) throw UsageError{"-f and -n cannot be used together"};
  if (rq.verbose && rq.quiet) throw UsageError{"-v and -q cannot be used together"};
  if (rq.raw_names && parsed.has(CODEPAGE_OPTION.long_name))
    throw UsageError{"--raw-names keeps the stored bytes: no code page reads them"};
  if (std::count(operands.begin(), operands.end(), "-") > 1)
    throw UsageError{"standard input ('-') can be read only once"};
  if (rq.output && (operands.size() > 1 || parsed.has("recursive")))
    throw UsageError{"-o names the output of one FILE only"};
  if (rq.output && rq.output->empty()) throw UsageError{"-o needs a name"};
  // -n would skip a FILE whose name --rename would number instead.
  if (rq.rename && rq.skip_existing) throw UsageError{"--rename and -n cannot be used together"};
  if (rq.rename && (rq.output || rq.to_stdout)) {
    throw UsageError{"--rename numbers the stored names: -o and -c do not go with it"};
  }
  if (rq.json && rq.to_stdout) throw UsageError{"-c writes to standard output: --json does not go with it"};
  if (rq.to_stdout) {
    if (parsed.has("directory") || rq.skip_existing || rq.salvage || (rq.output && *rq.output != "-")) {
      throw UsageError{"-c writes to standard output: -d, -o NAME, -n and --salvage do not go with it"};
    }
    rq.output.reset();
  }
  if (const auto jobs = parsed.value("jobs")) {
    rq.jobs = parse_jobs(*jobs);
  } else {
    rq.jobs = host::processor_count();
  }
  if (const auto map = parsed.value("bad-map")) rq.bad = read_bad_map(*map, io.in);
  if (parsed.has("scan")) {
    if (rq.output || parsed.has("recursive"))
      throw UsageError{"--scan restores the finds by their names: not with -o or -r"};
    rq.files = scanned_files(operands, io.in, rq.recover);
    return rq;
  }
  // -c places nothing, so the folders' names do not matter there.
  Found found = command_files(parsed, operands, rq.jobs, !rq.to_stdout);
  rq.files = std::move(found.files);
  rq.others = std::move(found.others);
  return rq;
}

// "12 bytes", "3.4 kB", "38.2 MB": decimal units, as disks are sold.
std::string amount(std::int64_t bytes) {
  if (bytes < 1000) return byte_count(bytes);
  constexpr const char* UNITS[] = {"kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  value /= 1000;
  while (value >= 999.95 && unit + 1 < std::size(UNITS)) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.1f %s", value, UNITS[unit]);
  return text;
}

std::string files(std::size_t count) { return std::to_string(count) + (count == 1 ? " file" : " files"); }

// The decoder failed on file: what it means, then its own words.
Failure damaged(const Source& source, const std::string& file, const UnpackError& error) {
  check_within_limit(source, file);
  return Failure(file, explained(error.code(), shown_message(error.what())));
}

// The name the restored file takes in its folder, from the stored name.
std::string target_name(const std::string& file, const std::string& stored, const Request& rq) {
  RestoredName name = restored_file_name(stored, {rq.code_page, rq.raw_names, rq.lower});
  if (!name.problem.empty()) throw Failure(file, name.problem + "; nothing written (name the output with -o)");
  return std::move(name.name);
}

// The folders of a found file under the destination, made as needed and
// opened one name at a time from the destination's handle, never by path.
// A name on the way that is anything but a folder (a link to one included)
// stops it: nothing is written through a link the packed files did not
// make, nor through one swapped in for a folder after it was made. Every
// folder of the way is held (the last is the file's), so that on Windows
// none of them can be renamed or removed meanwhile.
std::vector<std::unique_ptr<HostDirectory>> open_folders(HostDirectory& destination, const std::string& directory,
                                                         const std::string& folder) {
  std::vector<std::unique_ptr<HostDirectory>> held;
  std::string path = directory;
  for (std::size_t start = 0; start < folder.size();) {
    std::size_t slash = start;
    while (slash < folder.size() && !host::is_separator(folder[slash])) ++slash;
    const std::string name = folder.substr(start, slash - start);
    path = host::join(path, name);
    start = slash + 1;
    HostDirectory& parent = held.empty() ? destination : *held.back();
    const int error = parent.make_directory(name);
    if (error != 0 && error != EEXIST) throw Failure(path, std::strerror(error));
    std::unique_ptr<HostDirectory> opened = parent.open_directory(name, false);
    if (!opened && errno == ENOTDIR) throw Failure(path, "exists and is not a folder; nothing written in it");
    if (!opened) throw Failure(path, std::strerror(errno));
    held.push_back(std::move(opened));
  }
  return held;
}

// The destination folder itself, given by the user, and the folders that
// lead to it: links are followed. Parents are made only when missing, so a
// root in any of the system's forms ("/", "C:\", a share) is never made.
void make_directory(const std::string& directory) {
  int error = host::make_directory(directory);
  if (error == ENOENT) {
    const std::string parent = host::directory_of(directory);
    if (parent.size() < directory.size() && parent != ".") {
      make_directory(parent);
      error = host::make_directory(directory);
    }
  }
  if (error != 0 && error != EEXIST) throw Failure(directory, std::strerror(error));
  if (host::kind_of(directory) != host::Kind::directory) throw Failure(directory, "not a folder");
}

// Counts the packed bytes read, for the progress line.
class CountingReader final : public Reader {
 public:
  CountingReader(Reader& source, std::atomic<std::int64_t>& total) : source_(source), total_(total) {}
  std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override {
    const std::int64_t n = source_.read_at(offset, buffer, count);
    if (n > 0 && offset + n > furthest_) {
      total_ += offset + n - furthest_;
      furthest_ = offset + n;
    }
    return n;
  }

 private:
  Reader& source_;
  std::atomic<std::int64_t>& total_;
  std::int64_t furthest_ = 0;
};

struct Outcome {
  // recovered: damaged, restored with --recover as far as it could be.
  enum class Kind { restored, skipped, failed, recovered };
  Kind kind = Kind::failed;
  std::string out;      // the -v line
  std::string err;      // error lines
  std::string warning;  // a restored file that may be damaged: why (damage_warning)
  std::int64_t bytes = 0;
  std::optional<std::string> target;   // where it went, or was to go, as shown
  std::optional<std::string> error;    // the first error, for --json
  std::optional<Recovery> recovery;    // recovered: what is known of it (the fragments' bytes let go)
  std::vector<std::string> fragments;  // recovered: the fragments' files, as shown
};

std::string error_line(const Failure& failure) { return "vesk unpack: " + std::string(failure.what()) + "\n"; }

// A failure of file, as its line and as --json tells it: the reason alone
// when the failure is about file itself, else the whole message.
void add_failure(Outcome& outcome, const std::string& file, const Failure& failure) {
  outcome.err += error_line(failure);
  if (!outcome.error) outcome.error = failure.path() == file ? failure.reason() : std::string(failure.what());
}

// What the run settled for a FILE before any job started: every FILE's
// target is named in FILE order, so that the first FILE to name a target
// gets it whatever the jobs' timing.
struct Plan {
  std::optional<std::string> stored;        // the stored name its first bytes gave; none: they were not read
  std::optional<Failure> failure;           // known already: it did not open, or its stored name names no file
  std::unique_ptr<Source> source;           // a stream, its first bytes read: the job reads on from there
  std::string name;                         // the restored file's name in its folder
  std::string shown;                        // the target as the user reads it
  std::optional<std::size_t> taken_by;      // the earlier FILE that named the target: this one is not restored
  std::optional<std::string> renamed_from;  // --rename: the target it would have had
  std::optional<std::size_t> renamed_for;   // the FILE that has that one; none: a file there before the run
  bool existed = false;                     // -f: a file had the target's name before the run, and is replaced
};

// The stored name in a FILE's first bytes. A stream (a pipe, a FIFO,
// standard input) is taken whole, and kept in the plan for its job: what was
// read of it cannot be read again, and one left half read would hold up
// whatever writes the streams one after the other. A file is opened again by
// its job. A FILE that does not open fails there.
void read_stored_name(const FoundFile& file, std::istream& in, Plan& plan) {
  if (file.id || file.span) {
    plan.stored = file.stored_name;  // the walk or the scan read it
    return;
  }
  std::unique_ptr<Source> source = open_packed(file.path, in, StreamMode::spool);
  std::array<std::uint8_t, HEADER_NAME_END> head{};
  const std::int64_t have = source->read_at(0, head.data(), head.size());
  if (have > 0) plan.stored = stored_name_in(std::span(head.data(), static_cast<std::size_t>(have)));
  if (dynamic_cast<Spool*>(source.get()) != nullptr) plan.source = std::move(source);
}

// Every FILE's stored name: the operands' first bytes are read jobs at a
// time, since on thousands of small files named on the command line that
// reading is most of the planning; found files came with theirs.
void read_stored_names(const Request& rq, std::istream& in, std::vector<Plan>& plans) {
  // Found files need no helper.
  const auto operands = static_cast<std::size_t>(
      std::count_if(rq.files.begin(), rq.files.end(), [](const FoundFile& file) { return !file.id; }));
  host::for_each_index(plans.size(), std::min<std::size_t>(rq.jobs, operands), [&](std::size_t i) {
    if (rq.files[i].failure) return;  // its job tells
    try {
      read_stored_name(rq.files[i], in, plans[i]);
    } catch (const Failure& failure) {
      plans[i].failure = failure;
    } catch (const std::bad_alloc&) {
      plans[i].failure = Failure(rq.files[i].path, "out of memory");
    }
  });
}

// The key a target is claimed by: the system's (host::case_key), so that
// names which differ only in case collide where they are one file.
std::string target_key(const FoundFile& file, const std::string& name) {
  return host::case_key(host::join(file.folder, name));
}

// Every FILE's target, named in FILE order, each claimed by its target_key.
std::vector<Plan> plan_targets(const Request& rq, std::istream& in) {
  std::vector<Plan> plans(rq.files.size());
  std::unordered_map<std::string, std::size_t> claimed;  // target key: the FILE that has it
  claimed.reserve(rq.files.size());
  const auto shown_of = [&](const FoundFile& file, const std::string& name) {
    return host::join(host::join(rq.directory, file.folder), name);
  };
  read_stored_names(rq, in, plans);
  for (std::size_t i = 0; i < rq.files.size(); ++i) {
    const FoundFile& file = rq.files[i];
    Plan& plan = plans[i];
    // Failed already, too short or unreadable: its job tells.
    if (file.failure || plan.failure || !plan.stored) continue;
    try {
      plan.name = target_name(file.path, *plan.stored, rq);
    } catch (const Failure& failure) {
      plan.failure = failure;
      continue;
    }
    plan.shown = shown_of(file, plan.name);
    // Only what is there now is -f's to replace: a file that takes the name
    // during the run is another FILE's, under a name this system holds for
    // the same although case_key tells them apart.
    if (rq.force) plan.existed = name_taken(plan.shown);
    // --rename numbers a name that a file has before the run, unless -f
    // replaces that file.
    if (rq.rename && !rq.force && name_taken(plan.shown)) {
      plan.renamed_from = plan.shown;
      continue;
    }
    const auto [at, first] = claimed.emplace(target_key(file, plan.name), i);
    if (first) continue;
    if (rq.rename) {
      plan.renamed_from = plan.shown;
      plan.renamed_for = at->second;
    } else {
      plan.taken_by = at->second;
    }
  }
  // The numbered names come after every stored name has its claim, so that
  // a stored name such as README~2.TXT keeps its own. The numbers a name
  // tried stay tried (no claim is given up), so the next FILE of that name
  // goes on from there.
  std::unordered_map<std::string, unsigned> next_number;  // renamed_from's key: the first number not yet tried
  for (std::size_t i = 0; i < rq.files.size(); ++i) {
    const FoundFile& file = rq.files[i];
    Plan& plan = plans[i];
    if (!plan.renamed_from) continue;
    unsigned& number = next_number.try_emplace(host::case_key(*plan.renamed_from), 2).first->second;
    for (;; ++number) {
      if (number > MAX_RENAME_NUMBER) {
        plan.failure = no_free_name(file.path, *plan.renamed_from);
        break;
      }
      std::string name;
      try {
        name = target_name(file.path, dos_numbered_name(*plan.stored, number), rq);
      } catch (const Failure&) {
        continue;
      }
      const std::string target = shown_of(file, name);
      if (!rq.force && name_taken(target)) continue;
      if (!claimed.try_emplace(target_key(file, name), i).second) continue;
      if (rq.force) plan.existed = name_taken(target);
      plan.name = std::move(name);
      plan.shown = target;
      ++number;
      break;
    }
  }
  return plans;
}

// The target_key of every name a FILE of this run is to have.
std::unordered_set<std::string> claimed_targets(const Request& rq, const std::vector<Plan>& plans) {
  std::unordered_set<std::string> claimed;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (!plans[i].name.empty()) claimed.insert(target_key(rq.files[i], plans[i].name));
  }
  return claimed;
}

// What one FILE needs of the run besides its own job.
struct Shared {
  const Request& rq;
  HostDirectory& destination;                      // -d DIR, or the current folder
  std::vector<Plan>& plans;                        // by FILE; a job takes only its own
  const std::unordered_set<std::string>& claimed;  // claimed_targets
  std::istream& in;
  std::atomic<std::int64_t>& read;
  unsigned permissions;  // of every new file, read once before the jobs start
};

// Where a FILE's restored file goes: the folder, held, and the name in it.
struct Place {
  std::vector<std::unique_ptr<HostDirectory>> held;  // the folders of the way, the file's last; none: the destination
  std::string name;
  std::string shown;  // the target as the user reads it
  HostDirectory& folder(HostDirectory& destination) const { return held.empty() ? destination : *held.back(); }
};

// -o NAME: relative to DIR unless it starts at a root or a drive, where it
// already says where it goes (its folder, given by the user, is opened
// following links, as DIR is).
Place output_place(const std::string& file, const std::string& given, const Shared& run) {
  Place place;
  const bool own_place = host::is_absolute(given) || host::is_drive_relative(given);
  place.shown = own_place ? given : host::join(run.rq.directory, given);
  if (own_place) {
    FolderOf folder = open_folder_of(given);
    place.held.push_back(std::move(folder.folder));
    place.name = std::move(folder.name);
  } else {
    place.name = host::base_name(given);
    if (const std::string leading = host::leading_folders(given); !leading.empty()) {
      place.held.push_back(run.destination.open_directory(leading, true));
      if (!place.held.back()) throw system_failure(place.shown, errno);
    }
  }
  // Windows reads some names as devices and drops trailing dots and
  // spaces, whatever folder they are in: the stored names' rule.
  if (!host::file_name_for(place.name, host::UTF8_CODE_PAGE)) {
    throw Failure(file, "the output name '" + shown(place.name) +
                            "' names a device or is not a valid file name here; nothing written");
  }
  return place;
}

// "5,120 bytes": a size in the recovery's messages.
std::string grouped_bytes(std::int64_t count) { return grouped(count) + (count == 1 ? " byte" : " bytes"); }

// A FILE restored as far as it could be: its line, the fragments' lines.
void add_recovery(Outcome& outcome, const std::string& file, Restored&& restored) {
  const Recovery& recovery = restored.recovery.value();
  outcome.kind = Outcome::Kind::recovered;
  outcome.bytes = restored.bytes;
  outcome.target = restored.shown;
  std::string line = recovered_text(recovery) + " into " + shown(restored.shown);
  if (recovery.unverified > 0) line += " (" + grouped_bytes(recovery.unverified) + " unverified)";
  line += restored.map_written ? ", its map " + shown(map_name(restored.shown)) : ", its map not written";
  add_failure(outcome, file, Failure(file, line));
  for (std::size_t i = 0; i < restored.fragments.size(); ++i) {  // those written
    const Fragment& fragment = recovery.fragments[i];
    const std::int64_t length = fragment.map.empty() ? 0 : fragment.map.back().end;
    std::string said = "a stretch of " + grouped_bytes(length) + " that could not be placed, ";
    switch (fragment.why) {
      case Unplaced::between_regions: said += "between two damaged regions"; break;
      case Unplaced::end_did_not_place: said += "since the end of the stream does not place it"; break;
      case Unplaced::end_unknown: said += "since where the stream ends is not known"; break;
    }
    if (fragment.earliest_start < 0) {  // more than the unpacked size leaves room for
      said += " (no start in the unpacked size fits it),";
    } else {
      said += " (its start somewhere from " + grouped(fragment.earliest_start) + " to " +
              grouped(fragment.latest_start) + "),";
    }
    said += " in " + shown(restored.fragments[i]) + ", its map " + shown(map_name(restored.fragments[i]));
    outcome.err += error_line(Failure(file, said));
  }
  if (restored.beside_failure) add_failure(outcome, file, *restored.beside_failure);
  outcome.fragments = std::move(restored.fragments);
  outcome.recovery = std::move(restored.recovery);
}

// Everything about one FILE, from opening it to naming its restored file;
// nothing here prints, so that files can be restored side by side.
Outcome restore_file(std::size_t index, const Shared& run) {
  const Request& rq = run.rq;
  const FoundFile& job = rq.files[index];
  Outcome outcome;
  if (job.failure) {
    add_failure(outcome, job.path, *job.failure);
    return outcome;
  }
  const std::string& file = job.path;
  Plan* const plan = run.plans.empty() ? nullptr : &run.plans[index];
  if (plan != nullptr && (plan->failure || plan->taken_by)) {
    plan->source.reset();  // not restored: its stream is let go now
    if (plan->failure) throw *plan->failure;
    outcome.target = plan->shown;
    return outcome;  // the message names the other FILE, in its turn
  }
  const auto source = plan != nullptr && plan->source ? std::move(plan->source) : open_packed(job, run.in);
  CountingReader reader(*source, run.read);
  UnpackState state;
  state.source = &reader;
  PackedHead head;
  try {
    head = read_packed_head(state);
  } catch (const UnpackError& error) {
    const Failure failure = damaged(*source, file, error);
    // A file at all, but its trees unread: nothing after them can be decoded.
    if (rq.recover && error.code() != UnpackCode::not_packed && error.code() != UnpackCode::too_short) {
      throw Failure(file, failure.reason() + "; nothing recovered: no byte decodes without the trees");
    }
    throw failure;
  }
  Place place;
  if (plan == nullptr) {
    place = output_place(file, rq.output.value(), run);  // only -o goes without a plan
  } else {
    // The target was named from the first bytes: a file that holds another
    // name now was changed meanwhile, and its name has no claim.
    if (plan->stored != head.stored_name) {
      throw Failure(file, "changed after its stored name was read (it now holds '" + shown_name(head.stored_name) +
                              "'); nothing written");
    }
    place.name = plan->name;
    place.held = open_folders(run.destination, rq.directory, job.folder);
    place.shown = plan->shown;
  }
  HostDirectory& folder = place.folder(run.destination);
  const std::string& target = place.shown;
  outcome.target = target;
  // -f replaces what was there before the run, nothing made during it.
  const bool replaces = rq.force && (plan == nullptr || plan->existed);
  RestoreRules rules{replaces           ? IfExists::replace
                     : rq.skip_existing ? IfExists::skip
                                        : IfExists::fail,
                     rq.salvage, OutputFile::Cleanup::on_termination, run.permissions};
  if (rq.recover) {
    RecoverRules& recover = rules.recover.emplace();
    recover.options.bad = rq.bad;
    recover.options.fill = rq.fill;
    recover.packed_size = source->size();
    recover.command = rq.command;
    if (job.span) fit_to_find(recover.options, *job.span);
  }
  std::optional<Failure> failure;  // a damaged FILE's, in the tool's words
  RestoreHooks hooks;
  if (unpack_place_checked != nullptr) hooks.place_checked = unpack_place_checked;
  hooks.damaged = [&](const UnpackError& error) {
    failure = damaged(*source, file, error);
    // With --recover, only a file whose head cannot be read again comes here.
    if (rq.recover || !rq.salvage) throw *failure;
  };
  // Restored all the same, as veskador restores it; the user is told. A
  // stream is read to its end for it first, so that a failure there names
  // nothing.
  hooks.decoded = [&](const DecodeResult& result) { outcome.warning = suspect_warning(*source, file, result); };
  // -f replaces a file beside a recovered target only where it was there
  // before the run: no FILE of this run is to have its name.
  hooks.replaces_beside = [&](const std::string& name) {
    return rq.force && !run.claimed.contains(target_key(job, name));
  };
  Restored restored;
  try {
    restored = restore_into({folder, place.name, target}, rules, state, head, source->stamp(), hooks);
  } catch (const RecoverError& error) {
    throw Failure(file, std::string(error.what()) + "; nothing written");
  }
  switch (restored.kind) {
    case Restored::Kind::recovered: add_recovery(outcome, file, std::move(restored)); return outcome;
    // restored.taken: the target, or with --recover a name beside it.
    case Restored::Kind::skipped:
      outcome.kind = Outcome::Kind::skipped;
      if (rq.verbose) outcome.out = shown(file) + ": skipped, " + shown(restored.taken) + " exists\n";
      return outcome;
    case Restored::Kind::exists:
      if (!rq.force) throw Failure(file, shown(restored.taken) + " exists; use -f");
      throw Failure(file, shown(restored.taken) +
                              " appeared during this run (another FILE's, under a name this system holds for the "
                              "same); not replaced");
    case Restored::Kind::damaged:
      if (!restored.keep_failure) throw Failure(file, failure->reason() + "; nothing restored, so nothing kept");
      add_failure(outcome, file, *failure);
      add_failure(outcome, file, *restored.keep_failure);
      return outcome;
    case Restored::Kind::partial:
      add_failure(outcome, file,
                  Failure(file, failure->reason() + "; kept " + std::to_string(restored.bytes) + " bytes in " +
                                    shown(restored.shown)));
      outcome.target = restored.shown;
      outcome.bytes = restored.bytes;
      return outcome;
    case Restored::Kind::written: break;
  }
  outcome.kind = Outcome::Kind::restored;
  outcome.bytes = restored.bytes;
  if (rq.verbose) outcome.out = shown(file) + " -> " + shown(target) + "\n";
  if (!outcome.warning.empty()) outcome.err += error_line(Failure(file, outcome.warning));
  return outcome;
}

Outcome restore_or_fail(std::size_t index, const Shared& run) {
  const std::string& file = run.rq.files[index].path;
  Outcome outcome;
  // The target it was given, if any, for --json.
  if (!run.plans.empty() && !run.plans[index].shown.empty()) outcome.target = run.plans[index].shown;
  try {
    return restore_file(index, run);
  } catch (const Failure& failure) {
    add_failure(outcome, file, failure);
  } catch (const std::bad_alloc&) {
    add_failure(outcome, file, Failure(file, "out of memory"));
  }
  return outcome;
}

// The progress line on a terminal, when the work is big: drawn over
// itself, removed at the end.
class Progress {
 public:
  // sizes: the FILEs' (file_sizes); read: the packed bytes read so far.
  Progress(std::ostream& err, bool terminal, const std::vector<std::int64_t>& sizes,
           const std::atomic<std::int64_t>& read)
      : err_(err), total_(std::accumulate(sizes.begin(), sizes.end(), std::int64_t{0})), read_(read) {
    shown_ = terminal && (total_ > PROGRESS_BYTES || sizes.size() >= PROGRESS_FILES);
  }
  void draw() {
    if (!shown_) return;
    const std::int64_t done = read_;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const auto percent = total_ > 0 ? std::min<std::int64_t>(100, done * 100 / total_) : 0;
    const auto speed = seconds > 0 ? static_cast<std::int64_t>(static_cast<double>(done) / seconds) : 0;
    err_ << "\r" << amount(done) << " of " << amount(total_) << " (" << percent << "%), " << amount(speed) << "/s\x1b[K"
         << std::flush;
    drawn_ = true;
  }
  void clear() {
    if (drawn_) err_ << "\r\x1b[K" << std::flush;
    drawn_ = false;
  }

 private:
  std::ostream& err_;
  std::int64_t total_;
  const std::atomic<std::int64_t>& read_;
  bool shown_ = false;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Each regular file's size (as the walk saw it, if it did), 0 for anything else.
std::vector<std::int64_t> file_sizes(const std::vector<FoundFile>& files) {
  std::vector<std::int64_t> sizes;
  sizes.reserve(files.size());
  for (const auto& file : files) {
    if (file.size >= 0) {
      sizes.push_back(file.size);
    } else {
      const host::Status st = file.path == "-" ? host::Status{} : host::status_of(file.path);
      sizes.push_back(st.kind == host::Kind::regular ? st.size : 0);
    }
  }
  return sizes;
}

// -v: the files -r skipped, each on its line.
void name_others(const Request& rq, std::ostream& out) {
  if (!rq.verbose) return;
  for (const auto& other : rq.others) out << shown(other) << ": skipped, not a packed file\n";
}

// -c: each FILE's bytes in turn, as vesk cat writes them.
int restore_to_stdout(const Request& rq, Streams& io) {
  name_others(rq, io.err);
  int status = 0;
  for (const auto& job : rq.files) {
    try {
      if (job.failure) throw *job.failure;
      const auto source = open_packed(job, io.in);
      StreamWriter writer(io.out);
      try {
        const DecodeResult result = decode_packed(*source, writer);
        if (rq.verbose) io.err << shown(job.path) << ": " << amount(result.output_size) << "\n";
        if (const std::string warning = suspect_warning(*source, job.path, result); !warning.empty()) {
          report(io, NAME, Failure(job.path, warning));
        }
      } catch (const UnpackError& error) {
        writer.check();
        throw damaged(*source, job.path, error);
      }
    } catch (const Failure& failure) {
      report(io, NAME, failure);
      status = 1;
    }
  }
  errno = 0;
  io.out.flush();
  if (!io.out) throw write_failure("standard output", errno);
  if (!rq.quiet) report_others(io, NAME, rq.others.size());
  return status;
}

// The largest first: one started last would keep a single job busy alone
// at the end while the others stand idle.
std::vector<std::size_t> largest_first(const std::vector<std::int64_t>& sizes) {
  std::vector<std::size_t> order(sizes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
  return order;
}

// The FILEs restored side by side, -j at a time in the given order, their
// outcomes handed over in FILE order.
class Jobs {
 public:
  Jobs(const Shared& run, const std::vector<std::size_t>& order)
      : outcomes_(order.size()), pool_(std::min<std::size_t>(run.rq.jobs, order.size())) {
    if (pool_.size() == 0 && !order.empty()) throw Failure::plain("cannot start a thread");
    for (const std::size_t i : order) {
      pool_.submit([this, &run, i] {
        Outcome outcome = restore_or_fail(i, run);
        const std::lock_guard hold(lock_);
        outcomes_[i] = std::move(outcome);
        finished_.notify_all();
      });
    }
  }
  // FILE i's outcome, once its job is done; meanwhile() now and then until then.
  Outcome take(std::size_t i, const std::function<void()>& meanwhile) {
    std::unique_lock hold(lock_);
    while (!outcomes_[i]) {
      if (finished_.wait_for(hold, std::chrono::milliseconds(200)) == std::cv_status::timeout) {
        hold.unlock();
        // A job that failed past restore_or_fail never comes: its failure instead.
        if (pool_.failed()) pool_.wait();
        meanwhile();
        hold.lock();
      }
    }
    return std::move(*outcomes_[i]);
  }
  void wait() { pool_.wait(); }

 private:
  std::mutex lock_;
  std::condition_variable finished_;
  std::vector<std::optional<Outcome>> outcomes_;  // by FILE
  host::ThreadPool pool_;                         // last: it goes first, before what its tasks use
};

// The summary line's counts, as the outcomes come.
class Summary {
 public:
  explicit Summary(std::size_t others) : others_(others) {}
  void add(const Outcome& outcome) {
    switch (outcome.kind) {
      case Outcome::Kind::restored:
        ++restored_;
        bytes_ += outcome.bytes;
        if (!outcome.warning.empty()) ++suspect_;
        break;
      case Outcome::Kind::skipped: ++skipped_; break;
      case Outcome::Kind::failed: ++failed_; break;
      case Outcome::Kind::recovered:
        ++restored_;
        ++recovered_;
        bytes_ += outcome.bytes;
        break;
    }
  }
  // A file recovered in part is not whole: the run did not do all it was asked.
  bool any_failed() const { return failed_ > 0 || recovered_ > 0; }
  // "restored 412 files, 38.2 MB; 1 may be damaged; 2 failed"
  std::string line() const {
    std::string line = "restored " + files(restored_) + ", " + amount(bytes_);
    if (suspect_ > 0) line += "; " + std::to_string(suspect_) + " may be damaged";
    if (recovered_ > 0) line += "; " + std::to_string(recovered_) + " recovered in part";
    if (skipped_ > 0) line += "; " + std::to_string(skipped_) + " skipped";
    if (failed_ > 0) line += "; " + std::to_string(failed_) + " failed";
    if (others_ > 0) line += "; " + others_skipped(others_);
    return line + "\n";
  }

 private:
  std::size_t restored_ = 0;
  std::size_t skipped_ = 0;
  std::size_t failed_ = 0;
  std::int64_t bytes_ = 0;
  std::size_t others_;         // files -r found that are not packed files
  std::size_t suspect_ = 0;    // restored files that may be damaged
  std::size_t recovered_ = 0;  // restored with --recover, not whole
};

// -d DIR, made if missing, or the current folder; opened once: from here on
// every folder and file is reached from it by handle, whatever its path
// comes to lead to.
std::unique_ptr<HostDirectory> open_destination(const Request& rq) {
  if (!rq.directory.empty()) make_directory(rq.directory);
  const std::string path = rq.directory.empty() ? "." : rq.directory;
  std::unique_ptr<HostDirectory> destination = system_files().open_directory(path);
  if (!destination) throw system_failure(path, errno);
  return destination;
}

// What the earlier FILE owner did with the target the run gave it, for a
// later FILE that names it too (in another case, maybe): owner's outcome
// has been shown by then. already: said of a FILE that is not restored.
std::string held_by(const Request& rq, const std::vector<Plan>& plans, std::size_t owner, Outcome::Kind kind,
                    bool already) {
  const std::string target = shown(plans[owner].shown);
  if (kind == Outcome::Kind::restored || kind == Outcome::Kind::recovered) {
    return target + (already ? " is already restored from " : " is restored from ") + shown(rq.files[owner].path);
  }
  return target + " is claimed by " + shown(rq.files[owner].path) + ", which comes first in this run";
}

// The messages of a FILE that meets a target taken before it, made in its
// turn (kinds: the outcomes so far, by FILE).
void add_claim_messages(Outcome& outcome, const Request& rq, const std::vector<Plan>& plans, std::size_t index,
                        const std::vector<Outcome::Kind>& kinds) {
  const Plan& plan = plans[index];
  const std::string& file = rq.files[index].path;
  if (plan.taken_by) {
    const std::size_t owner = *plan.taken_by;
    // -n goes without --rename.
    const std::string_view way_out = rq.skip_existing ? "; use -o" : "; use --rename or -o";
    add_failure(outcome, file, Failure(file, held_by(rq, plans, owner, kinds[owner], true) + std::string(way_out)));
  } else if (plan.renamed_from &&
             (outcome.kind == Outcome::Kind::restored || outcome.kind == Outcome::Kind::recovered)) {
    const std::string why = plan.renamed_for ? held_by(rq, plans, *plan.renamed_for, kinds[*plan.renamed_for], false)
                                             : shown(*plan.renamed_from) + " exists";
    outcome.err += error_line(Failure(file, "restored as " + shown(plan.shown) + " (" + why + ")"));
  }
}

std::string_view status_word(Outcome::Kind kind) {
  switch (kind) {
    case Outcome::Kind::restored: return "restored";
    case Outcome::Kind::skipped: return "skipped";
    case Outcome::Kind::recovered: return "recovered";
    case Outcome::Kind::failed: break;
  }
  return "failed";
}

std::string_view state_word(ByteState state) {
  switch (state) {
    case ByteState::recovered: return "recovered";
    case ByteState::unknown: return "unknown";
    case ByteState::unverified: return "unverified";
  }
  return "unknown";
}

std::string_view found_word(FoundBy found) {
  switch (found) {
    case FoundBy::map: return "map";
    case FoundBy::zero_run: return "zero-run";
    case FoundBy::failure: return "failure";
  }
  return "failure";
}

// A JSON array of the objects each item gives.
template <typename Items, typename Object>
std::string json_array(const Items& items, Object&& object) {
  std::string array = "[";
  for (const auto& item : items) {
    if (array.size() > 1) array += ",";
    array += object(item).str();
  }
  return array + "]";
}

std::string map_json(const std::vector<StateRange>& map) {
  return json_array(map, [](const StateRange& range) {
    return JsonObject().number("begin", range.begin).number("end", range.end).text("state", state_word(range.state));
  });
}

// --json of a recovered FILE: its ranges, counts, damage and fragments.
void add_recovery_json(JsonObject& object, const Outcome& outcome) {
  const Recovery& recovery = *outcome.recovery;
  object.number("recovered", recovery.recovered)
      .number("unknown", recovery.unknown)
      .number("unverified", recovery.unverified)
      .raw_or_null("map", map_json(recovery.map))
      .raw_or_null("damage", json_array(recovery.damage, [](const DamageRegion& region) {
                     return JsonObject()
                         .number("begin", region.bytes.begin)
                         .number("end", region.bytes.end)
                         .text("found", found_word(region.found));
                   }));
  std::string fragments = "[";
  for (std::size_t i = 0; i < outcome.fragments.size(); ++i) {  // those written
    const Fragment& fragment = recovery.fragments[i];
    if (i > 0) fragments += ",";
    fragments += JsonObject()
                     .text("file", outcome.fragments.at(i))
                     .number("length", fragment.map.empty() ? 0 : fragment.map.back().end)
                     .number("earliest-start", fragment.earliest_start)
                     .number("latest-start", fragment.latest_start)
                     .number("packed-begin", fragment.packed.begin)
                     .number("packed-end", fragment.packed.end)
                     .raw_or_null("map", map_json(fragment.map))
                     .str();
  }
  object.raw_or_null("fragments", fragments + "]");
}

// --json: a FILE's object.
JsonObject outcome_json(const std::string& file, const Outcome& outcome, const Plan* plan) {
  JsonObject object;
  object.text("file", file)
      .text_or_null("target", outcome.target)
      .text_or_null("renamed-from", plan != nullptr ? plan->renamed_from : std::nullopt)
      .text("status", status_word(outcome.kind))
      .number("bytes", outcome.bytes)
      .text_or_null("error", outcome.error)
      .text_or_null("warning", outcome.warning.empty() ? std::nullopt : std::optional(outcome.warning));
  if (outcome.recovery) add_recovery_json(object, outcome);
  return object;
}

// One FILE's lines, in its turn: the -v line, then its errors.
void show(const Outcome& outcome, Progress& progress, Streams& io, bool json) {
  if ((!outcome.out.empty() && !json) || !outcome.err.empty()) progress.clear();
  if (!json) io.out << outcome.out;
  if (!outcome.err.empty()) {
    io.out.flush();
    io.err << outcome.err;
  }
}

int restore_to_files(const Request& rq, Streams& io) {
  const std::unique_ptr<HostDirectory> destination = open_destination(rq);
  // -o names the one FILE's target itself.
  std::vector<Plan> plans = rq.output ? std::vector<Plan>{} : plan_targets(rq, io.in);
  std::atomic<std::int64_t> read{0};
  // The umask read once, now: where the system cannot tell it, reading it
  // sets it for a moment, which must not happen while the jobs create files
  // and folders; and each file need not ask again.
  const std::unordered_set<std::string> claimed = claimed_targets(rq, plans);
  const Shared shared{rq, *destination, plans, claimed, io.in, read, host::creation_permissions()};
  const std::vector<std::int64_t> sizes = file_sizes(rq.files);
  name_others(rq, rq.json ? io.err : io.out);  // stdout holds the JSON alone
  Jobs jobs(shared, largest_first(sizes));
  Progress progress(io.err, io.err_is_terminal && !rq.quiet, sizes, read);
  progress.draw();
  Summary summary(rq.others.size());
  JsonArray array(io.out);
  std::vector<Outcome::Kind> kinds(rq.files.size(), Outcome::Kind::failed);
  for (std::size_t i = 0; i < rq.files.size(); ++i) {
    Outcome outcome = jobs.take(i, [&] { progress.draw(); });
    const Plan* plan = plans.empty() ? nullptr : &plans[i];
    if (plan != nullptr) add_claim_messages(outcome, rq, plans, i, kinds);
    kinds[i] = outcome.kind;
    show(outcome, progress, io, rq.json);
    if (rq.json) array.add(outcome_json(rq.files[i].path, outcome, plan));
    summary.add(outcome);
  }
  jobs.wait();
  progress.clear();
  if (rq.json) {
    array.finish();
  } else if (!rq.quiet) {
    io.out << summary.line();
  }
  return summary.any_failed() ? 1 : 0;
}

int run(std::span<const std::string_view> args, Streams& io) {
  const ParsedArgs parsed = parse_args(args, SPECS, false);
  if (parsed.has("help")) return show_help(io, HELP);
  Request rq = parse_request(parsed, io);
  rq.command = command_line(args);
  if (rq.to_stdout) {
    check_not_terminal(io.out_is_terminal, rq.force, "restored data");
    return restore_to_stdout(rq, io);
  }
  return restore_to_files(rq, io);
}

}  // namespace

const Command UNPACK_COMMAND{NAME, run, HELP};

}  // namespace vesk::cli

void (*vesk::unpack_place_checked)() = nullptr;
