// vesk pack: each file into a packed file that veskador restores.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "code_page.hpp"
#include "command.hpp"
#include "header.hpp"
#include "options.hpp"
#include "packed_format.hpp"
#include "packer.hpp"
#include "paths.hpp"
#include "shown.hpp"

namespace vesk::cli {

namespace {

constexpr std::string_view NAME = "pack";

constexpr std::string_view HELP =
    "Usage: vesk pack [OPTION]... FILE...\n"
    "Pack each FILE into a packed file that veskador restores, FILE.pak beside\n"
    "it. FILE is kept. After a failed FILE the others are still packed; the exit\n"
    "status is 1 if any failed.\n"
    "\n"
    "  -o, --output=OUT  write OUT instead of FILE.pak ('-': standard output;\n"
    "                    one FILE only)\n"
    "  -n, --name=NAME   the name to store, instead of FILE's base name: at most\n"
    "                    12 bytes, no '\\', '/', ':' or control byte, not '.' or '..'\n"
    "                    or a DOS device's name (con.txt, LPT1, ...); one FILE only\n"
    "  -f, --force       replace an existing OUT; write to a terminal too\n"
    "  -k, --keep        taken as gzip takes it: FILE is always kept\n"
    "  -1 ... -9         level: -1 fastest, -9 smallest (default -6)\n"
    "      --level=N     the same as -N\n"
    "  -T, --threads=N   parse on N threads (default: one a processor); the\n"
    "                    packed file is the same whatever N. Memory: at most\n"
    "                    64 MiB on one thread whatever FILE's size, 52 MiB +\n"
    "                    12 MiB x (N + 2) on N (100 MiB on 2, 124 MiB on 4)\n"
    "  -h, --help        show this help\n"
    "\n"
    "A base name that a packed file cannot hold as it is (longer than 12 bytes,\n"
    "or with a character code page 437 lacks or a DOS name cannot hold) is\n"
    "stored as a DOS name made from it, LONGFI~1.TXT for longfilename.txt, and\n"
    "the name is shown; names made in one run are numbered apart (~1, ~2).\n"
    "Characters beyond ASCII that code page 437 has are stored as its bytes.\n"
    "\n"
    "OUT gets FILE's modification time, which veskador gives the restored file,\n"
    "and FILE's permissions. OUT appears only once complete; an OUT that is a\n"
    "character device or a FIFO is written in place. FILE must be smaller than\n"
    "2^31 bytes.\n"
    "A FILE of '-' reads standard input, alone; --name and -o are then required.\n";

constexpr OptionSpec SPECS[] = {HELP_OPTION,           {'o', "output", true}, {'n', "name", true},
                                {'f', "force", false}, {'k', "keep", false},  {0, "level", true},
                                {'T', "threads", true}};

struct Request {
  std::string file;
  std::string out_path;
  PackOptions options;
  bool force = false;
  // The stored name was made from FILE's name (shown once packed).
  bool made_name = false;

  bool from_stdin() const { return file == "-"; }
  bool to_stdout() const { return out_path == "-"; }
};

int parse_level(const std::string& text) {
  if (text.size() != 1 || text[0] < '1' || text[0] > '9') {
    throw UsageError{"invalid level '" + shown(text) + "'; levels are 1 to 9"};
  }
  return text[0] - '0';
}

int parse_threads(const std::string& text) {
  const auto count = parse_thread_count(text);
  if (!count) {
    throw UsageError{"invalid thread count '" + shown(text) + "'; it is 1 to " + std::to_string(MAX_THREAD_COUNT)};
  }
  return static_cast<int>(*count);
}

// The name veskador will create: refused here rather than by veskador later.
void check_stored_name(const std::string& name, bool given) {
  const std::string problem = stored_name_problem(name, shown_name(name));
  if (!problem.empty()) {
    throw UsageError{problem + (given ? "; choose another with --name NAME" : "; choose one with --name NAME")};
  }
}

// The name to store for a file of this base name: the name itself when a
// packed file holds it (in code page 437's bytes beyond ASCII), else a DOS
// name made from it (made_name set). A folder's name (".", "..", empty) has
// no file to name and stays as it is, to be refused.
std::string name_to_store(const std::string& base, bool& made_name) {
  made_name = false;
  if (names_no_file(stored_name_fault(base, PACKED_FILE_DEVICES))) return base;
  // ASCII stays as it is.
  if (std::string bytes;
      utf8_to_cp437(base, bytes) && stored_name_fault(bytes, PACKED_FILE_DEVICES) == NameFault::none) {
    return bytes;
  }
  made_name = true;
  return dos_short_name(base);
}

// Made names that would be the same, or the same as a name stored as it
// is, in one run are numbered on (~2, ~3, ...), in the order of the FILEs,
// so that the files restored together stay apart.
void number_made_names(std::vector<Request>& requests) {
  std::set<std::string> taken;
  for (const Request& request : requests) {
    if (!request.made_name) taken.insert(dos::upper(request.options.stored_name));
  }
  for (Request& request : requests) {
    if (!request.made_name) continue;
    const std::string made = request.options.stored_name;
    std::string name = made;
    for (unsigned number = 2; taken.contains(dos::upper(name)); ++number) name = dos_numbered_name(made, number);
    taken.insert(dos::upper(name));
    request.options.stored_name = name;
  }
}

std::vector<Request> read_requests(const ParsedArgs& parsed) {
  PackOptions options;
  for (const auto& [option, value] : parsed.options) {
    if (option == "level") options.level = parse_level(value);
    if (option == "threads") options.threads = parse_threads(value);
  }
  const std::vector<std::string>& files = parsed.file_operands();
  const auto given_name = parsed.value("name");
  const auto given_output = parsed.value("output");
  if (files.size() > 1) {
    if (given_output) throw UsageError{"-o names the output of one FILE only"};
    if (given_name) throw UsageError{"--name names the stored name of one FILE only"};
    if (std::count(files.begin(), files.end(), "-") > 0)
      throw UsageError{"standard input ('-') is packed alone, with --name and -o"};
  }
  const bool from_stdin = files[0] == "-";
  if (from_stdin && !given_name) throw UsageError{"--name NAME is needed when FILE is '-'"};
  if (from_stdin && !given_output) throw UsageError{"-o OUT is needed when FILE is '-'"};
  if (given_output && given_output->empty()) throw UsageError{"the output name is empty"};
  if (given_name) check_stored_name(*given_name, true);
  std::vector<Request> requests;
  for (const std::string& file : files) {
    Request request;
    request.file = file;
    request.options = options;
    if (given_name) {
      request.options.stored_name = *given_name;
    } else {
      request.options.stored_name = name_to_store(host::base_name(file), request.made_name);
      // Among several FILEs a name is always one a packed file holds (made
      // if need be), but for a folder's, which opening the folder refuses.
      if (files.size() == 1) check_stored_name(request.options.stored_name, false);
    }
    request.out_path = given_output ? *given_output : file + ".pak";
    request.force = parsed.has("force");
    requests.push_back(std::move(request));
  }
  number_made_names(requests);
  return requests;
}

Failure out_exists(const std::string& out_path) {
  return Failure::about(out_path, "already exists; use -f to replace it");
}

// Refuses an OUT that cannot or must not be written, before any reading.
// An existing device or FIFO takes the bytes as standard output would: it
// is opened here and returned.
std::unique_ptr<DeviceOutput> check_output(const Request& request, const Streams& io) {
  const std::string& out = request.out_path;
  if (request.to_stdout()) {
    check_not_terminal(io.out_is_terminal, request.force, "packed data");
    return nullptr;
  }
  const host::Kind kind = host::kind_of(out);
  switch (kind) {
    case host::Kind::directory: throw Failure(out, "is a directory");
    case host::Kind::socket: throw Failure(out, "is a socket; OUT must be a file, a character device or a FIFO");
    case host::Kind::symlink:  // not after links are followed
    case host::Kind::other: throw Failure(out, "is not a regular file, a character device or a FIFO");
    case host::Kind::character_device:
    case host::Kind::fifo: break;
    case host::Kind::missing:
    case host::Kind::regular:
      if (!request.force && name_taken(out)) throw out_exists(out);
      break;
  }
  if (!request.from_stdin() && host::same_file(request.file, out))
    throw Failure::about(out, "is the input file itself");
  if (kind != host::Kind::character_device && kind != host::Kind::fifo) return nullptr;
  auto device = std::make_unique<DeviceOutput>(out);
  check_not_terminal(device->is_terminal(), request.force, "packed data");
  return device;
}

// Packs into writer, named writer_name when it fails. A write failure is
// reported with the system's reason; any other failure of the encoder is
// the input's.
void pack_into(Source& source, FileWriter& writer, const std::string& writer_name, const Request& request) {
  try {
    pack(source, source.size(), writer, request.options);
  } catch (const PackError& error) {
    if (const int code = writer.write_errno(); code != 0) throw Failure(writer_name, std::strerror(code));
    throw Failure::plain("cannot pack " + shown(request.file) + ": " + error.what());
  }
}

// Packed in full first: the encoder may write at any offset, a stream
// takes bytes in order. device is null for standard output.
void pack_to_stream(Source& source, const Request& request, std::ostream& out, const DeviceOutput* device) {
  Spool spool;
  pack_into(source, spool, "temporary file", request);
  try {
    errno = 0;
    spool.copy_to(out);
  } catch (const Failure&) {
    if (out) throw;  // reading the spool back failed
    if (device != nullptr) throw write_failure(request.out_path, device->write_errno());
    throw write_failure("standard output", errno);
  }
}

// With the input's permissions, as a copy of it: those of the file read, not
// of whatever has its name now. Pipes and standard input have none.
void pack_to_file(Source& source, const Request& request) {
  const std::string& out = request.out_path;
  // OUT's folder is opened once; the file is made and named in it by handle.
  const FolderOf place = open_folder_of(out);
  HostDirectory& folder = *place.folder;
  const std::string& name = place.name;
  OutputFile output(folder, name, out, source.permissions());
  pack_into(source, output, out, request);
  try {
    output.commit(source.stamp(), request.force);
  } catch (const Failure&) {
    // Another file took the name while packing.
    if (!request.force && name_taken(folder, name)) throw out_exists(out);
    throw;
  }
}

void pack_one(const Request& request, Streams& io) {
  const auto device = check_output(request, io);
  const auto source = open_input(request.file, io.in, MAX_UNPACKED_SIZE);
  if (source->size() > MAX_UNPACKED_SIZE) throw too_long(request.file);
  if (device) {
    pack_to_stream(*source, request, device->stream(), device.get());
  } else if (request.to_stdout()) {
    pack_to_stream(*source, request, io.out, nullptr);
  } else {
    pack_to_file(*source, request);
  }
  // Said as a message about FILE is, though nothing failed: the user looks
  // for the name veskador will give.
  if (request.made_name)
    report(io, NAME, Failure(request.file, "stored as " + shown_name(request.options.stored_name)));
}

int run(std::span<const std::string_view> args, Streams& io) {
  const ParsedArgs parsed = parse_args(args, SPECS, true);
  if (parsed.has("help")) return show_help(io, HELP);
  int status = 0;
  for (const Request& request : read_requests(parsed)) {
    try {
      pack_one(request, io);
    } catch (const Failure& failure) {
      report(io, NAME, failure);
      status = 1;
    }
  }
  return status;
}

}  // namespace

const Command PACK_COMMAND{NAME, run, HELP};

}  // namespace vesk::cli
