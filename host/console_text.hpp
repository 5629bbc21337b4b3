// UTF-8 text written to a console that takes UTF-16 (Windows'), whose code
// page would otherwise show the bytes of a name as other letters. Pure
// conversion, built on every system so that it is tested on every one; the
// console itself is behind host.hpp (console_text_buffer).
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <streambuf>
#include <string>
#include <string_view>

namespace vesk::host {

// A stream buffer that takes UTF-8 text and hands it on as UTF-16, whole
// characters only: a sequence cut by the end of a write (or of a flush) is
// held until its last byte comes, so that it comes out as one character. A
// byte that is no part of well-formed UTF-8 (restored bytes forced onto a
// console, say) comes out as the character the console would have shown for
// it, from its own code page.
class ConsoleTextBuffer : public std::streambuf {
 public:
  // Writes the whole text; false (errno set) when it could not.
  using Sink = std::function<bool(std::u16string_view)>;
  // stray[b] is what byte b shows as where it is no part of UTF-8.
  ConsoleTextBuffer(Sink sink, const std::array<char16_t, 256>& stray);
  // A sequence still cut short at the end is written as stray bytes.
  ~ConsoleTextBuffer() override;
  ConsoleTextBuffer(const ConsoleTextBuffer&) = delete;
  ConsoleTextBuffer& operator=(const ConsoleTextBuffer&) = delete;

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  // Converts and writes what the buffer holds; a cut-short sequence at its
  // end is kept for what follows unless all is to go.
  bool write_held(bool all);

  Sink sink_;
  std::array<char16_t, 256> stray_;
  std::array<char, 4096> buffer_{};
  std::u16string converted_;
};

}  // namespace vesk::host
