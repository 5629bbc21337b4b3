// Packs each file given at one level on THREADS threads (0: one a processor), file to file through positioned reads
// and writes as the tools do, then checks that the packed file restores
// exactly. One line per file: name, size, packed size, seconds of packing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode.hpp"
#include "host.hpp"
#include "memory_io.hpp"
#include "packer.hpp"

namespace {

// Packs the input files one after another through the same output path, timing each, then reads
// both files back and compares the restored bytes with the input. FileReader and FileWriter only
// pass calls on to host files that main owns, so those must outlive them. A failed pack or round
// trip sets the exit status but lets the remaining inputs run, while a file that cannot be opened
// ends the program at once.
class FileReader final : public vesk::Reader {
 public:
  explicit FileReader(const vesk::host::File& file) : file_(file) {}
  std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override {
    return file_.read_at(offset, buffer, count);
  }

 private:
  const vesk::host::File& file_;
};

class FileWriter final : public vesk::Writer {
 public:
  explicit FileWriter(vesk::host::File& file) : file_(file) {}
  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override {
    return file_.write_at(offset, buffer, count);
  }

 private:
  vesk::host::File& file_;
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
    vesk::host::File in = vesk::host::open_file(argv[i]);
    // Each round reuses the output path, so the packed file left by the round before is removed
    // ahead of creating the new one.
    vesk::host::remove_file(packed_path);
    vesk::host::File out = vesk::host::create_new(packed_path, 0644);
    // Status is asked only of an open file; otherwise the optional is empty, so the test below
    // covers both a failed open and a failed status call.
    const auto in_status = in.is_open() ? in.status() : std::nullopt;
    if (!in_status || !out) {
      std::perror(argv[i]);
      return 1;
    }
    const std::int64_t size = in_status->size;
    FileReader reader(in);
    FileWriter writer(out);
    const auto start = std::chrono::steady_clock::now();
    try {
      vesk::pack(reader, size, writer, options);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", argv[i], e.what());
      status = 1;
    }
    // Closing comes before the clock is read, so its cost counts as packing time, and before the
    // packed file is read back by path.
    out.close();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    in.close();

    const std::vector<std::uint8_t> data = slurp(argv[i]);
    const std::vector<std::uint8_t> packed = slurp(packed_path);
    vesk::MemoryReader packed_reader(packed);
    vesk::MemoryWriter restored;
    bool ok = false;
    try {
      const auto result = vesk::decode_packed(packed_reader, restored);
      // Both the size the decoder reports and the bytes it wrote must match the input.
      ok = result.output_size == static_cast<std::int64_t>(data.size()) && restored.bytes == data;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: decode failed: %s\n", argv[i], e.what());
    }
    if (!ok) {
      std::fprintf(stderr, "%s: round trip FAILED\n", argv[i]);
      status = 1;
    }
    std::string name = argv[i];
    // Without a slash, find_last_of gives npos, and adding 1 wraps to 0, so the whole name is
    // kept.
    name = name.substr(name.find_last_of('/') + 1);
    std::printf("%s %zu %zu %.6f %s\n", name.c_str(), data.size(), packed.size(), seconds, ok ? "ok" : "FAILED");
    std::fflush(stdout);
  }
  return status;
}
