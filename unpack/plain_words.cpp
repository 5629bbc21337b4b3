/*
 * Looks a decoder message up by its whole text, framing included, so plain_words() needs the
 * message as it was thrown, while unframed() serves the text shown beside it.
 */
#include "plain_words.hpp"

#include <utility>

#include "packed_format.hpp"

namespace vesk {

std::string_view plain_words(std::string_view message) {
  static constexpr std::pair<std::string_view, std::string_view> WORDS[] = {
      {MSG_READ_PAST_END, "the packed file ends too soon"},
      // A read that brings nothing is an error too: a file cut at a block
      // boundary ends so.
      {MSG_READ_ERROR, "the packed file could not be read to its end"},
      {MSG_BAD_TREE, "the packed file is damaged: its code trees are invalid"},
      {MSG_TREE_MEMORY, "the packed file's code trees are too large for memory"},
      {MSG_WRITE_ERROR, "the restored file could not be written"},
  };
  for (const auto& [decoder_text, words] : WORDS) {
    if (message == decoder_text) return words;
  }
  // An empty view stands for an unknown text, and explained() tests for just that.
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

std::string explained(std::string_view message, std::string_view own) {
  const std::string_view words = plain_words(message);
  if (words.empty()) return std::string(own);
  return std::string(words) + " (" + std::string(own) + ")";
}

}  // namespace vesk
