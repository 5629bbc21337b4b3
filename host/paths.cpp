#include "paths.hpp"

#include <vector>

namespace vesk::posix {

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

std::string make_absolute(std::string_view path, std::string_view working_directory) {
  if (!path.empty() && path.front() == '/') return normalize(path);
  std::string joined(working_directory);
  joined += '/';
  joined += path;
  return normalize(joined);
}

std::string join(std::string_view directory, std::string_view name) {
  std::string out(directory);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace vesk::posix

namespace vesk::host {

namespace {

std::size_t last_separator(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (is_separator(path[i - 1])) return i - 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::string base_name(std::string_view path) {
  const auto at = last_separator(path);
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

std::string directory_of(std::string_view path) {
  const auto at = last_separator(path);
  if (at == std::string_view::npos) return ".";
  if (at == 0) return std::string(path.substr(0, 1));
  return std::string(path.substr(0, at));
}

std::string join(std::string_view directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  std::string out(directory);
  if (!is_separator(out.back())) out += '/';
  out += name;
  return out;
}

}  // namespace vesk::host
