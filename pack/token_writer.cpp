/*
 * Turns counted, stored tokens into the bits of the packed file. Symbol counts become three prefix
 * codes, the head stores their trees, and the tokens follow: through a recorder for one chunk, or
 * straight to the sink for a parse of literals and raw runs alone. The codes in the head must be
 * the ones the tokens are written with.
 */
#include "token_writer.hpp"

namespace vesk::packing {

Codes make_codes(Stats stats, const std::bitset<256>& present) {
  for (unsigned b = 0; b < 256; ++b) {
    // A count of 1 is the smallest that asks for a code, so bytes the parse never used as literals
    // disturb the others little.
    if (present[b] && stats.literals[b] == 0) stats.literals[b] = 1;
  }
  return exact_codes(stats);
}

Codes exact_codes(const Stats& stats) {
  return {PrefixCode::build(stats.literals), PrefixCode::build(stats.lengths), PrefixCode::build(stats.distances)};
}

void write_head(BitSink& sink, const std::string& name, Position size, const Codes& codes) {
  for (auto b : PACKED_MAGIC) sink.put(b, 8);
  for (std::size_t i = 0; i < NAME_FIELD_SIZE; ++i) {
    sink.put(i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0, 8);
  }
  sink.put(VERSION_MAJOR, 8);
  sink.put(VERSION_MINOR, 8);
  // Low half first: a size of 0x12345 goes out as 0x2345, then 0x0001.
  sink.put(static_cast<std::uint32_t>(size) & 0xFFFF, 16);
  sink.put(static_cast<std::uint32_t>(size) >> 16, 16);
  codes.literals.write_tree(sink);
  codes.lengths.write_tree(sink);
  codes.distances.write_tree(sink);
}

PackResult encode_chunk(const TokenStore& tokens, const Chunk& c, const std::vector<PlannedRun>& plan,
                        const InputWindow& w, Position held, const Codes& codes, BitRecorder& bits) {
  // Counted here, not in the caller's result: the results of the threads
  // share cache lines.
  PackResult counts;
  TokenWriter<BitRecorder> writer(bits, codes, counts);
  for_each_planned(tokens, c, plan, [&](Position pos, const Token& t) {
    // match and raw return false before they put any bit, so falling through to the literals
    // leaves no half-written token behind.
    if (t.kind == Token::match && writer.match(t.length, t.distance)) return;
    if (t.kind == Token::raw && writer.raw(t.length)) {
      if (pos + t.length <= held) {
        bits.put_bytes(w.at(pos), static_cast<std::size_t>(t.length));
      } else {
        bits.put_input(pos, t.length);
      }
      return;
    }
    const std::uint8_t* data = w.at(pos);
    for (std::int32_t i = 0; i < t.length; ++i) writer.literal(data[i]);
  });
  return counts;
}

PackResult write_raw_only(Writer& out, const std::string& name, Position size, const RawOnlyParse& parse,
                          const std::uint8_t* data) {
  Counts raw_only{};
  raw_only[LENGTH_CODE_RAW] = 1;
  const Codes codes{parse.literals, PrefixCode::build(raw_only), PrefixCode::build(Counts{})};
  BitSink sink(out);
  write_head(sink, name, size, codes);
  PackResult result;
  TokenWriter<BitSink> writer(sink, codes, result);
  Position p = 0;
  for (const Token& t : parse.tokens) {
    if (t.kind == Token::literal) {
      writer.literal(data[p]);
    } else {
      // The result needs no test, since the length code was built from the raw symbol. This call
      // also aligns the sink, so it must come before the bytes.
      writer.raw(t.length);
      sink.put_bytes(data + p, static_cast<std::size_t>(t.length));
    }
    p += t.length;
  }
  result.packed_size = sink.finish();
  return result;
}

}  // namespace vesk::packing
