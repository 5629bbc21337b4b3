// The decoder's messages say what went wrong in its own terse words, made
// for a DOS console; front ends that speak to today's users show a plain
// sentence first and the decoder's text after it.
#pragma once

#include <string_view>

namespace vesk {

// What message (one of the decoder's, framing included) means, in a few
// lower-case words for use inside a sentence ("the packed file ends too
// soon"); empty for any other text, which then stands alone.
std::string_view plain_words(std::string_view message);

}  // namespace vesk
