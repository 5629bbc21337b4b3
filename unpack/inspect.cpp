/*
 * Builds both reports from one shared start: read_packed_head fills an UnpackState over the
 * reader, and head_report combines the head's fields with facts about the trees now in the state.
 * inspect_packed stops there, while test_packed hands the same state to decode_body, whose output
 * goes to a hashing sink. The size callback runs only after the reading has succeeded.
 */
#include "inspect.hpp"

#include "code_tree.hpp"
#include "plain_words.hpp"

namespace vesk {

namespace {

// What the head and the trees in state say, before the size is known.
InfoReport head_report(const PackedHead& head, const UnpackState& state) {
  InfoReport report;
  report.stored_name = head.stored_name;
  report.version = head.version;
  report.unpacked_size = head.unpacked_size;
  report.literal_tree = tree_info(state.literal_tree.get());
  report.length_tree = tree_info(state.length_tree.get());
  report.distance_tree = tree_info(state.distance_tree.get());
  return report;
}

}  // namespace

void set_size(InfoReport& report, std::int64_t size) {
  report.packed_size = size;
  report.ratio = packed_ratio(size, report.unpacked_size);
}

double packed_ratio(std::int64_t packed_size, std::int64_t unpacked_size) {
  // The casts come before the division so the fraction survives: 500 packed and 1000 unpacked give
  // 0.5.
  return unpacked_size > 0 ? static_cast<double>(packed_size) / static_cast<double>(unpacked_size) : 0.0;
}

InfoReport inspect_packed(Reader& in, const SizeAtEnd& size_at_end) {
  UnpackState state;
  state.source = &in;
  // read_packed_head returns before head_report's body runs, so the state it takes by reference
  // already holds the trees.
  InfoReport report = head_report(read_packed_head(state), state);
  set_size(report, size_at_end());
  return report;
}

InfoReport inspect_packed(Reader& in, std::int64_t size) {
  return inspect_packed(in, [size] { return size; });
}

TestReport test_packed(Reader& in, const SizeAtEnd& size_at_end, DigestSet hashes) {
  TestReport report;
  UnpackState state;
  state.source = &in;
  HashingWriter sink(hashes);
  state.target = &sink;
  // The head alone first, so a failure in the body still reports it.
  try {
    report.head = read_packed_head(state);
    report.info = head_report(*report.head, state);
  } catch (const UnpackError& error) {
    report.message = error.what();
    report.code = error.code();
    return report;
  }
  DecodeResult result;
  try {
    result = decode_body(state, *report.head);
  } catch (const UnpackError& error) {
    report.message = error.what();
    report.code = error.code();
    // result was never assigned when decode_body threw, so the count comes from the sink.
    report.output_size = sink.end();
    return report;
  }
  report.ok = true;
  report.output_size = result.output_size;
  report.consumed_bits = result.consumed_bits;
  report.digests = sink.digests();
  set_size(*report.info, size_at_end());
  // Needs the packed size just set: 100 bytes with 785 bits consumed, rounded up to 99 bytes,
  // leave 1 trailing byte.
  const DamageFound found = damage_found(result, report.info->packed_size);
  report.trailing_bytes = found.trailing_bytes;
  report.overshoot = found.overshoot;
  report.signs = found.signs;
  report.warning = damage_warning(found);
  return report;
}

TestReport test_packed(Reader& in, std::int64_t size, DigestSet hashes) {
  return test_packed(
      in, [size] { return size; }, hashes);
}

}  // namespace vesk
