/*
 * Reads the --hash options into a set of digest kinds and renders finished digests as text or JSON
 * members. Both renderings walk DIGEST_KINDS, so the order of the output does not depend on the
 * order asked for.
 */
#include "hashes.hpp"

#include "failure.hpp"
#include "shown.hpp"

namespace vesk::cli {

DigestSet asked_hashes(const ParsedArgs& parsed) {
  DigestSet kinds;
  for (const auto& [name, value] : parsed.options) {
    if (name != HASH_OPTION.long_name) continue;
    if (value.empty()) {
      kinds.add(DigestKind::sha256);
      continue;
    }
    // For "md5,sha1" the first word ends at 3 and from becomes 4; then no comma is found, the word
    // ends at 8 and from becomes 9, past the size. With <=, the empty word after a trailing comma
    // is looked up too.
    for (std::size_t from = 0; from <= value.size();) {
      const std::size_t comma = std::min(value.find(',', from), value.size());
      const std::string_view word = std::string_view(value).substr(from, comma - from);
      const auto kind = digest_kind(word);
      if (!kind) throw UsageError{"unknown hash '" + shown(word) + "'; the hashes are md5, sha1 and sha256"};
      kinds.add(*kind);
      from = comma + 1;
    }
  }
  return kinds;
}

std::string_view hash_title(DigestKind kind) {
  switch (kind) {
    case DigestKind::md5: return "MD5";
    case DigestKind::sha1: return "SHA-1";
    case DigestKind::sha256: break;
  }
  return "SHA-256";
}

std::string hashes_text(const HexDigests& digests) {
  std::string text;
  for (const DigestKind kind : DIGEST_KINDS) {
    if (const auto& hex = digests.of(kind)) {
      if (!text.empty()) text += ", ";
      text += std::string(digest_name(kind)) + " " + *hex;
    }
  }
  return text;
}

JsonObject& add_hashes(JsonObject& object, const HexDigests& digests) {
  for (const DigestKind kind : DIGEST_KINDS) object.text_or_null(digest_name(kind), digests.of(kind));
  return object;
}

}  // namespace vesk::cli
