/*
 * Feeds each block written to one digest per requested kind, so long as every write starts where
 * the last one ended; the first that doesn't is refused with -1, and that state never clears.
 */
#include "hashing_writer.hpp"

namespace vesk {

HashingWriter::HashingWriter(DigestSet kinds) {
  for (const DigestKind kind : DIGEST_KINDS) {
    if (kinds.has(kind)) digests_.emplace_back(kind);
  }
}

std::int64_t HashingWriter::write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) {
  if (!in_order_ || offset != end_) {
    in_order_ = false;
    return -1;
  }
  for (Digest& digest : digests_) digest.update({buffer, count});
  end_ += static_cast<std::int64_t>(count);
  return static_cast<std::int64_t>(count);
}

HexDigests HashingWriter::digests() const {
  HexDigests texts;
  if (!in_order_) return texts;
  for (const Digest& digest : digests_) texts.set(digest.kind(), digest.hex());
  return texts;
}

}  // namespace vesk
