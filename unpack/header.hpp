// The header fields, read through the bit reader in the order a run needs
// them, and the quick magic check made before the bit reader starts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bit_reader.hpp"

namespace vesk {

enum class MagicCheck { packed, short_read, not_packed };

// True when bytes begin with the magic (a shorter span never does).
bool starts_with_magic(std::span<const std::uint8_t> bytes);

// Reads 24 bytes at offset 0 (MAGIC_CHECK_SIZE) and compares the magic.
MagicCheck check_magic(Reader& source);

// Header bytes 0..24 (magic and stored-name field), each a get_bits(8).
using HeaderBytes = std::array<std::uint8_t, HEADER_NAME_END>;
HeaderBytes read_header_bytes(UnpackState& state);

// The stored name: up to its first zero byte, at most 12 bytes, case as stored.
std::string stored_name(const HeaderBytes& header);

// The stored name from a file's first bytes as they lie on disk (the
// header's bytes are byte-aligned from offset 0), for a look at many files
// without starting the bit reader; none unless they hold the magic and the
// whole name field (HEADER_NAME_END bytes).
std::optional<std::string> stored_name_in(std::span<const std::uint8_t> first_bytes);

// False for a name that could leave the destination directory or name a
// drive (one holding '\\', '/' or ':'), or that holds a control byte (below
// 0x20, or 0x7F), which would reach the terminal when the name is shown and
// which no DOS name can hold. Bytes from 0x80 up are allowed as they are.
bool is_plain_stored_name(std::string_view name);

// True for a name that is no file of its own in a folder: empty, "." or "..".
// Such a name is not unsafe, but no target can be created under it.
bool is_folder_name(std::string_view name);

// Why a stored name cannot name the restored file in a folder: empty, one
// that is not plain (is_plain_stored_name) or a folder name; empty when it
// can. The name is written as shown_name shows it. Every unpacker refuses
// the same names in the same words.
std::string restored_name_problem(std::string_view name);

// Why no packed file should store name, for a packer to say before it packs
// ("stored name 'A:B' holds a '\\', '/', ':' or control byte, which veskador
// refuses"), with the name written as shown; empty when it may.
std::string stored_name_problem(std::string_view name, std::string_view shown);

// A stored name made distinct in the DOS way, for a later file that wants a
// name already given: "~N" ends the base, which is cut so that it keeps at
// most 8 bytes ("README.TXT", 2: "README~2.TXT"; "LONGNAME.TXT", 2:
// "LONGNA~2.TXT"), and the extension after the last dot keeps at most 3.
// Works on the stored bytes (one byte a character in a DOS code page).
std::string dos_numbered_name(std::string_view name, unsigned number);

// A DOS name made from a long one (UTF-8, as a file is named today), the way
// DOS-era systems shortened names: letters upper-cased, spaces and all but
// the last dot dropped, any other character a DOS name cannot hold (and
// every one beyond ASCII) made '_', then numbered 1 by dos_numbered_name
// ("longfilename.txt": "LONGFI~1.TXT").
std::string dos_short_name(std::string_view long_name);

struct Version {
  std::uint8_t major;
  std::uint8_t minor;
  bool expected() const { return major == VERSION_MAJOR && minor == VERSION_MINOR; }
};
Version read_version(UnpackState& state);

// major.minor, in decimal ("1.10").
std::string version_text(Version version);

// Two 16-bit halves, low first, as a signed 32-bit value; stores it in the
// state and returns it.
std::int64_t read_unpacked_size(UnpackState& state);

// The literal, length and distance trees, in that order.
void read_trees(UnpackState& state);

}  // namespace vesk
