/*
 * Reads the fields at the front of a packed file, and checks or derives the file names that go
 * with it. Some functions look at bytes by position and leave the decoding state alone; those that
 * take an UnpackState draw on its bit reader, so each call moves it on and they must run in the
 * order the fields are stored. Names are judged in one place, stored_name_fault, and two functions
 * word its verdict for different messages.
 */
#include "header.hpp"

#include <algorithm>

#include "code_tree.hpp"
#include "escaped.hpp"

namespace vesk {

// The size test comes first because std::equal is given no end for bytes and would read past a
// shorter span.
bool starts_with_magic(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= PACKED_MAGIC.size() && std::equal(PACKED_MAGIC.begin(), PACKED_MAGIC.end(), bytes.begin());
}

MagicCheck check_magic(Reader& source) {
  std::array<std::uint8_t, MAGIC_CHECK_SIZE> scratch{};
  const IoResult r = read_at(source, 0, scratch.data(), scratch.size());
  // A failed read and a source shorter than MAGIC_CHECK_SIZE give the same answer.
  if (!r.ok || r.n < static_cast<std::int64_t>(scratch.size())) return MagicCheck::short_read;
  return starts_with_magic(scratch) ? MagicCheck::packed : MagicCheck::not_packed;
}

HeaderBytes read_header_bytes(UnpackState& s) {
  HeaderBytes bytes{};
  for (auto& b : bytes) b = static_cast<std::uint8_t>(get_bits(s, 8));
  return bytes;
}

std::string stored_name(const HeaderBytes& header) {
  const auto* first = header.data() + NAME_OFFSET;
  // The name ends at the first zero byte, or fills all NAME_MAX_LENGTH bytes when there is none.
  const auto* last = std::find(first, first + NAME_MAX_LENGTH, 0);
  return std::string(first, last);
}

std::optional<std::string> stored_name_in(std::span<const std::uint8_t> first_bytes) {
  // No value means too few bytes or another magic; a name field that starts with a zero byte still
  // gives a value, the empty string.
  if (first_bytes.size() < HEADER_NAME_END || !starts_with_magic(first_bytes)) return std::nullopt;
  HeaderBytes header{};
  std::copy_n(first_bytes.begin(), header.size(), header.begin());
  return stored_name(header);
}

namespace dos {

// ASCII letters only, whatever the locale, so the bytes of UTF-8 characters pass unchanged.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper(c);
  return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

}  // namespace dos

bool is_device_name(std::string_view name) {
  // Only the part before the first dot counts, less its trailing spaces: "nul .tar.gz" is tested
  // as "nul".
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (dos::equal_ignoring_case(base, device)) return true;
  }
  if (base.size() < 4 ||
      !(dos::equal_ignoring_case(base.substr(0, 3), "COM") || dos::equal_ignoring_case(base.substr(0, 3), "LPT"))) {
    return false;
  }
  // May be two bytes long, as a superscript digit is in UTF-8; "COM10" leaves "10", which matches
  // nothing.
  const std::string_view number = base.substr(3);
  // The digits, and superscript one, two and three in UTF-8.
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" || number == "\xC2\xB2" ||
         number == "\xC2\xB3";
}

// The first fault found wins, so "con:" is a separator_or_drive even where devices are refused.
// Length is in bytes, not characters.
NameFault stored_name_fault(std::string_view name, Devices devices) {
  if (name.empty()) return NameFault::empty;
  if (name.size() > NAME_MAX_LENGTH) return NameFault::too_long;
  if (name.find_first_of("\\/:") != std::string_view::npos) return NameFault::separator_or_drive;
  if (std::any_of(name.begin(), name.end(), is_control_byte)) return NameFault::control_byte;
  if (name == "." || name == "..") return NameFault::folder;
  if (devices == Devices::dos && is_device_name(name)) return NameFault::device;
  return NameFault::none;
}

std::string restored_name_problem(std::string_view name, Devices devices) {
  const std::string quoted = "the stored name '" + shown_name(name) + "'";
  switch (stored_name_fault(name, devices)) {
    case NameFault::none: return {};
    case NameFault::empty: return "the stored name is empty";
    // No header holds one, but a caller may ask about any name.
    case NameFault::too_long:
      return quoted + " is longer than the " + std::to_string(NAME_MAX_LENGTH) + " bytes a packed file holds";
    case NameFault::separator_or_drive:
    case NameFault::control_byte: return quoted + " holds a separator, a drive mark or a control byte";
    case NameFault::folder: return quoted + " names a folder";
    case NameFault::device: return quoted + " names a device or is not a valid file name here";
  }
  return {};
}

// The checks and the byte count use name; shown is only quoted, as it stands, so the caller
// escapes it beforehand.
std::string stored_name_problem(std::string_view name, std::string_view shown) {
  const std::string quoted = "stored name '" + std::string(shown) + "'";
  switch (stored_name_fault(name, PACKED_FILE_DEVICES)) {
    case NameFault::none: return {};
    case NameFault::empty: return "the stored name is empty";
    case NameFault::too_long:
      return quoted + " is " + std::to_string(name.size()) + " bytes, more than the " +
             std::to_string(NAME_MAX_LENGTH) + " a packed file holds";
    case NameFault::separator_or_drive:
    case NameFault::control_byte: return quoted + " holds a '\\', '/', ':' or control byte, which veskador refuses";
    case NameFault::folder: return quoted + " names a folder, which veskador cannot restore";
    case NameFault::device: return quoted + " names a device on DOS and Windows, where veskador refuses it";
  }
  return {};
}

// The tail takes its room from the base: "readme.text" with 12 keeps five characters and gives
// "readm~12.tex". A dot in first place starts no extension. From seven digits on, one base
// character stays and the result outgrows eight.
std::string dos_numbered_name(std::string_view name, unsigned number) {
  const std::size_t dot = name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot > 0;
  std::string_view base = has_extension ? name.substr(0, dot) : name;
  const std::string_view extension = has_extension ? name.substr(dot + 1, 3) : std::string_view{};
  std::string tail(1, '~');
  tail += std::to_string(number);
  constexpr std::size_t BASE_LENGTH = 8;
  base = base.substr(0, tail.size() < BASE_LENGTH ? BASE_LENGTH - tail.size() : 1);
  std::string out(base);
  out.append(tail);
  if (has_extension) out.append(1, '.').append(extension);
  return out;
}

std::string dos_short_name(std::string_view long_name) {
  constexpr std::string_view KEPT = "!#$%&'()-@^_`{}~";
  // Leading dots go before the last dot is sought, or ".profile" would become all extension. In
  // full, ".my notes.v2.text" turns into "MYNOTESV2.TEXT", then "MYNOTE~1.TEX".
  const std::size_t first = long_name.find_first_not_of('.');
  long_name = first == std::string_view::npos ? std::string_view{} : long_name.substr(first);
  const std::size_t last_dot = long_name.rfind('.');
  std::string out;
  for (std::size_t i = 0; i < long_name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(long_name[i]);
    const char c = long_name[i];
    if (i == last_dot) {
      out += '.';
    } else if (c == ' ' || c == '.') {
      // dropped, as DOS-era systems dropped them
    } else if (c >= 'a' && c <= 'z') {
      out += dos::upper(c);
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || KEPT.find(c) != std::string_view::npos) {
      out += c;
    } else if ((byte & 0xC0) != 0x80) {
      out += '_';  // one for each character, its continuation bytes aside
    }
  }
  // Gives the numbering a base to work on: " .txt" has become ".TXT" here, and ends as "_~1.TXT".
  if (out.empty() || out.front() == '.') out.insert(out.begin(), '_');
  return dos_numbered_name(out, 1);
}

std::string version_text(Version version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor);
}

Version read_version(UnpackState& s) {
  const auto major = static_cast<std::uint8_t>(get_bits(s, 8));
  const auto minor = static_cast<std::uint8_t>(get_bits(s, 8));
  return {major, minor};
}

// The low half is stored first: halves 0 and 1 make 65536. With the top bit set the size is
// negative, and the body decoder's loop then has nothing to produce.
std::int64_t read_unpacked_size(UnpackState& s) {
  const std::uint32_t low = get_bits(s, 16);
  const std::uint32_t high = get_bits(s, 16);
  s.unpacked_size = static_cast<std::int32_t>(high << 16 | low);
  return s.unpacked_size;
}

void read_trees(UnpackState& s) {
  read_tree(s, &s.literal_tree);
  read_tree(s, &s.length_tree);
  read_tree(s, &s.distance_tree);
}

}  // namespace vesk
