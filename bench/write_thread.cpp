// Where writing on a second thread starts to pay: restores text-like files of
// growing sizes into fresh files in a folder, with the writes on the
// decoding thread and on a thread of their own, interleaved, and prints the
// median wall time of each (decoder and writes; the header read is the same
// for both and left out of neither).
//
//   write_thread DIR [ROUNDS]     DIR: a folder on the file system to measure
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "decode.hpp"
#include "fast_decoder.hpp"
#include "memory_io.hpp"
#include "packer.hpp"

namespace {

class FileWriter final : public vesk::Writer {
 public:
  explicit FileWriter(int fd) : fd_(fd) {}
  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override {
    return ::pwrite(fd_, buffer, count, static_cast<off_t>(offset));
  }

 private:
  int fd_;
};

std::vector<std::uint8_t> text_like(std::size_t n) {
  static const char* const words[] = {"the ", "packed ", "file ",   "window ",    "of ",      "tokens ",  "and ",  "a ",
                                      "raw ", "run ",    "match\n", "distance, ", "length. ", "restore ", "bytes "};
  std::mt19937 rng(1);
  std::string text;
  while (text.size() < n) {
    text += words[rng() % std::size(words)];
    if (rng() % 16 == 0) text += std::to_string(rng() % 100000);
  }
  return {text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n)};
}

double restore(const std::vector<std::uint8_t>& packed, const std::string& path, std::int64_t threaded_from) {
  ::unlink(path.c_str());
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  vesk::MemoryReader in(packed);
  FileWriter out(fd);
  vesk::UnpackState state;
  state.source = &in;
  state.target = &out;
  vesk::read_packed_head(state);
  vesk::unpack_body_fast(state, {.threaded_writes_from = threaded_from});
  ::close(fd);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: write_thread DIR [ROUNDS]\n");
    return 2;
  }
  const std::string path = std::string(argv[1]) + "/write-thread.out";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 41;
  std::printf("%10s %12s %12s %8s\n", "bytes", "one thread", "two threads", "two/one");
  for (std::size_t size : {16u << 10, 64u << 10, 128u << 10, 256u << 10, 384u << 10, 512u << 10, 768u << 10, 1u << 20,
                           2u << 20, 4u << 20, 16u << 20}) {
    const std::vector<std::uint8_t> data = text_like(size);
    vesk::MemoryReader input(data);
    vesk::MemoryWriter packed;
    vesk::PackOptions options;
    options.stored_name = "FILE.BIN";
    vesk::pack(input, static_cast<std::int64_t>(size), packed, options);
    std::vector<double> one, two;
    for (int r = 0; r < rounds; ++r) {
      one.push_back(restore(packed.bytes, path, vesk::NO_THREADED_WRITES));
      two.push_back(restore(packed.bytes, path, 0));
    }
    const double a = median(one), b = median(two);
    std::printf("%10zu %10.1f us %10.1f us %8.3f\n", size, a * 1e6, b * 1e6, b / a);
    std::fflush(stdout);
  }
  ::unlink(path.c_str());
  return 0;
}
