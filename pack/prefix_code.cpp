/*
 * Turns symbol counts into canonical Huffman codes of limited length and writes the tree that
 * describes them. PrefixCode::build gets the code lengths from huffman_lengths, canonical_leaves
 * turns lengths into codes, and the codes are stored bit-reversed for the sink. write_tree works
 * the leaves out again from the stored lengths, so it and build must share canonical_leaves, or
 * the tree would not match the codes put.
 */
#include "prefix_code.hpp"

#include <algorithm>
#include <vector>

namespace vesk::packing {

namespace {

// Huffman code lengths for the given weights (all non-zero, at least two).
std::vector<unsigned> huffman_lengths(const std::vector<std::uint64_t>& weights) {
  const std::size_t n = weights.size();
  // Nodes 0..n-1 are leaves, n.. inner; two sorted queues give O(n log n).
  std::vector<std::uint64_t> weight(2 * n);
  std::vector<std::size_t> parent(2 * n, 0);
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) {
    weight[i] = weights[i];
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return weight[a] < weight[b]; });
  std::size_t leaf = 0;
  std::size_t inner_head = n;
  std::size_t inner_tail = n;
  auto take = [&]() {
    // Merged weights never decrease, so the inner nodes form a sorted queue without a heap. On a
    // tie the leaf goes first, which keeps the longest code short. Weights 1, 1, 2, 4 merge to 2,
    // 4, 8 and give depths 3, 3, 2, 1.
    if (leaf < n && (inner_head == inner_tail || weight[order[leaf]] <= weight[inner_head])) return order[leaf++];
    return inner_head++;
  };
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const std::size_t a = take();
    const std::size_t b = take();
    weight[inner_tail] = weight[a] + weight[b];
    parent[a] = parent[b] = inner_tail;
    ++inner_tail;
  }
  // The root is the last inner node; depths follow from parents, which
  // always have larger indexes.
  std::vector<unsigned> depth(2 * n, 0);
  const std::size_t root = inner_tail - 1;
  for (std::size_t i = root; i-- > 0;) depth[i] = depth[parent[i]] + 1;
  // Only order was sorted; leaf indexes still follow the caller's weights.
  return {depth.begin(), depth.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::uint32_t reverse_bits(std::uint32_t code, unsigned length) {
  std::uint32_t r = 0;
  for (unsigned i = 0; i < length; ++i) r |= ((code >> i) & 1u) << (length - 1 - i);
  return r;
}

struct Leaf {
  std::uint32_t code;  // first bit as the most significant of `length` bits
  unsigned length;
  unsigned symbol;
};

// Leaves in [lo, hi) share their first depth bits, and canonical order puts those with a 0 next in
// front, so one split point is enough. The code must be full: an empty half would never reach the
// leaf case.
template <class Emit>
void preorder(const std::vector<Leaf>& leaves, std::size_t lo, std::size_t hi, unsigned depth, Emit&& emit) {
  if (hi - lo == 1 && leaves[lo].length == depth) {
    emit(1, 1);
    emit(leaves[lo].symbol, 8);
    return;
  }
  emit(0, 1);
  std::size_t mid = lo;
  while (mid < hi && ((leaves[mid].code >> (leaves[mid].length - 1 - depth)) & 1u) == 0) ++mid;
  preorder(leaves, lo, mid, depth + 1, emit);
  preorder(leaves, mid, hi, depth + 1, emit);
}

std::vector<Leaf> canonical_leaves(const std::array<bool, 256>& present, const std::array<std::uint8_t, 256>& length) {
  std::vector<Leaf> leaves;
  for (unsigned s = 0; s < 256; ++s) {
    if (present[s]) leaves.push_back({0, length[s], s});
  }
  std::stable_sort(leaves.begin(), leaves.end(), [](const Leaf& a, const Leaf& b) { return a.length < b.length; });
  std::uint32_t code = 0;
  unsigned previous = leaves.empty() ? 0 : leaves.front().length;
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    // Lengths 1, 2, 3, 3 give the codes 0, 10, 110, 111. Equal lengths stay in symbol order
    // because the sort is stable.
    code <<= (leaves[i].length - previous);
    previous = leaves[i].length;
    leaves[i].code = code++;
  }
  return leaves;
}

}  // namespace

PrefixCode PrefixCode::build(const Counts& counts) {
  PrefixCode code;
  std::vector<unsigned> symbols;
  std::vector<std::uint64_t> weights;
  for (unsigned s = 0; s < 256; ++s) {
    if (counts[s] != 0) {
      symbols.push_back(s);
      weights.push_back(counts[s]);
    }
  }
  // The lone symbol keeps length 0, so present_ is what tells it from an absent one.
  if (symbols.size() <= 1) {
    code.present_[symbols.empty() ? 0 : symbols.front()] = true;
    return code;
  }
  // Flatten the weights until the longest code fits the limit.
  std::vector<unsigned> lengths = huffman_lengths(weights);
  while (*std::max_element(lengths.begin(), lengths.end()) > MAX_LENGTH) {
    // Halving narrows the spread, and the set low bit keeps weights non-zero: 1000 and 1 become
    // 501 and 1. The loop ends because all weights reach 1 at last, where 256 symbols need just 8
    // bits.
    for (auto& w : weights) w = (w >> 1) | 1;
    lengths = huffman_lengths(weights);
  }
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    code.present_[symbols[i]] = true;
    code.length_[symbols[i]] = static_cast<std::uint8_t>(lengths[i]);
  }
  for (const Leaf& leaf : canonical_leaves(code.present_, code.length_)) {
    // Canonical codes have their first bit on top, the sink wants it in bit 0: 110 becomes 011.
    code.bits_[leaf.symbol] = reverse_bits(leaf.code, leaf.length);
  }
  return code;
}

void PrefixCode::write_tree(BitSink& sink) const {
  const std::vector<Leaf> leaves = canonical_leaves(present_, length_);
  preorder(leaves, 0, leaves.size(), 0, [&](std::uint32_t v, unsigned n) { sink.put(v, n); });
}

std::uint64_t PrefixCode::tree_bits() const {
  // A full binary tree with n leaves has n - 1 inner nodes of one bit each, so 3 leaves take 29
  // bits. A built code has at least one leaf, which keeps n - 1 from wrapping.
  const auto n = static_cast<std::uint64_t>(leaves());
  return n * 9 + (n - 1);
}

int PrefixCode::leaves() const { return static_cast<int>(std::count(present_.begin(), present_.end(), true)); }

unsigned PrefixCode::longest() const { return *std::max_element(length_.begin(), length_.end()); }

}  // namespace vesk::packing
