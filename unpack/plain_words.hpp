// The decoder's messages say what went wrong in its own terse words, made
// for a DOS console; front ends that speak to today's users show a plain
// sentence first and the decoder's text after it.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// What message (one of the decoder's, framing included) means, in a few
// lower-case words for use inside a sentence ("the packed file ends too
// soon"); empty for any other text, which then stands alone.
std::string_view plain_words(std::string_view message);

// The decoder's message without the line ends that frame it on its console.
std::string_view unframed(std::string_view message);

// message as a user is told it: its plain words, then the decoder's own text
// in brackets, as the caller shows it (own); own alone for any other text.
std::string explained(std::string_view message, std::string_view own);

}  // namespace vesk
