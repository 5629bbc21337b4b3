// Writing a parse with the codes made for it: the packed file's head, and
// the tokens' bits, to the stream or to a chunk's recorder.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "bit_sink.hpp"
#include "chunk_runner.hpp"
#include "input_window.hpp"
#include "packed_format.hpp"
#include "packer.hpp"
#include "prefix_code.hpp"
#include "raw_parse.hpp"
#include "run_planner.hpp"
#include "token_store.hpp"

namespace vesk::packing {

struct Codes {
  PrefixCode literals;
  PrefixCode lengths;
  PrefixCode distances;
};

// Codes for a parse with these counts, to price the next parse with. Every
// byte value of the input (present) gets a literal code, so that any parse
// can fall back on literals.
Codes make_codes(Stats stats, const std::bitset<256>& present);
// The codes that fit a parse with these counts exactly, to write it with.
Codes exact_codes(const Stats& stats);

// Writes tokens with the codes, to a BitSink or a BitRecorder.
template <class Sink>
class TokenWriter {
 public:
  TokenWriter(Sink& sink, const Codes& codes, PackResult& result) : sink_(sink), codes_(codes), result_(result) {}

  void literal(std::uint8_t b) {
    token(LITERAL_FLAG, codes_.literals.bits(b), codes_.literals.length(b));
    ++result_.literals;
  }
  // False when the codes lack a symbol of the match: the caller writes
  // literals instead (never the case when the codes fit the parse).
  bool match(std::int32_t length, std::int32_t distance) {
    const unsigned code = length_code(static_cast<std::uint32_t>(length));
    const unsigned high = distance_high(static_cast<std::uint32_t>(distance));
    if (!codes_.lengths.has(code) || !codes_.distances.has(high)) return false;
    token(LENGTH_FLAG, codes_.lengths.bits(code), codes_.lengths.length(code));
    if (code == LENGTH_CODE_LONG) sink_.put(static_cast<std::uint32_t>(length), LONG_LENGTH_BITS);
    sink_.put(distance_low(static_cast<std::uint32_t>(distance)), DISTANCE_LOW_BITS);
    codes_.distances.put(sink_, high);
    ++result_.matches;
    return true;
  }
  // The run's code and the alignment; its bytes follow through the sink.
  bool raw(std::int64_t bytes) {
    if (!codes_.lengths.has(LENGTH_CODE_RAW)) return false;
    result_.raw_bytes += bytes;
    token(LENGTH_FLAG, codes_.lengths.bits(LENGTH_CODE_RAW), codes_.lengths.length(LENGTH_CODE_RAW));
    sink_.align();
    ++result_.raw_runs;
    return true;
  }

 private:
  // A token's flag, then its first code, least-significant bit first.
  void token(unsigned flag, std::uint32_t code, unsigned length) {
    sink_.put(flag | (code << FLAG_BITS), FLAG_BITS + length);
  }

  Sink& sink_;
  const Codes& codes_;
  PackResult& result_;
};

// The packed file's head: its magic, the stored name, the version, the
// unpacked size and the three trees.
void write_head(BitSink& sink, const std::string& name, Position size, const Codes& codes);

// Encodes chunk c's stored tokens, the planned runs put in, into bits, and
// returns what was written (its packed_size left 0). w holds the chunk's
// bytes up to `held`; a raw run that ends past it (a long planned one) is
// left for the merge to copy. The codes must fit the parse: they then hold
// every symbol it uses, the raw-run code too.
PackResult encode_chunk(const TokenStore& tokens, const Chunk& c, const std::vector<PlannedRun>& plan,
                        const InputWindow& w, Position held, const Codes& codes, BitRecorder& bits);

// Writes the whole packed file of a small input (data, size bytes) from its
// parse of literals and raw runs alone.
PackResult write_raw_only(Writer& out, const std::string& name, Position size, const RawOnlyParse& parse,
                          const std::uint8_t* data);

}  // namespace vesk::packing
