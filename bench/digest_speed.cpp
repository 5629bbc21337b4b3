// How fast the digests of `vesk test --hash` and `vesk list --hash` run:
// each file given is read into memory and hashed whole by each kind, the
// best of a few passes kept, and MB/s (10^6 bytes a second) printed for each
// kind over all the files.
//
//   digest_speed FILE...          best of 5 passes
//   PASSES=N digest_speed FILE...
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "digest.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: digest_speed FILE...\n");
    return 2;
  }
  const char* passes_text = std::getenv("PASSES");
  const int passes = passes_text != nullptr ? std::max(1, std::atoi(passes_text)) : 5;
  std::vector<Bytes> files;
  double total = 0;
  for (int i = 1; i < argc; ++i) {
    files.push_back(slurp(argv[i]));
    total += static_cast<double>(files.back().size());
  }
  std::printf("%.1f MB in %zu files, best of %d passes\n", total / 1e6, files.size(), passes);
  for (const vesk::DigestKind kind : vesk::DIGEST_KINDS) {
    double best = 1e300;
    std::size_t check = 0;  // keeps the digests from being optimised away
    for (int pass = 0; pass < passes; ++pass) {
      const auto start = std::chrono::steady_clock::now();
      for (const Bytes& file : files) {
        vesk::Digest digest(kind);
        digest.update(file);
        check += digest.hex().size();
      }
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("%-7s %7.0f MB/s%s\n", std::string(vesk::digest_name(kind)).c_str(), total / best / 1e6,
                check == 0 ? " (nothing hashed)" : "");
  }
  return 0;
}
