#include "walk.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <span>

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
  }
}

// Reads the magic of every entry that needs it, jobs at a time.
void check_entries(std::vector<Entry>& entries, unsigned jobs) {
  std::atomic<std::size_t> next{0};
  const auto check = [&] {
    for (std::size_t i = next++; i < entries.size(); i = next++) {
      Entry& entry = entries[i];
      if (entry.check) entry.error = is_packed(entry.found.path, entry.packed, entry.found);
    }
  };
  // Fewer helpers when the system refuses more: this thread does the rest.
  const std::size_t threads = std::min<std::size_t>(jobs, entries.size());
  host::ThreadPool helpers(threads > 1 ? threads - 1 : 0);
  for (std::size_t h = 0; h < helpers.size(); ++h) helpers.submit(check);
  check();
  helpers.wait();
}

}  // namespace

std::vector<FoundFile> find_packed_files(const std::string& root, unsigned jobs) {
  std::vector<Entry> entries;
  walk(root, "", entries);
  check_entries(entries, jobs);
  std::vector<FoundFile> found;
  for (auto& entry : entries) {
    if (entry.error != 0) {
      found.push_back({entry.found.path, entry.found.folder, system_failure(entry.found.path, entry.error)});
    } else if (!entry.check || entry.packed) {
      found.push_back(std::move(entry.found));
    }
  }
  return found;
}

std::vector<FoundFile> expand_recursive(const std::vector<std::string>& operands, unsigned jobs) {
  std::vector<FoundFile> files;
  for (const auto& operand : operands) {
    if (operand != "-" && host::kind_of(operand) == host::Kind::directory) {
      auto found = find_packed_files(operand, jobs);
      files.insert(files.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    } else {
      files.push_back({operand, "", std::nullopt});
    }
  }
  return files;
}

}  // namespace vesk::cli
