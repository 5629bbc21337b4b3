// The decoder's messages say what went wrong in its own terse words, made
// for a DOS console; front ends that speak to today's users show a plain
// sentence first and the decoder's text after it.
#pragma once

#include <string>
#include <string_view>

#include "decode.hpp"
#include "packed_format.hpp"

namespace vesk {

// What a failure of the decoder means, in a few lower-case words for use
// inside a sentence ("the stream ends before the unpacked size was
// reached"), saying what the decoder saw and not guessing why; empty for a stream
// that is not packed, whose own text is plain already and stands alone.
std::string_view plain_words(UnpackCode code);

// The code as the enum spells it ("read_past_end"), for front ends that hand
// it on as text (the page).
std::string_view code_name(UnpackCode code);

// The decoder's message without the line ends that frame it on its console.
std::string_view unframed(std::string_view message);

// A failure as a user is told it: its plain words, then the decoder's own
// text in brackets, as the caller shows it (own); own alone when the failure
// has no plain words.
std::string explained(UnpackCode code, std::string_view own);

// "1 byte", "3 bytes".
std::string byte_count(std::int64_t count);

// What a body that decoded shows of damage: nothing a sound packer writes.
struct DamageFound {
  std::int64_t trailing_bytes = 0;  // bytes after the last token
  std::int64_t overshoot = 0;       // bytes the last token runs past the unpacked size
  DamageSigns signs;
};
DamageFound damage_found(const DecodeResult& result, std::int64_t packed_size);

// "decoded, but may be damaged: 3 bytes after the last token", with each
// sign found, joined by "; "; empty when there is none. The one text every
// front end shows for a suspect file.
std::string damage_warning(const DamageFound& found);

}  // namespace vesk
