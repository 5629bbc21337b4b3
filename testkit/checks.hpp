// The properties the fuzzers check, as plain functions, so that the ordinary
// test suite replays every saved finding through exactly the same code.
//
// Each check returns an empty string when the property holds, else a short
// description of what differed. Anything thrown that is not one of the
// decoder's own failures escapes: that is a finding in itself.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decode.hpp"
#include "faulty_io.hpp"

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
  std::string message;                 // what() of the failure
  MagicCheck not_packed_reason{};      // for not_packed
  DecodeResult result;                 // for restored
  std::vector<std::uint8_t> target;    // the sink's content in every case
};

// Reads the stream and writes the target through the given faults.
DecodeOutcome run_decoder(std::span<const std::uint8_t> packed, BodyDecoder decoder,
                    const test::Fault& write_fault = capped_at(OUTPUT_CAP), const test::Fault& read_fault = {});

// "" when the two outcomes are the same in every observable respect.
std::string compare_outcomes(const DecodeOutcome& reference, const DecodeOutcome& other);

// Harness 1: the stream through every decoder, each compared with the
// reference, plus the reference's own promises: on success the sink holds
// exactly output_size bytes; on any outcome never more than the cap.
std::string check_decoders(std::span<const std::uint8_t> packed, std::int64_t cap = OUTPUT_CAP);

// Harness 1 as well: the whole run sequence of the program over the same
// bytes, on in-memory files, against what the library made of them: the
// messages the run prints, its status, and the target it leaves.
std::string check_program_run(std::span<const std::uint8_t> packed, std::int64_t cap = OUTPUT_CAP);

// Harness 2: the bytes through the encoder and back through every decoder.
// The first byte picks the level, the rest is the file.
std::string check_round_trip(std::span<const std::uint8_t> data);

// Harness 3: the paths of the companion tool's information and test commands.
std::string check_tool_paths(std::span<const std::uint8_t> packed);

}  // namespace vesk::fuzzing
