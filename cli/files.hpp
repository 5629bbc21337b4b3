// The inputs vesk reads, which may be pipes, and the devices it writes to;
// output files are restore/output_file.hpp's.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "output_file.hpp"
#include "shown.hpp"
#include "spool.hpp"

namespace vesk::cli {

// The shared parts of restoring to disk, by the names the tool's code and
// its tests use.
using vesk::Failure;
using vesk::FileTime;
using vesk::FileWriter;
using vesk::FolderOf;
using vesk::open_folder_of;
using vesk::OutputFile;
using vesk::shown;
using vesk::shown_name;
using vesk::shown_text;
using vesk::Source;
using vesk::system_files;

// A stream read once, front to back, for readers that only move forward:
// reads at offsets that never decrease (the same offset again included) are
// served from a buffer that holds the bytes from the last offset asked on,
// so memory stays bounded by the largest read. A read behind that offset
// fails. Bytes past max_size are never delivered: reads there fail and
// over_limit() is set.
class StreamSource final : public Source {
 public:
  // Reads up to count bytes: the number read, 0 at the end, -1 with errno set.
  using Pull = std::function<std::int64_t(std::uint8_t* buffer, std::size_t count)>;
  StreamSource(std::string name, Pull pull, std::int64_t max_size);

  std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override;
  std::int64_t size() const override { return std::min(pulled_, max_size_); }
  // Reads on to the end, or to max_size + 1 bytes (and then returns that).
  std::int64_t size_at_end() override;
  bool over_limit() const override { return pulled_ > max_size_; }

 private:
  // Pulls until count bytes are buffered, the stream ends or fails, or the
  // limit is passed.
  void fill(std::size_t count);
  bool finished() const { return ended_ || error_ != 0 || over_limit(); }

  std::string name_;
  Pull pull_;
  std::int64_t max_size_;
  std::vector<std::uint8_t> buffer_;  // the bytes from offset base_ on
  std::int64_t base_ = 0;
  std::int64_t pulled_ = 0;  // bytes taken from the stream
  bool ended_ = false;
  int error_ = 0;
};

// The host's spool (host/spool.hpp) as a source and a writer of vesk's,
// filled from a stream and copied to one with vesk's failures.
class Spool final : public Source, public FileWriter {
 public:
  explicit Spool(std::size_t memory_limit = std::size_t{1} << 20) : spool_(memory_limit) {}

  std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override {
    return spool_.read_at(offset, buffer, count);
  }
  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override {
    return spool_.write_at(offset, buffer, count);
  }
  std::int64_t size() const override { return spool_.size(); }

  // Appends the whole stream; false as soon as more than max_size bytes came
  // (the rest is not read). Throws Failure.
  bool fill_from(std::istream& in, std::int64_t max_size);
  bool fill_from_file(host::File& file, std::int64_t max_size);
  // Throws Failure when the stream fails.
  void copy_to(std::ostream& out) const;
  int write_errno() const override { return spool_.write_errno(); }

 private:
  // True when all came; throws Failure when writing the spool fails.
  bool filled(host::Spool::Fill outcome) const;

  host::Spool spool_;
};

// How input that cannot be read at offsets (a pipe, a device, standard
// input) is taken: whole into a Spool, up to max_size bytes (beyond that the
// size reported is max_size + 1), for callers that need its size first; or
// as a StreamSource limited to max_size bytes, for readers that only move
// forward.
enum class StreamMode { spool, forward };

// Opens a file to read. A regular file is read in place; anything else that
// can be read is taken as mode says. Throws Failure: "PATH is a folder" and
// folder_hint after it for a folder, else the system's reason.
std::unique_ptr<Source> open_source(const std::string& path, std::int64_t max_size, StreamMode mode,
                                    std::string_view folder_hint = {});
// A regular file seen before as expected (by a folder's walk), read in
// place; whatever has taken its name since (a link, a FIFO, another file) is
// not opened but reported. Throws Failure.
std::unique_ptr<Source> open_found_source(const std::string& path, const host::FileId& expected);
// Standard input, taken the same way (always as a stream).
std::unique_ptr<Source> stdin_source(std::istream& in, std::int64_t max_size, StreamMode mode);

// An existing character device or FIFO, written as a stream, in order.
class DeviceOutput {
 public:
  // Throws Failure, also when path is not a character device or a FIFO.
  explicit DeviceOutput(const std::string& path);
  ~DeviceOutput();
  DeviceOutput(const DeviceOutput&) = delete;
  DeviceOutput& operator=(const DeviceOutput&) = delete;

  bool is_terminal() const;
  // Unbuffered: each write reaches the device before it returns.
  std::ostream& stream() { return stream_; }
  // errno of the last failed write, 0 if none.
  int write_errno() const { return buffer_.error; }

 private:
  struct Buffer final : std::streambuf {
    host::File file;
    int error = 0;
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;
  };
  Buffer buffer_;
  std::ostream stream_{&buffer_};
};

}  // namespace vesk::cli
