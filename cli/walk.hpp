// Packed files found under folders by their magic, not their names (DOS
// names say little: DATA.PAK, README.TX_, DISK1.000), each with the folder
// it lies in relative to where the walk began, so that a command can
// recreate the structure elsewhere.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "failure.hpp"
#include "host.hpp"

namespace vesk {
class Source;
}

namespace vesk::cli {

// Where a packed file found inside another file lies (vesk unpack --scan):
// length bytes at offset of the container, which its finds share.
struct FoundSpan {
  std::shared_ptr<Source> container;
  std::int64_t offset = 0;
  std::int64_t length = 0;
  bool end_known = true;  // false for a damaged find: its true end may lie anywhere in the span
  // [foreign_begin, foreign_end) of the span (from offset) lie in another
  // packed file that cut this one, a fragmented file: bad bytes to a
  // recovery, which then keeps what came before them.
  std::int64_t foreign_begin = 0;
  std::int64_t foreign_end = 0;
};

struct FoundFile {
  std::string path;    // as the command opens and shows it: the root, "/", folder, "/", name
  std::string folder;  // relative to the root: "" at its top, else "A/B" (never "." or "..")
  // Set when path (a folder, or a file whose first bytes could not be read)
  // was not looked into; the walk goes on past it.
  std::optional<Failure> failure = std::nullopt;
  // The size the walk saw, for ordering work; -1 when unknown (an operand).
  std::int64_t size = -1;
  // The file the walk read the magic of; none for an operand. A found file
  // is opened again only while its name leads to this one: the user named
  // the folder, not whatever takes a name in it meanwhile.
  std::optional<host::FileId> id = std::nullopt;
  // The stored name the walk read with the magic, when the file was long
  // enough to hold it; none for an operand.
  std::optional<std::string> stored_name = std::nullopt;
  // A find of vesk unpack --scan, read from its container, not from path
  // (which shows where it lies: "FILE@OFFSET"); stored_name is its own.
  std::optional<FoundSpan> span = std::nullopt;
};

// What a walk found: the packed files (and the places it could not look
// into) in the walk's order, and the other regular files it looked at.
struct Found {
  std::vector<FoundFile> files;
  // Paths of the regular files that are not packed files, in the walk's
  // order. One whose name ends in .PAK (any case) is not among them but in
  // files, failed: by its name the user takes it for a packed file, so its
  // run must not pass as whole without it.
  std::vector<std::string> others;
};

// Every packed file under the folder root, depth first, the entries of each
// folder in byte order of their names, so that runs and machines agree on
// the order. A file is packed when its first bytes are the magic; a short
// or damaged one is found all the same, for its command to report. Symbolic
// links are left out: one to a folder could loop, one to a file names a file
// found elsewhere or outside the walk; so are devices, FIFOs and sockets,
// which are never opened (a FIFO would block), and none of them is counted
// among the others. The first bytes of up to jobs files are read at once: on
// thousands of small files that reading is most of the walk. Each file's
// folder starts with under ("" for none).
Found find_packed_files(const std::string& root, unsigned jobs = 1, const std::string& under = "");

// The name a folder given to -r is restored under when there are several:
// its last component, "." and ".." resolved first (so "." is the working
// folder's own name) and a trailing separator ignored; a drive's root ("A:",
// "C:\") is its letter, a share's root its share name. Nothing for the root
// of a POSIX system, which has no name, or a path that cannot be made
// absolute.
std::optional<std::string> own_name(const std::string& folder);

// The operands of a command given -r: each folder becomes the packed files
// under it, anything else stays as it is (folder ""), so that a named file
// that is not packed is reported rather than skipped. With placed (files
// to be restored under a destination) and more than one folder among them,
// each folder's files go under its own name, as cp -r places them, and a
// folder without one (the root of a POSIX system) fails; otherwise each
// folder's files keep their place from its top.
Found expand_recursive(const std::vector<std::string>& operands, unsigned jobs = 1, bool placed = false);

}  // namespace vesk::cli
