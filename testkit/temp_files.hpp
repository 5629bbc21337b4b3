// Temporary folders and whole-file reads and writes, for the tests that run
// on real files.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bytes.hpp"

namespace vesk::test {

// A path from UTF-8 text and back, alike on every system (a narrow string
// is the ANSI code page's on Windows, not UTF-8).
inline std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
inline std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Names of the entries of a folder, in UTF-8, sorted.
inline std::vector<std::string> entry_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(utf8_text(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh folder under the system's temporary one, removed with all it holds.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "vesk-test") {
#ifdef _WIN32
    // No mkdtemp: a random name, made only where nothing has it.
    std::random_device random;
    for (int attempt = 0; path_.empty(); ++attempt) {
      if (attempt == 100) throw std::runtime_error("cannot make a temporary folder");
      const auto candidate =
          std::filesystem::temp_directory_path() / (std::string(prefix) + "." + std::to_string(random()));
      if (std::filesystem::create_directory(candidate)) path_ = candidate;
    }
#else
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
#endif
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }
  // Names of the entries, sorted: shows any temporary file left behind.
  std::vector<std::string> entries() const { return entry_names(path_); }

 private:
  std::filesystem::path path_;
};

// The step of file time stamps: 100 ns on Windows (NTFS), 1 ns elsewhere.
#ifdef _WIN32
inline constexpr long TIME_STEP_NS = 100;
#else
inline constexpr long TIME_STEP_NS = 1;
#endif

// A relative path written with '/' as the system writes it: with '\' on
// Windows, so that what a program shows can be expected alike everywhere.
inline std::string native(std::string path) {
#ifdef _WIN32
  std::replace(path.begin(), path.end(), '/', '\\');
#endif
  return path;
}

// The whole file. Throws when it cannot be opened, so that a missing file
// never passes for an empty one.
inline Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Every entry under a folder by its path there (the system's separators):
// its kind, and a file's bytes or a link's target.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto rel = fs::relative(entry.path(), root).string();
    const auto status = fs::symlink_status(entry.path());
    if (fs::is_symlink(status)) {
      out[rel] = "link " + fs::read_symlink(entry.path()).string();
    } else if (fs::is_directory(status)) {
      out[rel] = "dir";
    } else {
      const auto b = read_file(entry.path());
      out[rel] = "file " + std::string(b.begin(), b.end());
    }
  }
  return out;
}

}  // namespace vesk::test
