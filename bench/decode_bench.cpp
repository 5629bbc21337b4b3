// The decode loop in memory, no file system: each corpus file is packed once
// (and deflated at level 6 for the peer), then restored into a buffer again
// and again. Reports bytes of output per second.
//
//   decode_bench [CORPUS_DIR] [benchmark options]   (default /tmp/vesk-corpus)
//   decode_bench /tmp/vesk-corpus --benchmark_filter=fast
// VESK_PACKED_DIR=DIR takes DIR/<file>.pak instead of packing (e.g. the files
// bench/decode-bench.sh made). The small/ cases restore files of a few bytes
// to a few KiB, where the fixed cost of a restore is all there is.
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "decode.hpp"
#include "memory_io.hpp"
#include "packer.hpp"

namespace {

std::vector<std::uint8_t> slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Copies into a buffer sized once, as a restore into memory would.
class BufferWriter final : public vesk::Writer {
 public:
  explicit BufferWriter(std::vector<std::uint8_t>& buffer) : buffer_(buffer) {}
  std::int64_t write_at(std::int64_t offset, const std::uint8_t* data, std::size_t count) override {
    const auto end = static_cast<std::size_t>(offset) + count;
    if (end > buffer_.size()) buffer_.resize(end);
    std::memcpy(buffer_.data() + offset, data, count);
    return static_cast<std::int64_t>(count);
  }

 private:
  std::vector<std::uint8_t>& buffer_;
};

struct Sample {
  std::string name;
  std::vector<std::uint8_t> original;
  std::vector<std::uint8_t> packed;
  std::vector<std::uint8_t> deflated;
};

void bench_ours(benchmark::State& state, const Sample* s, vesk::BodyDecoder decoder) {
  std::vector<std::uint8_t> out(s->original.size());
  for (auto _ : state) {
    vesk::MemoryReader in(s->packed);
    BufferWriter writer(out);
    vesk::decode_packed(in, writer, decoder);
    benchmark::DoNotOptimize(out.data());
  }
  if (out != s->original) state.SkipWithError("restored bytes differ");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s->original.size()));
  state.counters["packed%"] = 100.0 * static_cast<double>(s->packed.size()) / static_cast<double>(s->original.size());
}

void bench_libdeflate(benchmark::State& state, const Sample* s) {
  std::vector<std::uint8_t> out(s->original.size());
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    std::size_t n = 0;
    if (libdeflate_deflate_decompress(d, s->deflated.data(), s->deflated.size(), out.data(), out.size(), &n) !=
        LIBDEFLATE_SUCCESS) {
      state.SkipWithError("libdeflate failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_decompressor(d);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s->original.size()));
  state.counters["packed%"] = 100.0 * static_cast<double>(s->deflated.size()) / static_cast<double>(s->original.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::string corpus = "/tmp/vesk-corpus";
  if (argc > 1 && argv[1][0] != '-') {
    corpus = argv[1];
    for (int i = 1; i + 1 < argc; ++i) argv[i] = argv[i + 1];
    --argc;
  }
  const char* packed_dir = std::getenv("VESK_PACKED_DIR");
  std::vector<std::unique_ptr<Sample>> samples;
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (entry.is_regular_file()) paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  for (const auto& path : paths) {
    auto s = std::make_unique<Sample>();
    s->name = path.filename().string();
    s->original = slurp(path);
    if (packed_dir != nullptr) {
      s->packed = slurp(std::filesystem::path(packed_dir) / (s->name + ".pak"));
    } else {
      vesk::MemoryReader in(s->original);
      vesk::MemoryWriter out;
      vesk::pack(in, static_cast<std::int64_t>(s->original.size()), out, {6, "RESTORED"});
      s->packed = std::move(out.bytes);
    }
    s->deflated.resize(libdeflate_deflate_compress_bound(c, s->original.size()));
    s->deflated.resize(
        libdeflate_deflate_compress(c, s->original.data(), s->original.size(), s->deflated.data(), s->deflated.size()));
    benchmark::RegisterBenchmark(("fast/" + s->name).c_str(), bench_ours, s.get(), vesk::BodyDecoder::fast)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("libdeflate/" + s->name).c_str(), bench_libdeflate, s.get())
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("reference/" + s->name).c_str(), bench_ours, s.get(), vesk::BodyDecoder::reference)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    samples.push_back(std::move(s));
  }
  // Small files: a line of text, then that line repeated, made here so the
  // figures do not depend on the corpus.
  const std::string line = "Restored from a packed file, 37 bytes";
  for (const std::size_t size : {std::size_t{37}, std::size_t{1024}, std::size_t{16384}}) {
    auto s = std::make_unique<Sample>();
    s->name = std::to_string(size) + "B";
    for (std::size_t i = 0; i < size; ++i) s->original.push_back(static_cast<std::uint8_t>(line[i % line.size()]));
    vesk::MemoryReader in(s->original);
    vesk::MemoryWriter out;
    vesk::pack(in, static_cast<std::int64_t>(s->original.size()), out, {6, "RESTORED"});
    s->packed = std::move(out.bytes);
    benchmark::RegisterBenchmark(("small/fast/" + s->name).c_str(), bench_ours, s.get(), vesk::BodyDecoder::fast)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("small/reference/" + s->name).c_str(), bench_ours, s.get(),
                                 vesk::BodyDecoder::reference)
        ->Unit(benchmark::kMicrosecond);
    samples.push_back(std::move(s));
  }
  libdeflate_free_compressor(c);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
