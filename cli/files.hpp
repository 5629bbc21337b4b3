// The file services vesk builds on the host's: inputs that may be pipes,
// output files that appear whole or not at all.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "failure.hpp"
#include "host.hpp"
#include "host_files.hpp"
#include "io.hpp"
#include "spool.hpp"

namespace vesk::cli {

using host::FileTime;

// Something to read at offsets, of a known size.
class Source : public Reader {
 public:
  // The size as known so far: a regular file's size when it was opened, a
  // spool's size, or the bytes a stream has delivered up to now.
  virtual std::int64_t size() const = 0;
  // The size once reading is done, for reports that relate it to what was
  // read: a regular file's size now (it may have grown meanwhile), never less
  // than the bytes read from it; a stream's rest is read and counted, not
  // kept. Throws Failure when that reading fails.
  virtual std::int64_t size_at_end() { return size(); }
  // True once the input went on past its size limit (see open_source).
  virtual bool over_limit() const { return false; }
  // The modification time, for a regular file only.
  virtual std::optional<FileTime> stamp() const { return std::nullopt; }
  // The permission bits (rwx for owner, group, others), for a regular file only.
  virtual std::optional<unsigned> permissions() const { return std::nullopt; }
};

// A writer that keeps the system's reason for its last failed write, which
// the Writer interface cannot carry.
class FileWriter : public Writer {
 public:
  // errno of the last failed write, 0 if none.
  virtual int write_errno() const = 0;
};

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

// The host system's file services, which vesk's file decisions go through
// (tests hand them the in-memory host instead).
HostFiles& system_files();

// A new file beside its destination that takes the destination's name only
// at commit, so a failure never leaves part of a file there. Where the system
// allows it (Linux O_TMPFILE) the file has no name at all until then, so
// nothing is left whatever ends the process; elsewhere it has a hidden name,
// removed when destroyed uncommitted or when a signal ends the process;
// such files are made one at a time (a second waits for the first to be
// committed or destroyed), so that the signal handler knows each. Every
// step is taken in the folder given, by its handle, never by a path: the
// file lands in the folder that was opened whatever its path leads to by
// then.
class OutputFile final : public FileWriter {
 public:
  enum class Naming { unnamed_if_possible, named };
  // The file goes into folder, which must stay open while the file lives,
  // under name; shown is the destination as messages show it.
  // permissions: the mode bits the file gets at commit; without them, those
  // of any new file (0666 less the umask). Until then only the owner can
  // read it. Throws Failure.
  OutputFile(HostDirectory& folder, std::string name, std::string shown, std::optional<unsigned> permissions,
             Naming naming = Naming::unnamed_if_possible);
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override;
  int write_errno() const override { return write_errno_; }
  // True when the file has no name before commit.
  bool unnamed() const { return temporary_.empty(); }
  // Before commit: the file takes name in the same folder instead, shown so.
  void rename_destination(std::string name, std::string shown);

  // Sets the stamp (when given) and the permissions and gives the file its
  // name; its data reach the disk first only when it replaces a file. Without replace an existing destination (a
  // dangling symlink too) is kept and Failure thrown; with it, only a regular file or a symlink (the link itself) is
  // replaced.
  void commit(std::optional<FileTime> stamp, bool replace);

 private:
  void sync_before_replacing();
  void name_unnamed(bool replace);
  void name_temporary(bool replace);
  HostDirectory& folder_;
  std::string name_;
  std::string shown_;
  std::string temporary_;  // its name in the folder; empty while unnamed
  unsigned permissions_;
  std::unique_ptr<HostFile> file_;
  int write_errno_ = 0;
  bool committed_ = false;
  std::unique_lock<std::mutex> turn_;  // held while a named temporary exists
};

// The folder of a path the user gave, opened (links followed, as in any
// path the user gives), and the name the path ends with there, for an
// OutputFile. Throws Failure.
struct FolderOf {
  std::unique_ptr<HostDirectory> folder;
  std::string name;
};
FolderOf open_folder_of(const std::string& path, HostFiles& files = system_files());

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

// True when anything has the name path, a dangling symlink included.
bool name_taken(const std::string& path);
// The same for a name in folder.
bool name_taken(HostDirectory& folder, const std::string& name);

}  // namespace vesk::cli
