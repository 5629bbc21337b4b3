#include "files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace vesk::cli {

namespace {

std::string failure(const std::string& path, int error) { return path + ": " + std::strerror(error); }

std::int64_t pread_all(int fd, std::int64_t offset, std::uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, buffer + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done == 0 ? -1 : static_cast<std::int64_t>(done);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

// Stops at the first error and reports what reached the file.
std::int64_t pwrite_all(int fd, std::int64_t offset, const std::uint8_t* buffer, std::size_t count, int& error) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pwrite(fd, buffer + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      return done == 0 ? -1 : static_cast<std::int64_t>(done);
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

class RegularSource final : public Source {
 public:
  RegularSource(int fd, std::int64_t size, FileStamp stamp) : fd_(fd), size_(size), stamp_(stamp) {}
  ~RegularSource() override { ::close(fd_); }
  RegularSource(const RegularSource&) = delete;
  RegularSource& operator=(const RegularSource&) = delete;

  std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override {
    if (offset < 0) return -1;
    const std::int64_t n = pread_all(fd_, offset, buffer, count);
    if (n > 0) read_end_ = std::max(read_end_, offset + n);
    return n;
  }
  std::int64_t size() const override { return size_; }
  std::int64_t size_at_end() override {
    struct stat st {};
    const std::int64_t now = ::fstat(fd_, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : size_;
    return std::max(now, read_end_);
  }
  std::optional<FileStamp> stamp() const override { return stamp_; }

 private:
  int fd_;
  std::int64_t size_;
  FileStamp stamp_;
  std::int64_t read_end_ = 0;  // the end of the furthest read
};

std::int64_t read_some(int fd, std::uint8_t* buffer, std::size_t count) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, count);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// The temporary output file of this process, removed by the signal handler.
// Only one output file is open at a time.
constexpr std::size_t TEMP_PATH_ROOM = 4096;
char temp_path[TEMP_PATH_ROOM];
volatile std::sig_atomic_t temp_path_set = 0;

void remember_temporary(const std::string& path) {
  temp_path_set = 0;
  if (path.size() >= TEMP_PATH_ROOM) return;
  std::memcpy(temp_path, path.c_str(), path.size() + 1);
  temp_path_set = 1;
}

void forget_temporary() { temp_path_set = 0; }

void on_fatal_signal(int signal_number) {
  if (temp_path_set != 0) ::unlink(temp_path);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

std::string temporary_directory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

mode_t creation_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

// Spool ----------------------------------------------------------------------

Spool::Spool(std::size_t memory_limit) : memory_limit_(memory_limit) {}

Spool::~Spool() {
  if (fd_ >= 0) ::close(fd_);
}

int Spool::spill() {
  std::string name = temporary_directory() + "/vesk-spool.XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return errno;
  ::unlink(name.c_str());  // nameless from now on: gone with the process
  fd_ = fd;
  int error = 0;
  if (pwrite_all(fd_, 0, memory_.data(), memory_.size(), error) != static_cast<std::int64_t>(memory_.size())) {
    ::close(fd_);
    fd_ = -1;
    return error;
  }
  memory_.clear();
  memory_.shrink_to_fit();
  return 0;
}

std::int64_t Spool::write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) {
  if (offset < 0) return -1;
  const std::int64_t end = offset + static_cast<std::int64_t>(count);
  if (fd_ < 0 && end > static_cast<std::int64_t>(memory_limit_)) {
    if (const int error = spill(); error != 0) {
      write_errno_ = error;
      return -1;
    }
  }
  std::int64_t n = static_cast<std::int64_t>(count);
  if (fd_ < 0) {
    if (memory_.size() < static_cast<std::size_t>(end)) memory_.resize(static_cast<std::size_t>(end));
    if (count != 0) std::memcpy(memory_.data() + offset, buffer, count);
  } else {
    n = pwrite_all(fd_, offset, buffer, count, write_errno_);
  }
  if (n > 0) size_ = std::max(size_, offset + n);
  return n;
}

std::int64_t Spool::read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) {
  if (offset < 0) return -1;
  if (offset >= size_) return 0;
  const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), size_ - offset));
  if (fd_ >= 0) return pread_all(fd_, offset, buffer, n);
  std::memcpy(buffer, memory_.data() + offset, n);
  return static_cast<std::int64_t>(n);
}

bool Spool::fill_from(std::istream& in, std::int64_t max_size) {
  std::vector<char> chunk(65536);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n == 0) break;
    if (write_at(size_, reinterpret_cast<const std::uint8_t*>(chunk.data()), n) != static_cast<std::int64_t>(n)) {
      throw FileError(failure("temporary file in " + temporary_directory(), write_errno_));
    }
    if (size_ > max_size) return false;
  }
  if (in.bad()) throw FileError("standard input: read error");
  return true;
}

bool Spool::fill_from_fd(int fd, std::int64_t max_size) {
  std::vector<std::uint8_t> chunk(65536);
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileError(std::strerror(errno));
    if (n == 0) return true;
    if (write_at(size_, chunk.data(), static_cast<std::size_t>(n)) != n) {
      throw FileError(failure("temporary file in " + temporary_directory(), write_errno_));
    }
    if (size_ > max_size) return false;
  }
}

void Spool::copy_to(std::ostream& out) const {
  if (fd_ < 0) {
    out.write(reinterpret_cast<const char*>(memory_.data()), static_cast<std::streamsize>(memory_.size()));
  } else {
    std::vector<std::uint8_t> chunk(65536);
    for (std::int64_t at = 0; at < size_ && out;) {
      const auto want = static_cast<std::size_t>(std::min<std::int64_t>(size_ - at, static_cast<std::int64_t>(chunk.size())));
      const std::int64_t n = pread_all(fd_, at, chunk.data(), want);
      if (n <= 0) throw FileError(failure("temporary file", errno));
      out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
      at += n;
    }
  }
  out.flush();
  if (!out) throw FileError("standard output: write error");
}

// Streams --------------------------------------------------------------------

StreamSource::StreamSource(std::string name, Pull pull, std::int64_t max_size)
    : name_(std::move(name)), pull_(std::move(pull)), max_size_(max_size) {}

void StreamSource::fill(std::size_t count) {
  // One byte past the limit is taken to learn that the stream goes on.
  while (buffer_.size() < count && !finished()) {
    const std::size_t have = buffer_.size();
    const auto room = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(count - have), max_size_ + 1 - pulled_));
    buffer_.resize(have + room);
    const std::int64_t n = pull_(buffer_.data() + have, room);
    buffer_.resize(have + static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    if (n < 0) error_ = errno != 0 ? errno : EIO;
    if (n == 0) ended_ = true;
    if (n > 0) pulled_ += n;
  }
}

std::int64_t StreamSource::read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) {
  if (offset < base_) return -1;
  // What lies before offset is never asked for again.
  while (base_ < offset) {
    if (buffer_.empty()) {
      fill(static_cast<std::size_t>(std::min<std::int64_t>(offset - base_, std::int64_t{1} << 20)));
      if (buffer_.empty()) break;
    }
    const auto drop = static_cast<std::size_t>(std::min<std::int64_t>(offset - base_, static_cast<std::int64_t>(buffer_.size())));
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
    base_ += static_cast<std::int64_t>(drop);
  }
  fill(count);
  // Bytes past the limit stay undelivered.
  const std::int64_t deliverable = std::min(static_cast<std::int64_t>(buffer_.size()), max_size_ - base_);
  const auto n = static_cast<std::size_t>(std::clamp<std::int64_t>(deliverable, 0, static_cast<std::int64_t>(count)));
  const bool failed = error_ != 0 || over_limit();
  if (base_ < offset) return failed ? -1 : 0;  // the stream ended before offset
  if (n == 0 && failed) return -1;
  if (n != 0) std::memcpy(buffer, buffer_.data(), n);
  return static_cast<std::int64_t>(n);
}

std::int64_t StreamSource::size_at_end() {
  // Counted in pieces, never kept whole.
  constexpr std::size_t PIECE = 65536;
  while (!finished()) {
    base_ += static_cast<std::int64_t>(buffer_.size());
    buffer_.clear();
    fill(PIECE);
  }
  if (error_ != 0) throw FileError(failure(name_, error_));
  return std::min(pulled_, max_size_ + 1);
}

// Sources --------------------------------------------------------------------

std::unique_ptr<Source> open_source(const std::string& path, std::int64_t max_size, StreamMode mode) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FileError(failure(path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    throw FileError(failure(path, error));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw FileError(failure(path, EISDIR));
  }
  if (S_ISREG(st.st_mode)) {
    return std::make_unique<RegularSource>(fd, st.st_size, FileStamp{st.st_mtim.tv_sec, st.st_mtim.tv_nsec});
  }
  if (mode == StreamMode::forward) {
    // The descriptor lives as long as the source: the pull closes it with it.
    auto owner = std::shared_ptr<int>(new int(fd), [](int* p) {
      ::close(*p);
      delete p;
    });
    return std::make_unique<StreamSource>(
        path, [owner](std::uint8_t* buffer, std::size_t count) -> std::int64_t { return read_some(*owner, buffer, count); },
        max_size);
  }
  auto spool = std::make_unique<Spool>();
  try {
    spool->fill_from_fd(fd, max_size);
  } catch (const FileError& error) {
    ::close(fd);
    throw FileError(path + ": " + error.what());
  }
  ::close(fd);
  return spool;
}

std::unique_ptr<Source> stdin_source(std::istream& in, std::int64_t max_size, StreamMode mode) {
  if (mode == StreamMode::forward) {
    return std::make_unique<StreamSource>(
        "standard input",
        [&in](std::uint8_t* buffer, std::size_t count) -> std::int64_t {
          in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(count));
          const auto n = static_cast<std::int64_t>(in.gcount());
          if (n == 0 && in.bad()) {
            errno = EIO;
            return -1;
          }
          return n;
        },
        max_size);
  }
  auto spool = std::make_unique<Spool>();
  spool->fill_from(in, max_size);
  return spool;
}

// Output files ---------------------------------------------------------------

OutputFile::OutputFile(const std::string& destination) : destination_(destination) {
  const std::string base = base_name(destination).substr(0, 200);
  temporary_ = directory_of(destination) + "/." + base + ".XXXXXX";
  fd_ = ::mkstemp(temporary_.data());
  if (fd_ < 0) throw FileError(failure(destination, errno));
  remember_temporary(temporary_);
  ::fchmod(fd_, creation_mode());
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) {
    ::unlink(temporary_.c_str());
    forget_temporary();
  }
}

std::int64_t OutputFile::write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) {
  if (offset < 0) return -1;
  return pwrite_all(fd_, offset, buffer, count, write_errno_);
}

void OutputFile::commit(std::optional<FileStamp> stamp, bool replace) {
  if (stamp) {
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {static_cast<time_t>(stamp->seconds), static_cast<long>(stamp->nanoseconds)}};
    if (::futimens(fd_, times) != 0) throw FileError(failure(destination_, errno));
  }
  if (::fsync(fd_) != 0) throw FileError(failure(destination_, errno));
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw FileError(failure(destination_, errno));
  if (replace) {
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0) throw FileError(failure(destination_, errno));
  } else if (::link(temporary_.c_str(), destination_.c_str()) == 0) {
    // A hard link never replaces: the check and the naming are one step.
    ::unlink(temporary_.c_str());
  } else if (errno == EEXIST) {
    throw FileError(failure(destination_, EEXIST));
  } else {
    // File systems without hard links: check, then rename.
    if (path_kind(destination_) != PathKind::missing) throw FileError(failure(destination_, EEXIST));
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0) throw FileError(failure(destination_, errno));
  }
  committed_ = true;
  forget_temporary();
}

// Paths ----------------------------------------------------------------------

PathKind path_kind(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return PathKind::missing;
  if (S_ISREG(st.st_mode)) return PathKind::regular;
  if (S_ISDIR(st.st_mode)) return PathKind::directory;
  return PathKind::other;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void remove_temporaries_on_signals() {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
  }
}

void ignore_file_size_signal() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace vesk::cli
