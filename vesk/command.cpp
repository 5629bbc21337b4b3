/*
 * Helpers between the commands and their streams: opening inputs, checking sizes and wording
 * errors. Packed input is opened in forward mode, so an excess over the limit shows only as bytes
 * are read. The size checks therefore come after reading and throw the too-long failure.
 */
#include "command.hpp"

#include <cstdio>

#include "shown.hpp"

namespace vesk::cli {

// Flushing out first keeps results already written ahead of the error when both streams share a
// destination.
void report(Streams& io, std::string_view command, const Failure& failure) {
  io.out.flush();
  io.err << "vesk " << command << ": " << failure.what() << "\n";
}

void report(Streams& io, std::string_view command, const UsageError& error) {
  io.err << "vesk " << command << ": " << error.message << "\nTry 'vesk " << command << " --help'.\n";
}

void check_not_terminal(bool terminal, bool force, std::string_view what) {
  if (terminal && !force) throw Failure::plain(std::string(what) + " not written to a terminal; use -f to force it");
}

std::unique_ptr<Source> open_input(const std::string& path, std::istream& in, std::int64_t max_size,
                                   StreamMode mode) {
  return path == "-" ? stdin_source(in, max_size, mode) : open_source(path, max_size, mode);
}

std::unique_ptr<Source> open_packed(const std::string& path, std::istream& in) {
  return open_input(path, in, MAX_INPUT_SIZE, StreamMode::forward);
}

Failure too_long(const std::string& path) {
  return Failure::about(path, "is 2^31 bytes or more; a packed file holds at most 2147483647 bytes");
}

void check_within_limit(const Source& source, const std::string& path) {
  if (source.over_limit()) throw too_long(path);
}

// On a stream this reads and drops everything left, so earlier offsets cannot be read afterwards.
std::int64_t packed_size(Source& source, const std::string& path) {
  const std::int64_t size = source.size_at_end();
  check_within_limit(source, path);
  return size;
}

std::string version_text(Version version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor);
}

// Gives no text for an unpacked size of zero or less; otherwise 0.5 becomes "0.500".
std::optional<std::string> ratio_text(double ratio, std::int64_t unpacked_size) {
  if (unpacked_size <= 0) return std::nullopt;
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", ratio);
  return text;
}

// A stream past its limit makes reads fail, which a decoder may report as bad data, so the limit
// is checked first and throws.
Failure decoder_failure(const Source& source, const std::string& path, std::string_view message) {
  check_within_limit(source, path);
  return Failure(path, shown_message(message));
}

}  // namespace vesk::cli
