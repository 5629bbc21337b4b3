#include "walk.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <span>
#include <string_view>

#include "header.hpp"
#include "host.hpp"
#include "packed_format.hpp"
#include "paths.hpp"
#include "thread_pool.hpp"

namespace vesk::cli {

namespace {

// Whether the regular file at path starts with the magic, which file it is,
// and its stored name (read with the magic, at no cost); errno on failure.
// Opened without following a link or waiting on anything, in case the entry
// was replaced after it was looked at.
int is_packed(const std::string& path, bool& packed, FoundFile& found) {
  packed = false;
  const host::File file = host::open_file(path, {.follow_links = false, .wait_for_device = false});
  if (!file) return errno;
  const auto status = file.status();
  if (!status) return errno;
  if (status->kind != host::Kind::regular) return 0;
  found.id = status->id;
  std::array<std::uint8_t, HEADER_NAME_END> head{};
  const std::int64_t have = file.read_at(0, head.data(), head.size());
  if (have < 0) return errno;
  const std::span read(head.data(), static_cast<std::size_t>(have));
  packed = starts_with_magic(read);
  found.stored_name = stored_name_in(read);
  return 0;
}

// A file found on the way, its magic not yet read (check) or a failure.
struct Entry {
  FoundFile found;
  bool check = false;
  bool packed = false;
  int error = 0;
};

void walk(const std::string& path, const std::string& folder, std::vector<Entry>& entries) {
  std::vector<std::string> names;
  if (const int error = host::list_directory(path, names); error != 0) {
    entries.push_back({{path, folder, system_failure(path, error)}});
    return;
  }
  for (const auto& name : names) {
    const std::string entry = host::join(path, name);
    const host::Status status = host::status_of(entry, false);
    if (status.kind == host::Kind::missing) {
      // Gone since the folder was read: nothing to report.
      if (errno != ENOENT) entries.push_back({{entry, folder, system_failure(entry, errno)}});
    } else if (status.kind == host::Kind::directory) {
      walk(entry, host::join(folder, name), entries);
    } else if (status.kind == host::Kind::regular) {
      entries.push_back({{entry, folder, std::nullopt, status.size}, true});
    }
    // Links, devices, FIFOs and sockets are not looked at, so not counted.
  }
}

// Reads the magic of every entry that needs it, jobs at a time.
void check_entries(std::vector<Entry>& entries, unsigned jobs) {
  host::for_each_index(entries.size(), jobs, [&](std::size_t i) {
    Entry& entry = entries[i];
    if (entry.check) entry.error = is_packed(entry.found.path, entry.packed, entry.found);
  });
}

// Whether the name says packed file: DOS tools named them NAME.PAK.
bool named_packed(const std::string& path) {
  const std::string name = host::base_name(path);
  constexpr std::string_view EXTENSION = ".PAK";
  return name.size() >= EXTENSION.size() &&
         dos::equal_ignoring_case(std::string_view(name).substr(name.size() - EXTENSION.size()), EXTENSION);
}

}  // namespace

Found find_packed_files(const std::string& root, unsigned jobs, const std::string& under) {
  std::vector<Entry> entries;
  walk(root, under, entries);
  check_entries(entries, jobs);
  Found found;
  for (auto& entry : entries) {
    const std::string& path = entry.found.path;
    if (entry.error != 0) {
      found.files.push_back({path, entry.found.folder, system_failure(path, entry.error)});
    } else if (!entry.check || entry.packed) {
      found.files.push_back(std::move(entry.found));
    } else if (named_packed(path)) {
      const std::string why = (entry.found.size == 0 ? "empty, " : "") + std::string(MSG_NOT_PACKED);
      found.files.push_back({path, entry.found.folder, Failure(path, why)});
    } else {
      found.others.push_back(path);
    }
  }
  return found;
}

std::optional<std::string> own_name(const std::string& folder) {
  std::optional<std::string> absolute = host::absolute_path(folder);
  if (!absolute) return std::nullopt;
  while (!absolute->empty() && host::is_separator(absolute->back())) absolute->pop_back();
  // "C:" is what is left of a drive's root.
  if (dos::is_drive_root(*absolute + "\\")) {
    return absolute->substr(0, 1);
  }
  std::string name = host::base_name(*absolute);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

Found expand_recursive(const std::vector<std::string>& operands, unsigned jobs, bool placed) {
  std::vector<bool> folders;
  folders.reserve(operands.size());
  for (const auto& operand : operands) {
    folders.push_back(operand != "-" && host::kind_of(operand) == host::Kind::directory);
  }
  const bool own_folders = placed && std::count(folders.begin(), folders.end(), true) > 1;
  Found found;
  for (std::size_t i = 0; i < operands.size(); ++i) {
    const std::string& operand = operands[i];
    if (!folders[i]) {
      found.files.push_back({operand, "", std::nullopt});
      continue;
    }
    std::string under;
    if (own_folders) {
      const auto name = own_name(operand);
      if (!name) {
        found.files.push_back(
            {operand, "",
             Failure(operand, "has no name to restore its files under beside other folders; restore it alone")});
        continue;
      }
      under = *name;
    }
    Found walked = find_packed_files(operand, jobs, under);
    std::move(walked.files.begin(), walked.files.end(), std::back_inserter(found.files));
    std::move(walked.others.begin(), walked.others.end(), std::back_inserter(found.others));
  }
  return found;
}

}  // namespace vesk::cli
