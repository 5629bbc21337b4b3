// Bench-side packer until the companion tool can pack: packs one file with
// the library's encoder, file to file through positioned reads and writes.
//   pack_corpus LEVEL STORED_NAME INPUT OUTPUT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "packer.hpp"

namespace {

// Packs one input file into one output file, both open as plain descriptors that main owns and the
// adapters only borrow. The packer asks FileReader for bytes at absolute offsets and hands its
// output to FileWriter in the same way, so neither depends on a file position. The input's size is
// taken from fstat before packing starts and passed to the packer.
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
    std::size_t done = 0;
    while (done < count) {
      // A short write continues where it stopped: if 6 of 10 bytes go out at offset 100, the next
      // call writes 4 at 106. An error after some progress returns the bytes done, and -1 means
      // nothing was written.
      const ssize_t n = ::pwrite(fd_, buffer + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
      if (n <= 0) return done == 0 ? -1 : static_cast<std::int64_t>(done);
      done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
  }

 private:
  int fd_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: pack_corpus LEVEL STORED_NAME INPUT OUTPUT\n");
    return 2;
  }
  const int in = ::open(argv[3], O_RDONLY);
  struct stat st {};
  if (in < 0 || ::fstat(in, &st) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  const int out = ::open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    std::perror(argv[4]);
    return 1;
  }
  FileReader reader(in);
  FileWriter writer(out);
  try {
    vesk::PackOptions options;
    options.level = std::atoi(argv[1]);
    options.stored_name = argv[2];
    vesk::pack(reader, static_cast<std::int64_t>(st.st_size), writer, options);
  } catch (const vesk::PackError& e) {
    std::fprintf(stderr, "%s: %s\n", argv[3], e.what());
    return 1;
  }
  // A file system may report a delayed write error only at close, so its result decides the exit
  // code.
  return ::close(out) == 0 ? 0 : 1;
}
