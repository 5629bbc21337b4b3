// Pure path arithmetic of POSIX hosts, kept apart so it is tested alone.
#pragma once

#include <string>
#include <string_view>

namespace vesk::posix {

// Lexical normalisation of an absolute path: repeated '/' collapse, "."
// components go, ".." drops the component before it (staying at the root), and
// a trailing '/' goes except for the root itself. Links are not resolved.
std::string normalize(std::string_view path);

// A relative path is joined to the working directory first.
std::string make_absolute(std::string_view path, std::string_view working_directory);

// "/" + name at the root, else directory + "/" + name.
std::string join(std::string_view directory, std::string_view name);

}  // namespace vesk::posix
