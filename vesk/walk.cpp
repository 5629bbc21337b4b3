/*
 * Finds packed files below folders by looking at their first bytes, not their names.
 * expand_recursive replaces each directory operand with what find_packed_files collects, and walk
 * descends depth first, adding to one shared list. Errors travel in that list as entries with a
 * failure, so an unreadable folder or file does not stop the search.
 */
#include "walk.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>

#include "header.hpp"
#include "host.hpp"
#include "paths.hpp"
#include "packed_format.hpp"

namespace vesk::cli {

namespace {

Failure system_failure(const std::string& path, int error) { return Failure(path, std::strerror(error)); }

// Whether the regular file at path starts with the magic; errno on failure.
// Opened without following a link or waiting on anything, in case the entry
// was replaced after it was looked at.
int is_packed(const std::string& path, bool& packed) {
  packed = false;
  const host::File file = host::open_file(path, {.follow_links = false, .wait_for_device = false});
  if (!file) return errno;
  // The status comes from the opened file, not from the path, so the kind checked belongs to the
  // very file that is read next.
  const auto status = file.status();
  if (!status) return errno;
  if (status->kind != host::Kind::regular) return 0;
  std::array<std::uint8_t, MAGIC_SIZE> head{};
  const std::int64_t have = file.read_at(0, head.data(), head.size());
  if (have < 0) return errno;
  // The span covers only the bytes actually read, so a file shorter than the magic is not compared
  // against the zero padding of the array.
  packed = starts_with_magic(std::span(head.data(), static_cast<std::size_t>(have)));
  return 0;
}

// path is what gets opened, while folder is the position below the root: it starts empty and gains
// one name per level, so entries keep their place in the tree.
void walk(const std::string& path, const std::string& folder, std::vector<FoundFile>& found) {
  std::vector<std::string> names;
  if (const int error = host::list_directory(path, names); error != 0) {
    found.push_back({path, folder, system_failure(path, error)});
    return;
  }
  for (const auto& name : names) {
    const std::string entry = host::join(path, name);
    const host::Kind kind = host::kind_of(entry, false);
    // This kind also covers lookups that failed for other reasons, so errno decides, and it has to
    // be read before another call can change it.
    if (kind == host::Kind::missing) {
      // Gone since the folder was read: nothing to report.
      if (errno != ENOENT) found.push_back({entry, folder, system_failure(entry, errno)});
    } else if (kind == host::Kind::directory) {
      walk(entry, host::join(folder, name), found);
    } else if (kind == host::Kind::regular) {
      bool packed = false;
      if (const int error = is_packed(entry, packed); error != 0) {
        found.push_back({entry, folder, system_failure(entry, error)});
      } else if (packed) {
        found.push_back({entry, folder, std::nullopt});
      }
    }
  }
}

}  // namespace

std::vector<FoundFile> find_packed_files(const std::string& root) {
  std::vector<FoundFile> found;
  walk(root, "", found);
  return found;
}

std::vector<FoundFile> expand_recursive(const std::vector<std::string>& operands) {
  std::vector<FoundFile> files;
  for (const auto& operand : operands) {
    // A "-" is kept without a lookup, even if a directory has that name. Operands that are not
    // directories, missing ones included, pass on unchecked and with no failure set.
    if (operand != "-" && host::kind_of(operand) == host::Kind::directory) {
      auto found = find_packed_files(operand);
      files.insert(files.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    } else {
      files.push_back({operand, "", std::nullopt});
    }
  }
  return files;
}

}  // namespace vesk::cli
