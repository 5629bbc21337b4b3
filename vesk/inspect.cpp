/*
 * Gathers facts about a packed stream at two depths. inspect_packed stops after the head and
 * measures the trees that reading it left in the decoder state. test_packed reads the head with a
 * state of its own, then decodes the same reader again in full, counting the output instead of
 * keeping it.
 */
#include "inspect.hpp"

#include "code_tree.hpp"
#include "memory_io.hpp"

namespace vesk {

namespace {

TreeInfo tree_info(const TreeNode* root) {
  const TreeStats stats = tree_stats(root);
  return {stats.leaves, stats.longest_code};
}

}  // namespace

InfoReport inspect_packed(Reader& in, std::int64_t size) {
  UnpackState state;
  state.source = &in;
  // Must run before the tree_info calls, since it fills the state's trees. Only counts are copied
  // from them, so the report does not depend on the state after returning.
  const PackedHead head = read_packed_head(state);
  InfoReport report;
  report.stored_name = head.stored_name;
  report.version = head.version;
  report.unpacked_size = head.unpacked_size;
  report.packed_size = size;
  report.ratio = head.unpacked_size > 0 ? static_cast<double>(size) / static_cast<double>(head.unpacked_size) : 0.0;
  report.literal_tree = tree_info(state.literal_tree);
  report.length_tree = tree_info(state.length_tree);
  report.distance_tree = tree_info(state.distance_tree);
  return report;
}

TestReport test_packed(Reader& in, std::int64_t size) {
  TestReport report;
  {
    // The head alone first, so a failure in the body still reports it.
    UnpackState state;
    state.source = &in;
    try {
      report.head = read_packed_head(state);
    } catch (const UnpackError& error) {
      report.message = error.what();
      return report;
    }
  }
  CountingWriter counter;
  try {
    const DecodeResult result = decode_packed(in, counter);
    report.ok = true;
    report.output_size = result.output_size;
    report.consumed_bits = result.consumed_bits;
    // Bits are rounded up to whole bytes: 17 consumed bits take (17 + 7) / 8 = 3 bytes, so a size
    // of 5 leaves 2 trailing.
    report.trailing_bytes = size - (result.consumed_bits + 7) / 8;
  } catch (const UnpackError& error) {
    report.message = error.what();
    report.output_size = counter.end;
  }
  // Testing ok first makes the head safe to dereference, as a failed head has already returned. A
  // negative header size gives no overshoot.
  if (report.ok && report.output_size > report.head->unpacked_size && report.head->unpacked_size >= 0) {
    report.overshoot = report.output_size - report.head->unpacked_size;
  }
  return report;
}

}  // namespace vesk
