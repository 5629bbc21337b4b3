#include "decode.hpp"

#include "fast_decoder.hpp"
#include "token_decoder.hpp"

namespace vesk {

PackedHead read_packed_head(UnpackState& state) {
  reset_state(state);
  const MagicCheck magic = check_magic(*state.source);
  if (magic != MagicCheck::packed) throw NotPackedError(magic);
  PackedHead head;
  head.stored_name = stored_name(read_header_bytes(state));
  head.version = read_version(state);
  head.unpacked_size = read_unpacked_size(state);
  read_trees(state);
  return head;
}

bool source_failed(UnpackCode code) { return code == UnpackCode::read_past_end || code == UnpackCode::read_error; }

namespace {

// The bytes decoded before a failure of the source, handed to the target as
// far as it takes them: that failure is the one to report, and a target that
// takes no more keeps what it held (flushed_position counts it).
void hand_over(UnpackState& state) {
  try {
    write_unwritten(state);
  } catch (const UnpackError&) {
  }
}

}  // namespace

DecodeResult decode_body(UnpackState& state, const PackedHead& head, BodyDecoder decoder, Salvage salvage) {
  DecodeResult result;
  result.head = head;
  try {
    switch (decoder) {
      case BodyDecoder::reference: unpack_body(state); break;
      case BodyDecoder::fast: unpack_body_fast(state); break;
      case BodyDecoder::pipelined: unpack_body_fast(state, {.threaded_writes_from = 0}); break;
    }
  } catch (const UnpackError& error) {
    if (salvage == Salvage::decoded && source_failed(error.code())) hand_over(state);
    throw;
  }
  result.output_size = state.output_position;
  result.consumed_bits = consumed_bits(state);
  result.signs = state.signs;
  return result;
}

std::int64_t trailing_bytes(const DecodeResult& result, std::int64_t packed_size) {
  return packed_size - (result.consumed_bits + 7) / 8;
}

std::int64_t overshoot(const DecodeResult& result) {
  const std::int64_t size = result.head.unpacked_size;
  return size >= 0 && result.output_size > size ? result.output_size - size : 0;
}

DecodeResult decode_packed(Reader& in, Writer& out, BodyDecoder decoder, Salvage salvage) {
  UnpackState state;
  state.source = &in;
  state.target = &out;
  const PackedHead head = read_packed_head(state);
  return decode_body(state, head, decoder, salvage);
}

}  // namespace vesk
