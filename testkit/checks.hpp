// The properties the fuzzers check, as plain functions, so that the ordinary
// test suite replays every saved finding through exactly the same code.
//
// Each check returns an empty string when the property holds, else a short
// description of what differed. Anything thrown that is not one of the
// decoder's own failures escapes: that is a finding in itself.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decode.hpp"
#include "faulty_io.hpp"
#include "parse.hpp"

namespace vesk::test {

// A file of `size` bytes: zeros, then `tail` at its very end. Reads far
// below the tail fail, so a reader that strays there shows.
class TailReader final : public Reader {
 public:
  TailReader(std::int64_t size, std::span<const std::uint8_t> tail) : size_(size), tail_(tail) {}
  std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override;
  std::uint8_t byte(std::int64_t p) const {
    return p < tail_start() ? 0 : tail_[static_cast<std::size_t>(p - tail_start())];
  }
  std::int64_t size() const { return size_; }
  std::int64_t tail_start() const { return size_ - static_cast<std::int64_t>(tail_.size()); }

 private:
  std::int64_t size_;
  std::span<const std::uint8_t> tail_;
};

}  // namespace vesk::test

namespace vesk::fuzzing {

// Output the decoder check lets through. A 4-byte body can ask for 2^31 - 1
// bytes and a long match turns 19 bits into 8191 bytes, so without a cap one
// short input could keep a fuzzer busy for seconds. Past the cap the sink acts
// like a full disk, so every run ends after at most this many bytes plus one
// window, and the capped path is itself compared between decoders. Not a
// multiple of the block size, so the short write lands inside a block.
inline constexpr std::int64_t OUTPUT_CAP = 3 * 16384 + 4321;

// A sink that holds at most cap bytes, like a disk that fills up: a write
// crossing the cap stores the part below it and returns that short count; a
// write starting at or past the cap fails with -1.
inline test::Fault capped_at(std::int64_t cap) { return {.offset = cap, .kind = test::FaultKind::short_else_error}; }

// What one decoder made of a stream.
struct DecodeOutcome {
  enum class Kind { restored, not_packed, failed } kind = Kind::restored;
  std::string message;     // what() of the failure
  UnpackCode code{};       // and its code: for not_packed, not_packed or too_short
  DecodeResult result;     // for restored
  bool head_read = false;  // header and trees read: the body was begun (run_decoder only)
  // For a body that failed (run_decoder only): the state's consumed_bits and
  // output_position where it stopped.
  std::int64_t stopped_bits = 0;
  std::int64_t stopped_output = 0;
  std::vector<std::uint8_t> target;  // the sink's content in every case
};

// What a decoding gave: its result, or the failure it threw (the target is
// left to the caller).
DecodeOutcome outcome_of(const std::function<DecodeResult()>& decode);

// Reads the stream and writes the target through the given faults.
DecodeOutcome run_decoder(std::span<const std::uint8_t> packed, BodyDecoder decoder,
                          const test::Fault& write_fault = capped_at(OUTPUT_CAP), const test::Fault& read_fault = {},
                          Salvage salvage = Salvage::off);

// Every byte the tokens of stream produced before its failure, as the
// reference decoder hands them over with salvage: what a salvaging restore
// keeps of it.
std::vector<std::uint8_t> salvaged(std::span<const std::uint8_t> stream);

// "" when the two outcomes are the same in every observable respect.
std::string compare_outcomes(const DecodeOutcome& reference, const DecodeOutcome& other);

// The decode harness: the stream through every decoder, each compared with
// the reference, plus the reference's own promises: on success the sink holds
// exactly output_size bytes; on any outcome never more than the cap. A stream
// whose source fails is decoded again with salvage by every decoder, each
// compared with the reference's, which keeps what the plain run wrote and
// more, never less.
std::string check_decoders(std::span<const std::uint8_t> packed, const DecodeOutcome& reference,
                           std::int64_t cap = OUTPUT_CAP);
std::string check_decoders(std::span<const std::uint8_t> packed, std::int64_t cap = OUTPUT_CAP);

// How the host meets a run of the program: what the destination is, what
// already has the target's name, what is planted between the removal and the
// create, which host call fails, where the disk fills up and where reads of
// the source fail. The default is the plain case: an empty folder, no failure.
struct HostScenario {
  enum class Entry { none, file, pinned_file, link_outside, dangling_link, folder, link_to_folder, read_only_file };
  enum class Destination { folder, file, missing, link_to_folder };
  // Which host call fails; or the command line holds one argument too many.
  enum class Failing {
    none,
    absolute_path,
    open_existing,
    open_directory,
    create_new,
    modification_time,
    set_modification_time,
    argument_count
  };
  Entry existing = Entry::none;
  Entry appears = Entry::none;
  Destination destination = Destination::folder;
  Failing failing = Failing::none;
  std::int64_t write_cap = OUTPUT_CAP;
  std::optional<std::int64_t> read_fails_at;
  bool source_in_destination = false;  // the packed file lies in the destination folder
  bool relative_source = false;        // named relative to the working folder, the destination
  bool destination_omitted = false;    // "." by default, the working folder
  // For vesk's output file in the same world (check_tool_output), from the
  // bits of byte 1 where no call fails: whether it replaces what has the
  // name, asks for a named temporary, and what the host offers.
  bool replace = false;
  bool named = false;
  bool unnamed_files = true;
  bool hard_links = true;

  test::Fault read_fault() const { return {.offset = read_fails_at, .kind = test::FaultKind::error}; }

  // The harness's input starts with this many bytes describing the scenario.
  static constexpr std::size_t BYTES = 4;
  static HostScenario from_bytes(std::span<const std::uint8_t> bytes);
};

// The program's whole run sequence (`run_unpacker`) over the stream, on an
// in-memory host set up as the scenario says, against a model of the run
// built from the reference's outcome under the same faults: the messages it
// prints, its status, the one target it creates and what that holds, and the
// rest of the host's entries untouched: nothing written outside the
// destination, and nothing that was there before written through.
std::string check_host_run(std::span<const std::uint8_t> packed, const HostScenario& scenario,
                           const DecodeOutcome& reference);
// vesk's output file for the stream's stored name in the scenario's
// destination (what the unpack command makes of a FILE there), given the
// bytes the reference wrote and committed only when it restored them all:
// made, kept or refused as what has the name says, and the rest of the
// host's tree untouched, no temporary left.
std::string check_tool_output(std::span<const std::uint8_t> packed, const HostScenario& scenario,
                              const DecodeOutcome& reference);
// The host harness: the scenario's bytes, then the stream, through both.
std::string check_host_run(std::span<const std::uint8_t> data);

// The plain scenario, for every stream of the decode harness.
std::string check_program_run(std::span<const std::uint8_t> packed, const DecodeOutcome& reference);
std::string check_program_run(std::span<const std::uint8_t> packed);

// The decode harness: check_decoders and check_program_run over one
// reference decoding.
std::string check_decode(std::span<const std::uint8_t> packed);

// Harness 2: the bytes through the encoder and back through every decoder.
// The first byte picks the level, the encoder's memory (its default, small
// blocks, a parse store too small to keep the parse, or both), whether 9000
// bytes of noise go into the middle of the file, and one thread or three
// over small chunks; the rest is the file.
std::string check_round_trip(std::span<const std::uint8_t> data);

// Harness 3: the paths of the companion tool's information and test commands.
std::string check_tool_paths(std::span<const std::uint8_t> packed);

// The size harness: the first bytes pick the part and a distance from the
// top, the rest is the file. Even first byte: the rest is a packed stream
// whose body every decoder starts that many bytes below its unpacked size,
// as after as many zeros, compared with the reference. Odd: the rest is the
// end of a file of 2^31 - 1 bytes less that distance, zeros before it, parsed
// up to its end by the encoder's parser the fourth byte picks.
inline constexpr std::size_t SIZE_PREFIX_BYTES = 4;
std::string check_sizes(std::span<const std::uint8_t> data);

// The scan harness: arbitrary bytes scanned for packed files, flat and two
// layers deep: every find holds the magic, lies within the input (a deep
// one within what its container restores), in order, its container holding
// it; a whole or suspect find's span decodes alone to the sizes the scan
// gave; every place with the magic is a find or a reject.
std::string check_scan(std::span<const std::uint8_t> data);

// The encoder's parser over the tail of the input, block by block as the
// packer goes: every token gives back the bytes it covers, none passes the
// end, raw runs have the size their head says. Adds the bytes of raw runs to
// *raw_bytes.
std::string check_tail_parse(test::TailReader& input, const packing::ParseParams& params, std::int32_t block,
                             std::int64_t* raw_bytes = nullptr);

// The parses the tail is checked with: the first passes of the fastest, the
// default and the smallest level, over large blocks and small ones. The
// order is the size corpus's: an input's fourth byte picks one.
struct TailParseSetting {
  const char* name;
  packing::ParseParams params;
  std::int32_t block;
};
std::array<TailParseSetting, 6> tail_parse_settings();

}  // namespace vesk::fuzzing
