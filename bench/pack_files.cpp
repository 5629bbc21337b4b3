// Packs each file given at one level on THREADS threads (0: one a processor), file to file through positioned reads
// and writes as the tools do, then checks that the packed file restores
// exactly. One line per file: name, size, packed size, seconds of packing.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode.hpp"
#include "memory_io.hpp"
#include "packer.hpp"

namespace {

class FileReader final : public vesk::Reader {
 public:
  explicit FileReader(int fd) : fd_(fd) {}
  std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override {
    return ::pread(fd_, buffer, count, static_cast<off_t>(offset));
  }

 private:
  int fd_;
};

class FileWriter final : public vesk::Writer {
 public:
  explicit FileWriter(int fd) : fd_(fd) {}
  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override {
    return ::pwrite(fd_, buffer, count, static_cast<off_t>(offset));
  }

 private:
  int fd_;
};

std::vector<std::uint8_t> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: pack_files LEVEL THREADS OUTPUT-FILE FILE...\n");
    return 2;
  }
  vesk::PackOptions options;
  options.level = std::atoi(argv[1]);
  options.threads = std::atoi(argv[2]);
  options.stored_name = "FILE.BIN";
  const std::string packed_path = argv[3];
  int status = 0;
  for (int i = 4; i < argc; ++i) {
    const int in = ::open(argv[i], O_RDONLY);
    const int out = ::open(packed_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) {
      std::perror(argv[i]);
      return 1;
    }
    const off_t size = ::lseek(in, 0, SEEK_END);
    FileReader reader(in);
    FileWriter writer(out);
    const auto start = std::chrono::steady_clock::now();
    try {
      vesk::pack(reader, size, writer, options);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", argv[i], e.what());
      status = 1;
    }
    ::close(out);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(in);

    const std::vector<std::uint8_t> data = slurp(argv[i]);
    const std::vector<std::uint8_t> packed = slurp(packed_path);
    vesk::MemoryReader packed_reader(packed);
    vesk::MemoryWriter restored;
    bool ok = false;
    try {
      const auto result = vesk::decode_packed(packed_reader, restored);
      ok = result.output_size == static_cast<std::int64_t>(data.size()) && restored.bytes == data;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: decode failed: %s\n", argv[i], e.what());
    }
    if (!ok) {
      std::fprintf(stderr, "%s: round trip FAILED\n", argv[i]);
      status = 1;
    }
    std::string name = argv[i];
    name = name.substr(name.find_last_of('/') + 1);
    std::printf("%s %zu %zu %.6f %s\n", name.c_str(), data.size(), packed.size(), seconds, ok ? "ok" : "FAILED");
    std::fflush(stdout);
  }
  return status;
}
