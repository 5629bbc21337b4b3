#include "plain_words.hpp"

#include <vector>

namespace vesk {

std::string_view plain_words(UnpackCode code) {
  switch (code) {
    case UnpackCode::not_packed:
    case UnpackCode::too_short: return {};
    // A file cut short and a damaged whole one run out of bits alike: the
    // words say where the stream ended, not why.
    case UnpackCode::read_past_end: return "the stream ends before the unpacked size was reached";
    // A read that brings nothing is an error too: a file cut at a block
    // boundary ends so.
    case UnpackCode::read_error: return "the stream ends, or a read fails, before the unpacked size was reached";
    // Trees too deep are what the decoder sees; damage is the likely cause,
    // not the only one.
    case UnpackCode::bad_tree: return "the packed file's code trees are invalid";
    case UnpackCode::tree_memory: return "the packed file's code trees are too large for memory";
    case UnpackCode::write_error: return "the restored file could not be written";
  }
  return {};
}

std::string_view code_name(UnpackCode code) {
  switch (code) {
    case UnpackCode::not_packed: return "not_packed";
    case UnpackCode::too_short: return "too_short";
    case UnpackCode::read_past_end: return "read_past_end";
    case UnpackCode::read_error: return "read_error";
    case UnpackCode::bad_tree: return "bad_tree";
    case UnpackCode::tree_memory: return "tree_memory";
    case UnpackCode::write_error: return "write_error";
  }
  return {};
}

std::string_view unframed(std::string_view message) {
  const auto first = message.find_first_not_of("\r\n");
  if (first == std::string_view::npos) return {};
  // Line ends inside the text stay: for "\r\nab\ncd\r\n", first is 2 and last is 6, so the 5
  // characters "ab\ncd" are left.
  const auto last = message.find_last_not_of("\r\n");
  return message.substr(first, last - first + 1);
}

std::string explained(UnpackCode code, std::string_view own) {
  const std::string_view words = plain_words(code);
  if (words.empty()) return std::string(own);
  return std::string(words) + " (" + std::string(own) + ")";
}

DamageFound damage_found(const DecodeResult& result, std::int64_t packed_size) {
  return {trailing_bytes(result, packed_size), overshoot(result), result.signs};
}

std::string byte_count(std::int64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

std::string damage_warning(const DamageFound& found) {
  std::vector<std::string> signs;
  if (found.trailing_bytes > 0) signs.push_back(byte_count(found.trailing_bytes) + " after the last token");
  if (found.overshoot > 0) {
    signs.push_back("the last token ends " + byte_count(found.overshoot) + " past the unpacked size");
  }
  if (found.signs.padding != 0) signs.emplace_back("bits set after the last token");
  if (found.signs.repeated_leaves > 0) {
    const std::int64_t n = found.signs.repeated_leaves;
    signs.push_back(std::to_string(n) + (n == 1 ? " symbol" : " symbols") + " given twice in a code tree");
  }
  if (signs.empty()) return {};
  std::string text = "decoded, but may be damaged: " + signs.front();
  for (std::size_t i = 1; i < signs.size(); ++i) text += "; " + signs[i];
  return text;
}

}  // namespace vesk
