#include "header.hpp"

#include <algorithm>

#include "code_tree.hpp"
#include "escaped.hpp"

namespace vesk {

bool starts_with_magic(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= PACKED_MAGIC.size() && std::equal(PACKED_MAGIC.begin(), PACKED_MAGIC.end(), bytes.begin());
}

MagicCheck check_magic(Reader& source) {
  std::array<std::uint8_t, MAGIC_CHECK_SIZE> scratch{};
  const IoResult r = read_at(source, 0, scratch.data(), scratch.size());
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
  const auto* last = std::find(first, first + NAME_MAX_LENGTH, 0);
  return std::string(first, last);
}

std::optional<std::string> stored_name_in(std::span<const std::uint8_t> first_bytes) {
  if (first_bytes.size() < HEADER_NAME_END || !starts_with_magic(first_bytes)) return std::nullopt;
  HeaderBytes header{};
  std::copy_n(first_bytes.begin(), header.size(), header.begin());
  return stored_name(header);
}

bool is_plain_stored_name(std::string_view name) {
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '\\' || c == '/' || c == ':' || byte < 0x20 || byte == 0x7F;
  });
}

bool is_folder_name(std::string_view name) { return name.empty() || name == "." || name == ".."; }

std::string restored_name_problem(std::string_view name) {
  if (name.empty()) return "the stored name is empty";
  if (!is_plain_stored_name(name)) {
    return "the stored name '" + shown_name(name) + "' holds a separator, a drive mark or a control byte";
  }
  if (is_folder_name(name)) return "the stored name '" + shown_name(name) + "' names a folder";
  return {};
}

std::string stored_name_problem(std::string_view name, std::string_view shown) {
  const std::string quoted = "stored name '" + std::string(shown) + "'";
  if (name.empty()) return "the stored name is empty";
  if (name.size() > NAME_MAX_LENGTH) {
    return quoted + " is " + std::to_string(name.size()) + " bytes, more than the " + std::to_string(NAME_MAX_LENGTH) +
           " a packed file holds";
  }
  if (!is_plain_stored_name(name)) return quoted + " holds a '\\', '/', ':' or control byte, which veskador refuses";
  if (is_folder_name(name)) return quoted + " names a folder, which veskador cannot restore";
  return {};
}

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
      out += static_cast<char>(c - 'a' + 'A');
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || KEPT.find(c) != std::string_view::npos) {
      out += c;
    } else if ((byte & 0xC0) != 0x80) {
      out += '_';  // one for each character, its continuation bytes aside
    }
  }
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
