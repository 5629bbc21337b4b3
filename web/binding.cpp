// The page's way into the decoder and the encoder, compiled with em++. The
// Worker (worker.js) holds the files: it answers positioned reads with slices
// of the dropped File and collects what is written as Blob parts, so neither
// the input nor the output is ever copied whole into the module's memory.
#include <emscripten/emscripten.h>

#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "callback_io.hpp"
#include "code_page.hpp"
#include "decode.hpp"
#include "header.hpp"
#include "packed_format.hpp"
#include "packer.hpp"

// The Worker's side, reached through Module.host. Offsets stay below 2^53, so
// a double carries them exactly.
EM_JS(double, host_read_at, (double offset, std::uint8_t* buffer, double count), {
  const bytes = Module.host.readAt(offset, count);
  HEAPU8.set(bytes, buffer);
  return bytes.length;
});
EM_JS(double, host_write_at, (double offset, const std::uint8_t* buffer, double count), {
  return Module.host.writeAt(offset, HEAPU8.subarray(buffer, buffer + count));
});
EM_JS(void, host_head, (const char* name, int major, int minor, double unpacked_size), {
  Module.host.head(UTF8ToString(name), major, minor, unpacked_size);
});
EM_JS(void, host_failure, (const char* message), { Module.host.failure(UTF8ToString(message)); });

namespace {

std::int64_t read_from_host(void*, std::int64_t offset, unsigned char* buffer, std::size_t size) {
  return static_cast<std::int64_t>(host_read_at(static_cast<double>(offset), buffer, static_cast<double>(size)));
}

// Both the decoder and the encoder write at increasing offsets, so the host
// can hand the bytes on as Blob parts as they come.
class HostWriter final : public vesk::Writer {
 public:
  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override {
    return static_cast<std::int64_t>(
        host_write_at(static_cast<double>(offset), buffer, static_cast<double>(count)));
  }
};

// The decoder's message as the page shows it. The one place to turn it into
// plain words; for now it only drops the line ends the program prints.
std::string plain_message(std::string_view message) {
  while (!message.empty() && (message.back() == '\r' || message.back() == '\n')) message.remove_suffix(1);
  while (!message.empty() && (message.front() == '\r' || message.front() == '\n')) message.remove_prefix(1);
  return std::string(message);
}

// Text typed on the page is UTF-8; a stored name is code page 437. The
// reverse of cp437_to_utf8, taken from it byte by byte. Empty when a
// character has no byte in that code page.
bool utf8_to_cp437(std::string_view text, std::string& bytes) {
  static const auto table = [] {
    std::array<std::string, 128> upper;
    for (int b = 0x80; b <= 0xFF; ++b) upper[static_cast<std::size_t>(b - 0x80)] = vesk::cp437_to_utf8(std::string(1, static_cast<char>(b)));
    return upper;
  }();
  bytes.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      bytes.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    bool found = false;
    for (std::size_t k = 0; k < table.size() && !found; ++k) {
      if (text.substr(i, table[k].size()) == table[k]) {
        bytes.push_back(static_cast<char>(0x80 + k));
        i += table[k].size();
        found = true;
      }
    }
    if (!found) return false;
  }
  return true;
}

// The name the restored file will be created under, refused here rather than
// by the unpacker later.
std::string name_problem(const std::string& name) {
  if (name.empty()) return "the stored name is empty";
  if (name.size() > vesk::NAME_MAX_LENGTH) {
    return "the stored name is " + std::to_string(name.size()) + " bytes, more than the 12 a packed file holds";
  }
  if (name.find('\0') != std::string::npos || !vesk::is_plain_stored_name(name)) {
    return "the stored name holds a '\\', '/', ':' or control character, which the unpacker refuses";
  }
  if (name == "." || name == "..") return "the stored name names a folder, which the unpacker cannot restore";
  return {};
}

std::string kept;  // the text last returned to the page, alive until the next call

const char* give(std::string text) {
  kept = std::move(text);
  return kept.c_str();
}

}  // namespace

extern "C" {

// Restores the Worker's current file. Reports the head through host_head
// once it is read, and a failure through host_failure; returns 0 on success,
// 1 after a failure (what was written by then is the part restored).
EMSCRIPTEN_KEEPALIVE int web_restore() {
  vesk::capi::PositionedReader in(read_from_host, nullptr);
  HostWriter out;
  vesk::UnpackState state;
  state.source = &in;
  state.target = &out;
  try {
    const vesk::PackedHead head = vesk::read_packed_head(state);
    host_head(vesk::cp437_to_utf8(head.stored_name).c_str(), head.version.major, head.version.minor,
              static_cast<double>(head.unpacked_size));
    vesk::decode_body(state, head);
    return 0;
  } catch (const vesk::UnpackError& error) {
    host_failure(plain_message(error.what()).c_str());
  } catch (const std::exception& error) {
    host_failure(error.what());
  }
  return 1;
}

// Why name (UTF-8, as typed) cannot be stored, or an empty text when it can.
EMSCRIPTEN_KEEPALIVE const char* web_name_problem(const char* name) {
  std::string bytes;
  if (!utf8_to_cp437(name, bytes)) return give("the stored name holds a character that a DOS name cannot hold");
  return give(name_problem(bytes));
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
    utf8_to_cp437(name, options.stored_name);
    vesk::pack(in, static_cast<std::int64_t>(size), out, options);
    return 0;
  } catch (const std::exception& error) {
    host_failure(error.what());
  }
  return 1;
}

}  // extern "C"
