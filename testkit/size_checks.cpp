// The checks at the top of the position range: files of nearly 2^31 bytes
// described by a few bytes, so that a fuzzer reaches those positions at once.
#include <algorithm>
#include <array>

#include "checks.hpp"
#include "decoders.hpp"
#include "levels.hpp"
#include "memory_io.hpp"
#include "parse.hpp"

namespace vesk::fuzzing {

namespace {

// A target whose first `base` bytes are already on disk: keeps what comes
// from base on and fills up `cap` bytes above it, like capped_at. A write
// below base is a fault of the decoder's: those bytes were done.
class TopWriter final : public Writer {
 public:
  explicit TopWriter(std::int64_t cap) : rest_(capped_at(cap)) {}
  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override {
    if (offset < base) {
      below = true;
      return -1;
    }
    return rest_.write_at(offset - base, buffer, count);
  }
  std::vector<std::uint8_t>& bytes() { return rest_.bytes; }
  std::int64_t base = 0;
  bool below = false;

 private:
  test::FaultyWriter rest_;
};

// The body decoded from `back` bytes below the unpacked size on, as if the
// bytes before were zeros already written (the window holds zeros, as after
// zeros): the positions near the top of a 2^31 - 1 byte file come at once.
DecodeOutcome decode_near_the_top(std::span<const std::uint8_t> packed, BodyDecoder decoder, std::int64_t back,
                                  bool& below) {
  MemoryReader reader(packed);
  TopWriter writer(OUTPUT_CAP);
  UnpackState state;
  state.source = &reader;
  state.target = &writer;
  DecodeOutcome outcome = outcome_of([&] {
    const PackedHead head = read_packed_head(state);
    writer.base = std::max<std::int64_t>(0, head.unpacked_size - back);
    state.output_position = state.flushed_position = writer.base;
    return decode_body(state, head, decoder);
  });
  outcome.target = std::move(writer.bytes());
  below = writer.below;
  return outcome;
}

std::string check_decoders_near_the_top(std::span<const std::uint8_t> packed, std::int64_t back) {
  bool below = false;
  const DecodeOutcome reference = decode_near_the_top(packed, BodyDecoder::reference, back, below);
  if (below) return "reference wrote below its start";
  for (const BodyDecoder decoder : test::all_decoders()) {
    if (decoder == BodyDecoder::reference) continue;
    const std::string d = compare_outcomes(reference, decode_near_the_top(packed, decoder, back, below));
    if (below) return std::string(test::decoder_name(decoder)) + " decoder wrote below its start";
    if (!d.empty()) return std::string(test::decoder_name(decoder)) + " decoder near the top: " + d;
  }
  return "";
}

}  // namespace

std::array<TailParseSetting, 6> tail_parse_settings() {
  const packing::ParseParams& greedy = packing::level_settings(1).first;
  const packing::ParseParams& lazy = packing::level_settings(6).first;
  const packing::ParseParams& optimal = packing::level_settings(9).first;
  return {{{"greedy", greedy, 1 << 18},
           {"greedy, small blocks", greedy, 4097},
           {"lazy", lazy, 1 << 18},
           {"lazy, small blocks", lazy, 4097},
           {"optimal", optimal, 1 << 18},
           {"optimal, small blocks", optimal, 4097}}};
}

}  // namespace vesk::fuzzing

namespace vesk::test {

std::int64_t TailReader::read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) {
  if (offset < tail_start() - 2 * packing::InputWindow::HISTORY - 256) return -1;
  std::size_t n = 0;
  for (; n < count && offset + static_cast<std::int64_t>(n) < size_; ++n)
    buffer[n] = byte(offset + static_cast<std::int64_t>(n));
  return static_cast<std::int64_t>(n);
}

}  // namespace vesk::test

namespace vesk::fuzzing {

std::string check_tail_parse(test::TailReader& input, const packing::ParseParams& params, std::int32_t block,
                             std::int64_t* raw_bytes) {
  using namespace packing;
  const Position size = input.size();
  const Position from = input.tail_start();
  const CostModel costs = CostModel::initial();
  InputWindow window(input, size, block + SHORT_RAW_MAX + 128);
  Parser parser(window, params);
  parser.set_costs(&costs);
  window.ensure(from - InputWindow::HISTORY, std::min<Position>(size, from + block));
  parser.skip(std::max<Position>(0, from - 64), from);
  std::vector<Token> tokens;
  Position pos = from;
  while (pos < size) {
    const Position soft = block_stop(pos, size, block);
    window.ensure(pos - InputWindow::HISTORY, std::min<Position>(size, soft + SHORT_RAW_MAX + 64));
    tokens.clear();
    const Position end = parser.parse(pos, soft, size, 0, tokens);
    if (end < soft) return "a block parsed short of its stop at " + std::to_string(pos);
    // Every token must give back the bytes it covers.
    for (const Token& t : tokens) {
      const std::string at = " at " + std::to_string(pos);
      if (t.length <= 0) return "an empty token" + at;
      if (pos + t.length > size) return "a token passes the end" + at;
      if (t.kind == Token::raw) {
        if (t.length != raw_run_size(window, pos)) return "a raw run of the wrong size" + at;
        if (raw_bytes != nullptr) *raw_bytes += t.length;
      } else if (t.kind == Token::match) {
        for (std::int32_t i = 0; i < t.length; ++i) {
          if (input.byte(pos + i) != input.byte(pos + i - t.distance)) return "a match of other bytes" + at;
        }
      }
      pos += t.length;
    }
    if (pos != end) return "the tokens do not end where the parse says";
  }
  return "";
}

std::string check_sizes(std::span<const std::uint8_t> data) {
  if (data.size() < SIZE_PREFIX_BYTES) return "";
  const std::uint32_t amount = data[1] | data[2] << 8;
  const auto rest = data.subspan(SIZE_PREFIX_BYTES);
  if ((data[0] & 1) == 0) return check_decoders_near_the_top(rest, amount);
  // The encoder: a file of up to 2^31 - 1 bytes, the rest of the input at its end.
  const std::int64_t size = MAX_UNPACKED_SIZE - amount;
  const auto tail = rest.first(std::min<std::size_t>(rest.size(), static_cast<std::size_t>(size)));
  test::TailReader reader(size, tail);
  const auto settings = tail_parse_settings();
  const TailParseSetting& s = settings[data[3] % settings.size()];
  const std::string d = check_tail_parse(reader, s.params, s.block);
  return d.empty() ? "" : "encoder near the top, setting " + std::to_string(data[3] % settings.size()) + ": " + d;
}

}  // namespace vesk::fuzzing
