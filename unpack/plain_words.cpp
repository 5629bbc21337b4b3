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
  return {};
}

}  // namespace vesk
