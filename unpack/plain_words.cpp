#include "plain_words.hpp"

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
  const auto last = message.find_last_not_of("\r\n");
  return message.substr(first, last - first + 1);
}

std::string explained(UnpackCode code, std::string_view own) {
  const std::string_view words = plain_words(code);
  if (words.empty()) return std::string(own);
  return std::string(words) + " (" + std::string(own) + ")";
}

}  // namespace vesk
