// Measures which of the decoder's signs of damage catch a damaged body, and
// that none shows on an intact one. The format has no checksum, so a flipped
// byte often decodes to wrong bytes that look fine; the signs are what a
// sound packer never writes (bench/README.md has the results).
//
//   damage_signs FILE...           per file and size: the first SIZE bytes
//                                  packed, one byte flipped at TRIALS random
//                                  places after the header, each trial
//                                  decoded: fails, flagged (by which sign),
//                                  passes silently (and of those, how many
//                                  still gave the right bytes)
//   damage_signs --intact FILE...  each whole file packed at levels 1 to 9:
//                                  any sign is a false flag
//   SIZES=4096,65536 TRIALS=N LEVEL=L damage_signs ...
//                                  prefix sizes (default 4096, 65536,
//                                  1048576), trials per size (1000), level (6)
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "decode.hpp"
#include "memory_io.hpp"
#include "packed_format.hpp"
#include "packer.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::int64_t env_number(const char* name, std::int64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::strtoll(value, nullptr, 10) : fallback;
}

std::vector<std::int64_t> sizes() {
  const char* value = std::getenv("SIZES");
  std::istringstream list(value != nullptr ? value : "4096,65536,1048576");
  std::vector<std::int64_t> out;
  for (std::string item; std::getline(list, item, ',');) out.push_back(std::stoll(item));
  return out;
}

Bytes pack_bytes(const Bytes& data, int level) {
  vesk::MemoryReader in(data);
  vesk::MemoryWriter out;
  vesk::PackOptions options;
  options.level = level;
  options.stored_name = "DATA.BIN";
  options.threads = 4;  // the machine is shared
  vesk::pack(in, static_cast<std::int64_t>(data.size()), out, options);
  return out.bytes;
}

// Discards the output but tells whether it is the original, byte for byte.
class Comparer final : public vesk::Writer {
 public:
  explicit Comparer(const Bytes& want) : want_(want) {}
  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override {
    const auto at = static_cast<std::size_t>(offset);
    if (at + count > want_.size() || std::memcmp(want_.data() + at, buffer, count) != 0) same = false;
    return static_cast<std::int64_t>(count);
  }
  bool same = true;

 private:
  const Bytes& want_;
};

// The signs, one by one, as the tools report them.
enum Sign { trailing, overshoot, padding, repeated, SIGNS };
constexpr const char* SIGN_NAMES[SIGNS] = {"trailing", "overshoot", "padding", "repeated"};

std::array<bool, SIGNS> signs_of(const vesk::DecodeResult& r, std::int64_t packed_size) {
  return {vesk::trailing_bytes(r, packed_size) != 0, vesk::overshoot(r) != 0, r.signs.padding != 0,
          r.signs.repeated_leaves != 0};
}

struct Tally {
  std::int64_t trials = 0, failed = 0, flagged = 0, silent = 0, silent_same = 0;
  std::array<std::int64_t, SIGNS> by_sign{};  // trials each sign flags (a trial may show several)
  std::array<std::int64_t, SIGNS> only{};     // trials flagged by this sign alone
  void add(const Tally& t) {
    trials += t.trials;
    failed += t.failed;
    flagged += t.flagged;
    silent += t.silent;
    silent_same += t.silent_same;
    for (int i = 0; i < SIGNS; ++i) {
      by_sign[i] += t.by_sign[i];
      only[i] += t.only[i];
    }
  }
};

double share(std::int64_t part, std::int64_t whole) { return whole > 0 ? 100.0 * part / whole : 0; }

void print_row(const std::string& name, const Tally& t) {
  // before: a body that decodes passes; after: the flagged ones are reported.
  std::printf("%-28s %6lld | %5.1f%% %5.1f%% | %5.1f%% %5.1f%% %5.1f%% (%4.1f%% right) |", name.c_str(),
              static_cast<long long>(t.trials), share(t.failed, t.trials), share(t.flagged + t.silent, t.trials),
              share(t.failed, t.trials), share(t.flagged, t.trials), share(t.silent, t.trials),
              share(t.silent_same, t.trials));
  for (int i = 0; i < SIGNS; ++i) {
    std::printf(" %5.1f/%4.1f", share(t.by_sign[i], t.trials), share(t.only[i], t.trials));
  }
  std::printf("\n");
}

Tally corrupt(const Bytes& data, const Bytes& packed, std::int64_t trials, std::mt19937_64& rng) {
  Tally t;
  Bytes damaged = packed;
  std::uniform_int_distribution<std::size_t> place(vesk::HEADER_SIZE, packed.size() - 1);
  std::uniform_int_distribution<unsigned> flip(1, 255);
  for (std::int64_t i = 0; i < trials; ++i) {
    const std::size_t at = place(rng);
    damaged[at] = static_cast<std::uint8_t>(packed[at] ^ flip(rng));
    vesk::MemoryReader in(damaged);
    Comparer out(data);
    ++t.trials;
    try {
      const vesk::DecodeResult r = vesk::decode_packed(in, out);
      const auto s = signs_of(r, static_cast<std::int64_t>(damaged.size()));
      const auto count = std::count(s.begin(), s.end(), true);
      for (int k = 0; k < SIGNS; ++k) {
        t.by_sign[k] += s[k] ? 1 : 0;
        t.only[k] += s[k] && count == 1 ? 1 : 0;
      }
      if (count != 0) {
        ++t.flagged;
      } else {
        ++t.silent;
        if (out.same && r.output_size == static_cast<std::int64_t>(data.size())) ++t.silent_same;
      }
    } catch (const vesk::UnpackError&) {
      ++t.failed;
    }
    damaged[at] = packed[at];
  }
  return t;
}

int intact(int argc, char** argv) {
  int flags = 0;
  std::vector<std::int64_t> lengths = sizes();
  lengths.push_back(-1);  // and the whole file
  for (int i = 2; i < argc; ++i) {
    const Bytes whole = slurp(argv[i]);
    for (const std::int64_t size : lengths) {
      if (size > static_cast<std::int64_t>(whole.size())) continue;
      const Bytes data(whole.begin(), size < 0 ? whole.end() : whole.begin() + size);
      for (int level = 1; level <= 9; ++level) {
        const Bytes packed = pack_bytes(data, level);
        vesk::MemoryReader in(packed);
        vesk::CountingWriter out;
        const vesk::DecodeResult r = vesk::decode_packed(in, out);
        const auto s = signs_of(r, static_cast<std::int64_t>(packed.size()));
        std::printf("%-24s %9zu level %d:", argv[i], data.size(), level);
        for (int k = 0; k < SIGNS; ++k) {
          if (s[k]) std::printf(" %s", SIGN_NAMES[k]);
        }
        const bool any = std::count(s.begin(), s.end(), true) != 0;
        std::printf(any ? " FALSE FLAG\n" : " no sign\n");
        flags += any ? 1 : 0;
      }
    }
  }
  std::printf("false flags: %d\n", flags);
  return flags != 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--intact") == 0) return intact(argc, argv);
  const std::int64_t trials = env_number("TRIALS", 1000);
  const int level = static_cast<int>(env_number("LEVEL", 6));
  std::mt19937_64 rng(20270103);  // fixed: the same places on every run
  std::printf("%-28s %6s | %-13s | %-34s | each sign: flags/alone, %% of trials\n", "file (size)", "trials", "before",
              "after");
  std::printf("%-28s %6s | %6s %6s | %6s %6s %6s %12s |", "", "", "fails", "passes", "fails", "flags", "passes", "");
  for (const char* name : SIGN_NAMES) std::printf(" %10s", name);
  std::printf("\n");
  Tally total;
  for (int i = 1; i < argc; ++i) {
    const Bytes whole = slurp(argv[i]);
    for (const std::int64_t size : sizes()) {
      if (size > static_cast<std::int64_t>(whole.size())) continue;
      const Bytes data(whole.begin(), whole.begin() + size);
      const Bytes packed = pack_bytes(data, level);
      const Tally t = corrupt(data, packed, trials, rng);
      std::string base = argv[i];
      base = base.substr(base.find_last_of('/') + 1);
      print_row(base + " (" + std::to_string(size) + ")", t);
      total.add(t);
    }
  }
  print_row("total", total);
  return 0;
}
