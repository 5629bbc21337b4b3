// Measures whether a token decoder started at an arbitrary bit of a packed
// body falls into step with the true token boundaries, and how soon: the
// question a parallel restore would rest on. Each file is packed in memory at
// the default level; the true boundaries come from walking the body from its
// start; then decoders start at random bits and walk until they stand on a
// true boundary (from then on they stay in step), run off the end, or give up.
//
//   resync FILE...        one line per file, then the distribution over all
//   STARTS=N resync ...   random starts per file (default 2000)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "code_tree.hpp"
#include "decode.hpp"
#include "memory_io.hpp"
#include "packed_format.hpp"
#include "packed_streams.hpp"
#include "packer.hpp"
#include "temp_files.hpp"

namespace {

using vesk::test::Bytes;

// Walks tokens over the packed bytes from any bit, as the decoder reads them.
class Walker {
 public:
  Walker(const Bytes& packed, const vesk::UnpackState& trees)
      : p_(packed), end_(8 * static_cast<std::int64_t>(packed.size())), s_(trees) {}

  enum class Kind { literal, match, raw, end };
  struct Step {
    Kind kind;
    std::int64_t next;         // bit after the token
    std::int64_t raw_data_at;  // raw runs: the bit of the head
  };

  Step token(std::int64_t at) const {
    pos_ = at;
    if (!bit_ok()) return {Kind::end, end_, 0};
    if (bit() != 0) {
      if (!symbol(s_.literal_tree.get())) return {Kind::end, end_, 0};
      return {Kind::literal, pos_, 0};
    }
    unsigned code = 0;
    if (!symbol(s_.length_tree.get(), &code)) return {Kind::end, end_, 0};
    if (code == vesk::LENGTH_CODE_RAW) {
      pos_ = (pos_ + 7) / 8 * 8;
      const std::int64_t head = pos_;
      if (pos_ + 8 * static_cast<std::int64_t>(vesk::RAW_RUN_HEAD_SIZE) > end_) return {Kind::end, end_, 0};
      const std::int64_t count =
          vesk::raw_run_size(p_.data() + pos_ / 8) - static_cast<std::int64_t>(vesk::RAW_RUN_HEAD_SIZE);
      pos_ += 8 * (static_cast<std::int64_t>(vesk::RAW_RUN_HEAD_SIZE) + count);
      if (pos_ > end_) return {Kind::end, end_, head};
      return {Kind::raw, pos_, head};
    }
    if (code == vesk::LENGTH_CODE_LONG) pos_ += vesk::LONG_LENGTH_BITS;
    pos_ += vesk::DISTANCE_LOW_BITS;
    if (!symbol(s_.distance_tree.get())) return {Kind::end, end_, 0};
    return {Kind::match, pos_, 0};
  }
  std::int64_t end() const { return end_; }

 private:
  bool bit_ok() const { return pos_ < end_; }
  unsigned bit() const {
    const unsigned b = (p_[static_cast<std::size_t>(pos_ >> 3)] >> (pos_ & 7)) & 1u;
    ++pos_;
    return b;
  }
  bool symbol(const vesk::TreeNode* node, unsigned* value = nullptr) const {
    while (node->zero != nullptr) {
      if (!bit_ok()) return false;
      node = bit() != 0 ? node->one : node->zero;
    }
    if (value != nullptr) *value = node->value;
    return true;
  }

  const Bytes& p_;
  std::int64_t end_;
  const vesk::UnpackState& s_;
  mutable std::int64_t pos_ = 0;
};

struct Totals {
  std::vector<std::int64_t> bits;    // to get in step, over the starts that did
  std::vector<std::int64_t> tokens;  // the same, in tokens walked
  std::int64_t starts = 0, never = 0, in_raw_data = 0, through_false_raw = 0;
  std::int64_t never_outside_raw = 0;  // lost though started on token bits
};

double percentile(std::vector<std::int64_t> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return static_cast<double>(v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: resync FILE...\n");
    return 2;
  }
  const int starts = std::getenv("STARTS") != nullptr ? std::atoi(std::getenv("STARTS")) : 2000;
  // A decoder that has walked this far without meeting a boundary is taken
  // to be lost.
  constexpr std::int64_t GIVE_UP_BITS = 1 << 24;
  Totals all;
  std::printf("%-18s %9s %7s %8s %8s %8s %9s %7s %7s %9s %8s\n", "file", "tokens", "starts", "median", "p90", "p99",
              "max bits", "never", "in raw", "false raw", "lost outside raw");
  for (int f = 1; f < argc; ++f) {
    const Bytes data = vesk::test::read_file(argv[f]);
    const Bytes packed = vesk::test::packed_by_vesk(data);

    vesk::MemoryReader packed_in(packed);
    vesk::UnpackState state;
    state.source = &packed_in;
    vesk::read_packed_head(state);
    const std::int64_t body = vesk::consumed_bits(state);
    const Walker walker(packed, state);

    // The true boundaries, and which bits are raw data (head and bytes).
    std::vector<bool> boundary(static_cast<std::size_t>(walker.end() + 1), false);
    std::vector<bool> raw_data(static_cast<std::size_t>(walker.end() + 1), false);
    std::int64_t n_tokens = 0;
    // To the end of the stream: only padding, under a byte, follows the last token.
    for (std::int64_t at = body; at < walker.end();) {
      boundary[static_cast<std::size_t>(at)] = true;
      const Walker::Step s = walker.token(at);
      if (s.kind == Walker::Kind::end) break;
      if (s.kind == Walker::Kind::raw) {
        for (std::int64_t b = s.raw_data_at; b < s.next; ++b) raw_data[static_cast<std::size_t>(b)] = true;
      }
      ++n_tokens;
      at = s.next;
    }

    Totals file;
    std::mt19937_64 rng(static_cast<std::uint64_t>(f));
    std::uniform_int_distribution<std::int64_t> pick(body, walker.end() - 1);
    for (int i = 0; i < starts; ++i) {
      const std::int64_t start = pick(rng);
      ++file.starts;
      const bool inside_raw = raw_data[static_cast<std::size_t>(start)];
      if (inside_raw) ++file.in_raw_data;
      std::int64_t at = start;
      std::int64_t walked = 0;
      bool false_raw = false;
      bool in_step = false;
      while (at < walker.end() && at - start < GIVE_UP_BITS) {
        if (boundary[static_cast<std::size_t>(at)]) {
          in_step = true;
          break;
        }
        const Walker::Step s = walker.token(at);
        if (s.kind == Walker::Kind::end) break;
        if (s.kind == Walker::Kind::raw) false_raw = true;
        at = s.next;
        ++walked;
      }
      if (false_raw) ++file.through_false_raw;
      if (!in_step) {
        ++file.never;
        if (!inside_raw) ++file.never_outside_raw;
        continue;
      }
      file.bits.push_back(at - start);
      file.tokens.push_back(walked);
    }
    std::string name = argv[f];
    name = name.substr(name.find_last_of('/') + 1);
    std::printf("%-18s %9lld %7lld %8.0f %8.0f %8.0f %9.0f %6.2f%% %6.2f%% %8.2f%% %8lld\n", name.c_str(),
                static_cast<long long>(n_tokens), static_cast<long long>(file.starts), percentile(file.bits, 0.5),
                percentile(file.bits, 0.9), percentile(file.bits, 0.99), percentile(file.bits, 1.0),
                100.0 * static_cast<double>(file.never) / static_cast<double>(file.starts),
                100.0 * static_cast<double>(file.in_raw_data) / static_cast<double>(file.starts),
                100.0 * static_cast<double>(file.through_false_raw) / static_cast<double>(file.starts),
                static_cast<long long>(file.never_outside_raw));
    std::fflush(stdout);
    all.bits.insert(all.bits.end(), file.bits.begin(), file.bits.end());
    all.tokens.insert(all.tokens.end(), file.tokens.begin(), file.tokens.end());
    all.starts += file.starts;
    all.never += file.never;
    all.in_raw_data += file.in_raw_data;
    all.through_false_raw += file.through_false_raw;
    all.never_outside_raw += file.never_outside_raw;
  }
  std::printf(
      "all: %lld starts; bits to get in step: median %.0f, p90 %.0f, p99 %.0f, max %.0f; tokens: median %.0f, "
      "p99 %.0f; never in step %.2f%% (%lld starts outside raw data); started inside raw data %.2f%%; walked a false "
      "raw run "
      "%.2f%%\n",
      static_cast<long long>(all.starts), percentile(all.bits, 0.5), percentile(all.bits, 0.9),
      percentile(all.bits, 0.99), percentile(all.bits, 1.0), percentile(all.tokens, 0.5), percentile(all.tokens, 0.99),
      100.0 * static_cast<double>(all.never) / static_cast<double>(all.starts),
      static_cast<long long>(all.never_outside_raw),
      100.0 * static_cast<double>(all.in_raw_data) / static_cast<double>(all.starts),
      100.0 * static_cast<double>(all.through_false_raw) / static_cast<double>(all.starts));
  return 0;
}
