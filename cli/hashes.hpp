// --hash: the digests of the restored bytes that test and list give, for
// checking a collection against a catalogue of known files.
#pragma once

#include <string>

#include "hashing_writer.hpp"
#include "json.hpp"
#include "options.hpp"

namespace vesk::cli {

// --hash gives SHA-256; --hash=LIST the kinds named, comma-separated, of
// md5, sha1 and sha256. Given more than once, every kind named is made.
constexpr OptionSpec HASH_OPTION{0, "hash", false, true};

// The kinds asked for; none without --hash. Throws UsageError.
DigestSet asked_hashes(const ParsedArgs& parsed);

// The kind as people write it, for a column's title: "MD5", "SHA-1",
// "SHA-256".
std::string_view hash_title(DigestKind kind);

// "KIND HEX" for each digest made, ", " between them, in the order of
// DIGEST_KINDS.
std::string hashes_text(const HexDigests& digests);

// A key for each kind, "md5", "sha1" and "sha256": the digest, or null when
// not asked for or not made (the body did not decode).
JsonObject& add_hashes(JsonObject& object, const HexDigests& digests);

}  // namespace vesk::cli
