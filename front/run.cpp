#include "run.hpp"

#include <string>

#include "fast_decoder.hpp"
#include "header.hpp"
#include "paths.hpp"

namespace vesk {

namespace {

constexpr std::string_view BANNER = "\nQuorvex File Unpacker, Version 1.2\n";
constexpr std::string_view USAGE = "\nUsage:\n\tVESKADOR <File Name> [Destination Directory]\n";

// A failure of the run: its message is printed and the status is 1.
struct RunFailure {
  std::string message;
};

std::string concat(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string out(a);
  out += b;
  out += c;
  return out;
}

void unpack(std::span<const std::string_view> args, HostFiles& files, std::ostream& out) {
  const std::string_view dest_arg = args.size() == 2 ? args[1] : std::string_view(".");
  const auto dest_path = files.absolute_path(dest_arg);
  if (!dest_path || !files.exists(*dest_path)) {
    throw RunFailure{
        concat("Target directory (", dest_path ? *dest_path : std::string(dest_arg), ") does not exist\n")};
  }

  const auto source_path = files.absolute_path(args[0]);
  // Only the shown form is upper-cased: on a host that tells cases apart the
  // files are still opened by their real names.
  const std::string shown_source = dos::upper(source_path ? *source_path : std::string(args[0]));
  const std::string shown_dest = dos::upper(*dest_path);

  std::unique_ptr<HostFile> source = source_path ? files.open_existing(*source_path) : nullptr;
  if (!source) throw RunFailure{concat("Error opening ", shown_source, "\r\n")};
  const auto stamp = source->modification_time();

  UnpackState state;
  state.source = source.get();
  reset_state(state);
  switch (check_magic(*source)) {
    case MagicCheck::short_read: throw RunFailure{concat("Error reading ", shown_source, "\r\n")};
    case MagicCheck::not_packed: source.reset(); throw RunFailure{concat(shown_source, " is not a packed file\n")};
    case MagicCheck::packed: break;
  }

  const HeaderBytes header = read_header_bytes(state);
  const std::string stored = stored_name(header);
  const auto host_name = files.host_name(stored);
  if (!host_name) throw RunFailure{concat("Unsafe stored name in ", shown_source, "\r\n")};
  const std::string& name = *host_name;
  // Shown as stored: a DOS console shows the bytes in its own code page.
  const std::string shown_target = files.join_path(shown_dest, stored);

  // The folder is held from the removal to the create, and the create never
  // goes through an entry that is still there: a destination that is not a
  // folder, an old target that could not be removed and a link planted in
  // between all fail here alike.
  std::unique_ptr<HostFile> target;
  if (const std::unique_ptr<HostDirectory> dest = files.open_directory(*dest_path)) {
    dest->remove_file(name);
    target = dest->create_new(name);
  }
  if (!target) throw RunFailure{concat("Error opening ", shown_target, "\r\n")};
  state.target = target.get();

  if (!read_version(state).expected()) out << "Wrong Version\n";
  read_unpacked_size(state);
  read_trees(state);
  out << "\nUnpacking " << shown_source << " -> " << shown_target;
  // The target is a file of our own, written from one thread at a time.
  unpack_body_fast(state, {.threaded_writes_from = THREADED_WRITES_FROM});

  if (stamp) target->set_modification_time(*stamp);
  source.reset();
  target.reset();
  out << "\n";
}

}  // namespace

int run_unpacker(std::span<const std::string_view> args, HostFiles& files, std::ostream& out) {
  out << BANNER;
  if (args.size() != 1 && args.size() != 2) {
    out << USAGE;
    return 1;
  }
  try {
    unpack(args, files, out);
  } catch (const RunFailure& failure) {
    out << failure.message;
    return 1;
  } catch (const UnpackError& error) {
    out << error.what();
    return 1;
  }
  out.flush();
  return 0;
}

}  // namespace vesk
