/*
 * Opens the inputs, guards the output and words the failures for the commands. Inputs come from
 * standard input, a named path, or a file or span found by a walk, and are read under a size
 * limit. Since going past that limit can look like damage, the functions that size a source or
 * explain a decoder's failure check the limit first and throw the too-long failure instead. Output
 * errors are caught through errno, which is cleared before a write so that only a fresh reason is
 * reported.
 */
#include "command.hpp"

#include <cerrno>
#include <cstdio>

#include "code_page.hpp"
#include "host.hpp"
#include "packed_format.hpp"
#include "plain_words.hpp"
#include "scanned.hpp"
#include "shown.hpp"
#include "thread_pool.hpp"

namespace vesk::cli {

// Accepts a block only where the previous one ended: after 512 bytes at offset 0, the next must
// come at 512. A refused or failed write returns -1 and leaves position_ unchanged; the reason is
// kept for check(), since the return value cannot carry it.
std::int64_t StreamWriter::write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) {
  if (offset != position_) {
    out_of_order_ = true;
    return -1;
  }
  if (failed_) return -1;  // keeps the reason of the first failure
  errno = 0;
  out_.write(reinterpret_cast<const char*>(buffer), static_cast<std::streamsize>(count));
  if (!out_) {
    failed_ = true;
    error_ = errno;
    return -1;
  }
  position_ += static_cast<std::int64_t>(count);
  return static_cast<std::int64_t>(count);
}

void StreamWriter::check() const {
  // The write error is tested first because it can cause the other: position_ stays put after a
  // failed write, so a later block at a higher offset also sets out_of_order_.
  if (failed_) throw write_failure("standard output", error_);
  if (out_of_order_) throw Failure::plain("the decoder wrote out of order; standard output cannot follow it");
}

unsigned code_page_of(const ParsedArgs& parsed) {
  const auto given = parsed.value(CODEPAGE_OPTION.long_name);
  if (!given) return DEFAULT_CODE_PAGE;
  const auto page = parse_code_page(*given);
  if (!page) throw UsageError{"invalid code page '" + shown(*given) + "' (one of " + code_page_list() + ")"};
  return *page;
}

void report(Streams& io, std::string_view command, const Failure& failure) {
  io.out.flush();
  io.err << "vesk " << command << ": " << failure.what() << "\n";
}

void report(Streams& io, std::string_view command, const UsageError& error) {
  io.err << "vesk " << command << ": " << error.message << "\nTry 'vesk " << command << " --help'.\n";
}

std::vector<std::string> files_or_stdin(const ParsedArgs& parsed, const Streams& io) {
  // Named operands win even when standard input is a pipe; "-" is supplied only if none were
  // given.
  if (parsed.operands.empty() && !io.in_is_terminal) return {"-"};
  return parsed.file_operands();
}

Found command_files(const ParsedArgs& parsed, const std::vector<std::string>& operands, std::optional<unsigned> jobs,
                    bool placed) {
  // Without the recursive option the names are only copied. Nothing is opened or checked here, so
  // a missing file or a folder shows up when the command opens it.
  if (parsed.has(RECURSIVE_OPTION.long_name))
    return expand_recursive(operands, jobs ? *jobs : host::processor_count(), placed);
  Found found;
  for (const auto& operand : operands) found.files.push_back({operand, "", std::nullopt});
  return found;
}

// Gives "1 other file skipped" for 1, "2 other files skipped" for 2, and an empty string for 0,
// which report_others takes as nothing to say.
std::string others_skipped(std::size_t count) {
  if (count == 0) return {};
  return std::to_string(count) + (count == 1 ? " other file skipped" : " other files skipped");
}

void report_others(Streams& io, std::string_view command, std::size_t others) {
  if (const std::string line = others_skipped(others); !line.empty()) report(io, command, Failure::plain(line));
}

int output_failed(std::ostream& err, int error) {
  err << "vesk: " << write_failure("standard output", error).what() << "\n";
  return 1;
}

int show_help(Streams& io, std::string_view help) {
  errno = 0;
  io.out << help;
  return io.out ? 0 : output_failed(io.err, errno);
}

void check_not_terminal(bool terminal, bool force, std::string_view what) {
  if (terminal && !force) throw Failure::plain(std::string(what) + " not written to a terminal; use -f to force it");
}

namespace {

std::unique_ptr<Source> open_named(const std::string& path, std::istream& in, std::int64_t max_size, StreamMode mode,
                                   std::string_view folder_hint) {
  // The name "-" is taken as standard input before any path is tried, so a file really called that
  // has to be given as "./-". The folder hint has no use for a stream.
  if (path == "-") return stdin_source(in, max_size, mode);
  return open_source(path, max_size, mode, folder_hint);
}

}  // namespace

std::unique_ptr<Source> open_input(const std::string& path, std::istream& in, std::int64_t max_size, StreamMode mode) {
  return open_named(path, in, max_size, mode, "");
}

std::unique_ptr<Source> open_packed(const std::string& path, std::istream& in, StreamMode mode) {
  return open_named(path, in, MAX_UNPACKED_SIZE, mode, "; use -r");
}

std::unique_ptr<Source> open_packed(const FoundFile& file, std::istream& in) {
  // The most specific origin is tried first: a span inside a file, then a file with a recorded
  // identity, then a plain name, which may be "-".
  if (file.span) return open_span(*file.span);
  return file.id ? open_found_source(file.path, *file.id) : open_packed(file.path, in);
}

Failure too_long(const std::string& path) {
  return Failure::about(path, "is 2^31 bytes or more; a packed file holds at most 2147483647 bytes");
}

void check_within_limit(const Source& source, const std::string& path) {
  if (source.over_limit()) throw too_long(path);
}

std::int64_t packed_size(Source& source, const std::string& path) {
  // The limit is checked after the size is asked for, so the length of an input that was cut off
  // is never returned as its size.
  const std::int64_t size = source.size_at_end();
  check_within_limit(source, path);
  return size;
}

std::optional<std::string> ratio_text(double ratio, std::int64_t unpacked_size) {
  // An empty file has no meaningful ratio, so callers get no text rather than a misleading number.
  // Otherwise 0.5 becomes "0.500".
  if (unpacked_size <= 0) return std::nullopt;
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.3f", ratio);
  return text;
}

TestReport test_source(Source& source, const std::string& path, DigestSet hashes) {
  // The size is handed over as a function, so it is asked for only if and when test_packed calls
  // it; that call can throw the too-long failure.
  TestReport report = test_packed(
      source, [&] { return packed_size(source, path); }, hashes);
  // A stream cut at the limit can decode like a damaged file. A failed report is therefore
  // returned as a result only once the limit is ruled out as the cause.
  if (!report.ok) check_within_limit(source, path);
  return report;
}

std::string suspect_warning(Source& source, const std::string& path, const DecodeResult& result) {
  return damage_warning(damage_found(result, packed_size(source, path)));
}

Failure decoder_failure(const Source& source, const std::string& path, std::string_view message) {
  // Throws rather than returns when the input was too long, so the caller's own throw of the
  // decoder's message is then never reached.
  check_within_limit(source, path);
  return decoder_failure(path, message);
}

Failure decoder_failure(const std::string& path, std::string_view message) {
  return Failure(path, shown_message(message));
}

}  // namespace vesk::cli
