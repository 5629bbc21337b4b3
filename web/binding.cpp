// The page's way into the decoder and the encoder, compiled with em++. The
// Worker (worker.js) holds the files: it answers positioned reads with slices
// of the dropped File and collects what is written as Blob parts, so neither
// the input nor the output is ever copied whole into the module's memory.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "callback_io.hpp"
#include "code_page.hpp"
#include "decode.hpp"
#include "escaped.hpp"
#include "header.hpp"
#include "packed_format.hpp"
#include "packer.hpp"
#include "plain_words.hpp"

// The Worker's side, reached through Module.host. Offsets stay below 2^53, so
// a double carries them exactly. The bodies are JavaScript, which clang-format
// would take for C++.
// clang-format off
EM_JS(double, host_read_at, (double offset, std::uint8_t* buffer, double count), {
  const bytes = Module.host.readAt(offset, count);
  HEAPU8.set(bytes, buffer);
  return bytes.length;
});
EM_JS(double, host_write_at, (double offset, const std::uint8_t* buffer, double count), {
  return Module.host.writeAt(offset, HEAPU8.subarray(buffer, buffer + count));
});
EM_JS(void, host_head, (const char* name, const char* version, int expected_version, double unpacked_size,
                       const char* name_problem), {
  Module.host.head(UTF8ToString(name), UTF8ToString(version), expected_version !== 0, unpacked_size,
                   UTF8ToString(name_problem));
});
EM_JS(void, host_failure, (const char* code, const char* message), {
  Module.host.failure(UTF8ToString(code), UTF8ToString(message));
});
// clang-format on

namespace {

std::int64_t read_from_host(void*, std::int64_t offset, unsigned char* buffer, std::size_t size) {
  return static_cast<std::int64_t>(host_read_at(static_cast<double>(offset), buffer, static_cast<double>(size)));
}

// Both the decoder and the encoder write at increasing offsets, so the host
// can hand the bytes on as Blob parts as they come.
class HostWriter final : public vesk::Writer {
 public:
  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override {
    return static_cast<std::int64_t>(host_write_at(static_cast<double>(offset), buffer, static_cast<double>(count)));
  }
};

std::string kept;  // the text last returned to the page, alive until the next call

// A download may land on any system, Windows among them, and the page cannot
// tell which: device names are refused as a name to save under.
constexpr vesk::Devices DEVICES = vesk::Devices::dos;

// A name as typed, for a message: as it is, unless it holds a control byte,
// which no message carries; then every byte but printable ASCII escaped.
std::string shown_typed(std::string_view name) {
  if (std::any_of(name.begin(), name.end(), vesk::is_control_byte)) return vesk::shown_name(name);
  return std::string(name);
}

const char* give(std::string text) {
  kept = std::move(text);
  return kept.c_str();
}

}  // namespace

extern "C" {

// Restores the Worker's current file. Reports the head through host_head
// once it is read, with why the stored name cannot name a saved file (in
// the words of vesk unpack, which refuses the same names) or an empty text;
// such a file is restored all the same, for the page to offer under a name
// of its own. A failure goes through host_failure, with the decoder's code
// by its name (empty for any other failure); returns 0 on success, 1 after a
// failure (what was written by then is the part restored: every byte decoded
// before it, as vesk unpack --salvage keeps them).
EMSCRIPTEN_KEEPALIVE int web_restore() {
  vesk::capi::PositionedReader in(read_from_host, nullptr);
  HostWriter out;
  vesk::UnpackState state;
  state.source = &in;
  state.target = &out;
  try {
    const vesk::PackedHead head = vesk::read_packed_head(state);
    const std::string name = vesk::cp437_to_utf8(head.stored_name);
    host_head(name.c_str(), vesk::version_text(head.version).c_str(), head.version.expected() ? 1 : 0,
              static_cast<double>(head.unpacked_size), vesk::restored_name_problem(head.stored_name, DEVICES).c_str());
    vesk::decode_body(state, head, vesk::BodyDecoder::fast, vesk::Salvage::decoded);
    return 0;
  } catch (const vesk::UnpackError& error) {
    // In the words vesk unpack uses, with the code's name for the page.
    host_failure(vesk::code_name(error.code()).data(),
                 vesk::explained(error.code(), vesk::unframed(error.what())).c_str());
  } catch (const std::exception& error) {
    host_failure("", error.what());
  }
  return 1;
}

// Why name (UTF-8, as typed) cannot be stored, or an empty text when it can.
EMSCRIPTEN_KEEPALIVE const char* web_name_problem(const char* name) {
  std::string bytes;
  if (!vesk::utf8_to_cp437(name, bytes))
    return give("stored name '" + shown_typed(name) + "' holds a character that a DOS name cannot hold");
  // The name is shown in the text as it was typed.
  return give(vesk::stored_name_problem(bytes, shown_typed(name)));
}

// Packs the Worker's current file, size bytes, under name (UTF-8, checked
// with web_name_problem first) at level. Returns 0, or 1 after reporting
// the failure through host_failure.
EMSCRIPTEN_KEEPALIVE int web_pack(const char* name, double size, int level) {
  vesk::capi::PositionedReader in(read_from_host, nullptr);
  HostWriter out;
  vesk::PackOptions options;
  options.level = level;
  try {
    const char* problem = web_name_problem(name);
    if (*problem != '\0') throw vesk::PackError(problem);
    vesk::utf8_to_cp437(name, options.stored_name);
    vesk::pack(in, static_cast<std::int64_t>(size), out, options);
    return 0;
  } catch (const std::exception& error) {
    host_failure("", error.what());
  }
  return 1;
}

}  // extern "C"
