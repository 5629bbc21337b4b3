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

// Case as DOS folds it: a to z upper-cased, every other byte (those beyond
// ASCII too) as it is.
namespace dos {
char upper(char c);
std::string upper(std::string_view text);
// True when a and b are the same but for the case of a to z.
bool equal_ignoring_case(std::string_view a, std::string_view b);
}  // namespace dos

// True when the name, before its first dot and without the spaces that end
// that part, is a DOS device's in any case: CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, COM0-COM9 and LPT0-LPT9, also with superscript one, two or three
// in UTF-8 for the digit (as a name decoded from a DOS code page has them).
// Data written to such a name reaches the device, not a file.
bool is_device_name(std::string_view name);

// Whether the system that takes a stored name reads device names into it:
// none (POSIX), or DOS's (DOS and Windows, in every folder).
enum class Devices { none, dos };

// The device names a packer refuses: DOS's. Packed files are made for
// DOS-family systems (veskador's), where data restored under CON or LPT1
// would reach the device and no file would be made, whatever system packs.
inline constexpr Devices PACKED_FILE_DEVICES = Devices::dos;

// What is wrong with a stored name, the first that applies in this order.
enum class NameFault {
  none,
  empty,               // no name at all
  too_long,            // more than NAME_MAX_LENGTH bytes: no header holds it
  separator_or_drive,  // a '\', '/' or ':': it could leave the folder or name a drive
  control_byte,        // below 0x20, or 0x7F: it would reach the terminal when shown, and no DOS name holds one
  folder,              // "." or "..": no file of its own in a folder
  device,              // a device name (is_device_name), counted only for Devices::dos
};

// The one stored-name rule, for every packer and unpacker: each words the
// answer its own way. Bytes from 0x80 up are allowed as they are (a DOS code
// page's letters).
NameFault stored_name_fault(std::string_view name, Devices devices);

// True for the faults of a name that names no file of its own (empty, "."
// or ".."): nothing can be created under it, and nothing made from it.
constexpr bool names_no_file(NameFault fault) { return fault == NameFault::empty || fault == NameFault::folder; }

// Why a stored name cannot name the restored file in a folder, in the words
// of every unpacker that explains itself (vesk unpack, the page), with the
// name written as shown_name shows it; empty when it can.
std::string restored_name_problem(std::string_view name, Devices devices);

// Why no packed file should store name, for a packer to say before it packs
// ("stored name 'A:B' holds a '\\', '/', ':' or control byte, which veskador
// refuses"), with the name written as shown; empty when it may. Device
// names are refused (PACKED_FILE_DEVICES).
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
