#include "paths.hpp"

#include <cstdint>
#include <random>
#include <vector>

namespace vesk::posix {

// The parts are views into path, so text is copied only at the end. The result starts with '/'
// even when path does not, so callers must pass an absolute path: "/a/./b//../c" gives "/a/c", but
// "a" would give "/a".
std::string normalize(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t end = i;
    while (end < path.size() && path[end] != '/') ++end;
    const std::string_view part = path.substr(i, end - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = end;
  }
  if (parts.empty()) return "/";
  std::string out;
  for (const auto part : parts) {
    out += '/';
    out += part;
  }
  return out;
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string make_absolute(std::string_view path, std::string_view working_directory) {
  if (is_absolute(path)) return normalize(path);
  std::string joined(working_directory);
  // A working directory of "/" makes a double slash here, which normalize collapses.
  joined += '/';
  joined += path;
  return normalize(joined);
}

}  // namespace vesk::posix

namespace vesk::dos {

namespace {

constexpr bool is_dos_separator(char c) { return c == '\\' || c == '/'; }

bool has_drive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::size_t component_end(std::string_view path, std::size_t from) {
  while (from < path.size() && !is_dos_separator(path[from])) ++from;
  return from;
}

// An absolute path split into its root ("C:" or "\\srv\share") and the rest;
// nothing when it is not absolute.
std::optional<std::pair<std::string, std::string_view>> split_root(std::string_view path) {
  // "c:\a" gives "C:" and "\a". "C:a" fails the third test because it depends on the drive's
  // current directory. The second half is a view into path, which must outlive it.
  if (has_drive(path) && path.size() >= 3 && is_dos_separator(path[2])) {
    return std::pair{std::string{upper(path[0]), ':'}, path.substr(2)};
  }
  if (path.size() >= 2 && is_dos_separator(path[0]) && is_dos_separator(path[1])) {
    const std::size_t server_end = component_end(path, 2);
    // Both server and share must be named, so "\\srv" alone has no root.
    if (server_end == 2 || server_end >= path.size()) return std::nullopt;
    const std::size_t share_end = component_end(path, server_end + 1);
    if (share_end == server_end + 1) return std::nullopt;
    std::string root = "\\\\";
    root += path.substr(2, server_end - 2);
    root += '\\';
    root += path.substr(server_end + 1, share_end - server_end - 1);
    return std::pair{root, path.substr(share_end)};
  }
  return std::nullopt;
}

// Appends to what parts already holds, so a ".." in a second path can remove components of the
// first. On an empty stack ".." does nothing, which keeps the result at or below its root.
void push_components(std::vector<std::string_view>& parts, std::string_view path) {
  for (std::size_t i = 0; i < path.size();) {
    const std::size_t end = component_end(path, i);
    const std::string_view part = path.substr(i, end - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    // Steps over the separator; after the last component i passes the size and the loop ends.
    i = end + 1;
  }
}

}  // namespace

std::optional<std::string> make_absolute(std::string_view path, std::string_view working_directory,
                                         const DriveDirectory& drive_directory) {
  // Turns the long form of a share back into the plain one, "\\?\UNC\srv\share\x" into
  // "\\srv\share\x", and starts again with that.
  if (path.starts_with("\\\\?\\UNC\\")) {
    return make_absolute("\\\\" + std::string(path.substr(8)), working_directory, drive_directory);
  }
  if (path.starts_with("\\\\?\\")) path.remove_prefix(4);
  // Has to come before the share tests, which would take the "." for a server name.
  if (path.starts_with("\\\\.\\")) return std::string(path);

  const auto working = split_root(working_directory);
  std::string base;  // an absolute path the rest is taken from
  std::string_view rest = path;
  if (split_root(path)) {
    rest = {};
    base = path;
  } else if (path.size() >= 2 && is_dos_separator(path[0]) && is_dos_separator(path[1])) {
    return std::nullopt;  // a share without its name
  } else if (has_drive(path)) {
    const char drive = upper(path[0]);
    rest = path.substr(2);
    std::optional<std::string> current;
    // A root of two characters is a drive, not a share. With "C:\work" as working directory, "c:x"
    // becomes "C:\work\x"; for another drive the callback is asked.
    if (working && working->first.size() == 2 && working->first[0] == drive) {
      current = std::string(working_directory);
    } else if (drive_directory) {
      current = drive_directory(drive);
    }
    // Without a usable current directory the path starts at the root of its drive.
    base = current && split_root(*current) ? *current : std::string{drive, ':', '\\'};
  } else if (!path.empty() && is_dos_separator(path[0])) {
    if (!working) return std::nullopt;
    // A single leading separator keeps the working root, share included: "\x" under
    // "\\srv\share\dir" becomes "\\srv\share\x".
    base = working->first + "\\";
  } else {
    if (!working) return std::nullopt;
    base = working_directory;
  }
  const auto root = split_root(base);
  if (!root) return std::nullopt;
  std::vector<std::string_view> parts;
  push_components(parts, root->second);
  push_components(parts, rest);
  std::string out = root->first;
  for (const auto part : parts) {
    out += '\\';
    out += part;
  }
  // A bare "C:" would mean the drive's current directory, so a root keeps its backslash.
  if (parts.empty()) out += '\\';
  return out;
}

// Looser than split_root: "\\srv" counts as absolute here, though make_absolute returns nothing
// for it.
bool is_absolute(std::string_view path) {
  const bool unc = path.size() >= 2 && is_dos_separator(path[0]) && is_dos_separator(path[1]);
  return unc || (has_drive(path) && path.size() >= 3 && is_dos_separator(path[2]));
}

bool is_drive_relative(std::string_view path) {
  if (is_absolute(path)) return false;
  return has_drive(path) || (!path.empty() && is_dos_separator(path[0]));
}

// Expects the form make_absolute returns, such as "C:\".
bool is_drive_root(std::string_view absolute) {
  return absolute.size() == 3 && has_drive(absolute) && is_dos_separator(absolute[2]);
}

// Windows takes a "\\?\" path literally, without resolving ".." or converting '/', so the argument
// must already be normalised.
std::string long_path(std::string_view absolute) {
  if (absolute.starts_with("\\\\?\\") || absolute.starts_with("\\\\.\\")) return std::string(absolute);
  if (absolute.starts_with("\\\\")) return "\\\\?\\UNC\\" + std::string(absolute.substr(2));
  if (has_drive(absolute)) return "\\\\?\\" + std::string(absolute);
  return std::string(absolute);
}

bool is_safe_name(std::string_view name) {
  if (name == "." || name == "..") return true;  // they name folders, and fail as files do
  if (!name.empty() && (name.back() == '.' || name.back() == ' ')) return false;
  if (name.find_first_of("<>\"|?*") != std::string_view::npos) return false;
  return !vesk::is_device_name(name);
}

// Returns the machine's page only if it is listed; any other, such as 932, becomes 437.
unsigned stored_name_code_page(unsigned oem_code_page) {
  constexpr unsigned DOS_CODE_PAGES[] = {437, 720, 737, 775, 850, 852, 855, 857, 858,
                                         860, 861, 862, 863, 864, 865, 866, 869};
  for (const unsigned page : DOS_CODE_PAGES) {
    if (page == oem_code_page) return page;
  }
  return 437;
}

}  // namespace vesk::dos

namespace vesk::host {

namespace {

std::size_t last_separator(std::string_view path) {
  // Counts one above the index, because an unsigned index could not go below zero to end the loop.
  for (std::size_t i = path.size(); i > 0; --i) {
    if (is_separator(path[i - 1])) return i - 1;
  }
  return std::string_view::npos;
}

}  // namespace

bool is_absolute(std::string_view path) {
#ifdef _WIN32
  return dos::is_absolute(path);
#else
  return posix::is_absolute(path);
#endif
}

bool is_drive_relative([[maybe_unused]] std::string_view path) {
#ifdef _WIN32
  return dos::is_drive_relative(path);
#else
  return false;
#endif
}

// A path ending in a separator gives an empty name.
std::string base_name(std::string_view path) {
  const auto at = last_separator(path);
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

std::string directory_of(std::string_view path) {
  const auto at = last_separator(path);
  if (at == std::string_view::npos) return ".";
  // The only separator is the root itself: "/x" gives "/", where cutting it off would leave
  // nothing.
  if (at == 0) return std::string(path.substr(0, 1));
  return std::string(path.substr(0, at));
}

std::string leading_folders(std::string_view path) {
  const auto at = last_separator(path);
  return at == std::string_view::npos ? std::string() : std::string(path.substr(0, at + 1));
}

std::string join(std::string_view directory, std::string_view name) {
  // Adding a separator to an empty directory would turn a relative name into one at the root. The
  // return also guarantees that back() below has a character to read.
  if (directory.empty()) return std::string(name);
  std::string out(directory);
#ifdef _WIN32
  if (!is_separator(out.back())) out += '\\';
#else
  if (!is_separator(out.back())) out += '/';
#endif
  out += name;
  return out;
}

std::string random_letters(std::size_t count) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string out;
  std::uint64_t x = random();
  for (std::size_t i = 0; i < count; ++i, x /= 36) out += "abcdefghijklmnopqrstuvwxyz0123456789"[x % 36];
  return out;
}

}  // namespace vesk::host
