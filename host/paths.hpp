// Pure path arithmetic, kept apart from the system calls so that the rules
// of every host are tested on every host.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "header.hpp"

namespace vesk::posix {

// True when the path starts at the root ('/'), whatever the working
// directory.
bool is_absolute(std::string_view path);

// Lexical normalisation of an absolute path: repeated '/' collapse, "."
// components go, ".." drops the component before it (staying at the root), and
// a trailing '/' goes except for the root itself. Links are not resolved.
std::string normalize(std::string_view path);

// A relative path is joined to the working directory first.
std::string make_absolute(std::string_view path, std::string_view working_directory);

}  // namespace vesk::posix

// Paths as DOS and Windows have them: drive letters, UNC shares, '\' and
// '/' both separators. Pure text: the system's answers come as parameters.
namespace vesk::dos {

// Case as DOS folds it (upper, equal_ignoring_case) is the stored names'
// rule's, in header.hpp.

// The current directory of a drive (an upper-case letter), in absolute DOS
// form ("D:\WORK"), or nothing when the system knows none: a drive that is
// missing is then taken at its root, so "D:REL" is "D:\REL" and the caller's
// own checks (the destination's status, the open) are what fail.
using DriveDirectory = std::function<std::optional<std::string>(char drive)>;

// The path made absolute and normalised: "D:\x" and "\\srv\share\x" as
// they are, "D:rel" from drive D's current directory, "\rel" from the
// working directory's drive (or share), "rel" from the working directory;
// "." and ".." resolved (never above the root), repeated separators
// collapsed, every separator written '\'. The result ends with '\' only at
// a root ("C:\", "\\srv\share\"). Paths already given with the long
// prefix "\\?\" are taken without it. Nothing for a UNC path without a
// share name, or a working directory that is not absolute.
std::optional<std::string> make_absolute(std::string_view path, std::string_view working_directory,
                                         const DriveDirectory& drive_directory = {});

// True when the path names its place whatever the working directory and the
// drives' current directories: "C:\x", "C:/x", "\\srv\share\x" (either
// separator), "\\?\..." and "\\.\...".
bool is_absolute(std::string_view path);

// True for the two forms that are neither: "\x" (from the root of the
// working directory's drive) and "C:x" (from drive C's current directory).
bool is_drive_relative(std::string_view path);

// True for the root of a drive, "C:\" (or "C:/").
bool is_drive_root(std::string_view absolute);

// An absolute path in the form the wide-character file calls take without
// a length limit and without reading device names into it:
// "\\?\C:\x", "\\?\UNC\srv\share\x". Other forms (device paths
// "\\.\...") are left as they are.
std::string long_path(std::string_view absolute);

// True when a file of this name (UTF-8 text) can be created safely: not a
// device name (vesk::is_device_name: the stored names' one list), also with
// trailing dots and spaces; not ending in a dot or a space; none of
// < > " | ? *. Separators and control bytes are the caller's check.
bool is_safe_name(std::string_view name);

// The code page stored names are decoded from: the machine's OEM code page
// when it is a single-byte DOS code page, else 437, which maps every byte.
unsigned stored_name_code_page(unsigned oem_code_page);

}  // namespace vesk::dos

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

// The system's rule: posix::is_absolute, or on Windows dos::is_absolute.
bool is_absolute(std::string_view path);
// dos::is_drive_relative on Windows; false elsewhere, where there are no drives.
bool is_drive_relative(std::string_view path);

// The last component of a path ("a/b.txt" -> "b.txt"); empty for "dir/".
std::string base_name(std::string_view path);
// The folder part of a path, "." when it has none, the root for the root's
// entries ("a/b" -> "a", "b" -> ".", "/b" -> "/").
std::string directory_of(std::string_view path);
// The path up to its last component, the separator before that kept:
// "a/b" -> "a/", "/b" -> "/", "b" -> "".
std::string leading_folders(std::string_view path);
// directory + separator ('\' on Windows, '/' elsewhere) + name, the separator
// left out when directory already ends with one; the name alone for an
// empty directory.
std::string join(std::string_view directory, std::string_view name);

// count letters and digits (a to z, 0 to 9) drawn at random, for the names
// of temporary files, which nobody may guess in advance.
std::string random_letters(std::size_t count);

}  // namespace vesk::host
