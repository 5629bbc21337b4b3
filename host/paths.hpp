// Pure path arithmetic, kept apart from the system calls so that the rules
// of every host are tested on every host.
#pragma once

#include <string>
#include <string_view>

namespace vesk::posix {

// Lexical normalisation of an absolute path: repeated '/' collapse, "."
// components go, ".." drops the component before it (staying at the root), and
// a trailing '/' goes except for the root itself. Links are not resolved.
std::string normalize(std::string_view absolute);

// A relative path is joined to the working directory first.
std::string make_absolute(std::string_view path, std::string_view working_directory);

// "/" + name at the root, else directory + "/" + name.
std::string join(std::string_view directory, std::string_view name);

}  // namespace vesk::posix

namespace vesk::host {

// Whether c separates path components on the system this was built for:
// '/', and on Windows '\' too.
constexpr bool is_separator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// The last component of a path ("a/b.txt" -> "b.txt"); empty for "dir/".
std::string base_name(std::string_view path);
// The folder part of a path, "." when it has none, the root for the root's
// entries ("a/b" -> "a", "b" -> ".", "/b" -> "/").
std::string directory_of(std::string_view path);
// directory + separator + name, the separator left out when directory
// already ends with one; the name alone for an empty directory.
std::string join(std::string_view directory, std::string_view name);

}  // namespace vesk::host
