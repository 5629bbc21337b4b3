#include "walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <span>
#include <system_error>
#include <thread>

#include "header.hpp"
#include "packed_format.hpp"

namespace vesk::cli {

namespace {

Failure system_failure(const std::string& path, int error) { return Failure(path, std::strerror(error)); }

// The names in a folder but "." and "..", sorted; errno on failure, else 0.
int folder_names(const std::string& path, std::vector<std::string>& names) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return errno;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int error = errno;
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return error;
}

// Whether the regular file at path starts with the magic; errno on failure.
// Opened without following a link or waiting on anything, in case the entry
// was replaced after it was looked at.
int is_packed(const std::string& path, bool& packed) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  std::array<std::uint8_t, MAGIC_SIZE> head{};
  struct stat st {};
  std::size_t have = 0;
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISREG(st.st_mode)) {
    while (have < head.size()) {
      const ssize_t n = ::read(fd, head.data() + have, head.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errno;
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  packed = error == 0 && S_ISREG(st.st_mode) && starts_with_magic(std::span(head.data(), have));
  return error;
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
  if (const int error = folder_names(path, names); error != 0) {
    entries.push_back({{path, folder, system_failure(path, error)}});
    return;
  }
  for (const auto& name : names) {
    const std::string entry = joined_path(path, name);
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) {
      // Gone since the folder was read: nothing to report.
      if (errno != ENOENT) entries.push_back({{entry, folder, system_failure(entry, errno)}});
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      walk(entry, joined_path(folder, name), entries);
    } else if (S_ISREG(st.st_mode)) {
      entries.push_back({{entry, folder, std::nullopt, static_cast<std::int64_t>(st.st_size)}, true});
    }
  }
}

// Reads the magic of every entry that needs it, jobs at a time.
void check_entries(std::vector<Entry>& entries, unsigned jobs) {
  std::atomic<std::size_t> next{0};
  const auto check = [&] {
    for (std::size_t i = next++; i < entries.size(); i = next++) {
      if (entries[i].check) entries[i].error = is_packed(entries[i].found.path, entries[i].packed);
    }
  };
  std::vector<std::jthread> helpers;
  for (unsigned j = 1; j < jobs && j < entries.size(); ++j) {
    try {
      helpers.emplace_back(check);
    } catch (const std::system_error&) {
      break;  // fewer helpers: this thread does the rest
    }
  }
  check();
}

}  // namespace

std::string joined_path(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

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
    struct stat st {};
    if (operand != "-" && ::stat(operand.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      auto found = find_packed_files(operand, jobs);
      files.insert(files.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    } else {
      files.push_back({operand, "", std::nullopt});
    }
  }
  return files;
}

}  // namespace vesk::cli
