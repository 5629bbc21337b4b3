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
#include <ctime>
#include <mutex>
#include <utility>

namespace vesk::cli {

namespace {

// The system's reason, errno error, about path.
Failure system_failure(const std::string& path, int error) { return Failure(path, std::strerror(error)); }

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
  RegularSource(int fd, std::int64_t size, FileStamp stamp, unsigned permissions)
      : fd_(fd), size_(size), stamp_(stamp), permissions_(permissions) {}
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
  std::optional<unsigned> permissions() const override { return permissions_; }

 private:
  int fd_;
  std::int64_t size_;
  FileStamp stamp_;
  unsigned permissions_;
  std::int64_t read_end_ = 0;  // the end of the furthest read
};

std::int64_t read_some(int fd, std::uint8_t* buffer, std::size_t count) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, count);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// Every signal that ends the process by default and can be caught, but
// those that report a fault of the program itself (SIGSEGV and its kin).
constexpr int TERMINATING_SIGNALS[] = {
    SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGABRT,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

template <typename Action>
void for_each_terminating_signal(Action action) {
  for (const int signal_number : TERMINATING_SIGNALS) action(signal_number);
#ifdef SIGRTMIN
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) action(signal_number);
#endif
}

// Holds back the terminating signals while it lives, so that the steps that
// create or name a temporary file are one step for a signal handler.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for_each_terminating_signal([&set](int signal_number) { sigaddset(&set, signal_number); });
    ::sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// The named temporary output file of this process, removed by the signal
// handler. Outputs that need one take turns (named_output_turn), so one
// place is enough; those without a name need nothing and run side by side.
constexpr std::size_t TEMP_PATH_ROOM = 4096;
char temp_path[TEMP_PATH_ROOM];
volatile std::sig_atomic_t temp_path_set = 0;
// Outputs that need a named temporary take turns, so that the one path the
// host removes on termination is enough; those without a name need nothing
// and run side by side.
std::mutex named_output_turn;

// Creates the file from pattern (mkstemp's) in the handler's own copy, which
// is marked before the file exists, so that no moment is left where the file
// exists unknown to the handler, whichever thread the signal reaches.
int make_remembered_temporary(std::string& pattern) {
  if (pattern.size() >= TEMP_PATH_ROOM) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(temp_path, pattern.c_str(), pattern.size() + 1);
  temp_path_set = 1;
  const int fd = ::mkstemp(temp_path);
  if (fd < 0) {
    temp_path_set = 0;
    return -1;
  }
  pattern = temp_path;
  return fd;
}

void forget_temporary() { temp_path_set = 0; }

void on_fatal_signal(int signal_number) {
  if (temp_path_set != 0) ::unlink(temp_path);
  (void)::signal(signal_number, SIG_DFL);
  (void)::raise(signal_number);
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

unsigned creation_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Hidden names beside a destination start so: ".NAME.".
std::string hidden_prefix(const std::string& destination) {
  return directory_of(destination) + "/." + base_name(destination).substr(0, 200) + ".";
}

// A hidden name beside destination that differs from attempt to attempt.
std::string hidden_name(const std::string& destination, unsigned attempt) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t x = (static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30)) +
                    static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15u + attempt * 0xBF58476D1CE4E5B9u;
  x ^= x >> 31;
  x *= 0x94D049BB133111EBu;
  x ^= x >> 29;
  std::string name = hidden_prefix(destination);
  for (int i = 0; i < 6; ++i, x /= 36) name += "abcdefghijklmnopqrstuvwxyz0123456789"[x % 36];
  return name;
}

// The name through which an open file can be linked to a new name.
std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Only a regular file or a symlink is renamed over; anything else that took
// the name since the command started is left alone.
void check_replaceable(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    throw Failure(path, "not a regular file or a symlink; not replaced");
  }
}

// Stops at the first error, which it keeps.
std::streamsize write_all(int fd, const char* data, std::streamsize count, int& error) {
  std::streamsize done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, data + done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    done += n;
  }
  return done;
}

PathKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return PathKind::regular;
  if (S_ISDIR(mode)) return PathKind::directory;
  if (S_ISCHR(mode)) return PathKind::character_device;
  if (S_ISFIFO(mode)) return PathKind::fifo;
  if (S_ISSOCK(mode)) return PathKind::socket;
  return PathKind::other;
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
      throw system_failure("temporary file in " + temporary_directory(), write_errno_);
    }
    if (size_ > max_size) return false;
  }
  if (in.bad()) throw Failure("standard input", "read error");
  return true;
}

bool Spool::fill_from_fd(int fd, std::int64_t max_size) {
  std::vector<std::uint8_t> chunk(65536);
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Failure::plain(std::strerror(errno));
    if (n == 0) return true;
    if (write_at(size_, chunk.data(), static_cast<std::size_t>(n)) != n) {
      throw system_failure("temporary file in " + temporary_directory(), write_errno_);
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
      if (n <= 0) throw system_failure("temporary file", errno);
      out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n));
      at += n;
    }
  }
  out.flush();
  if (!out) throw write_failure("standard output", 0);
}

// Streams --------------------------------------------------------------------

StreamSource::StreamSource(std::string name, Pull pull, std::int64_t max_size)
    : name_(std::move(name)), pull_(std::move(pull)), max_size_(max_size) {}

// Pulls until buffer_ holds count bytes or the stream is finished. buffer_ starts at stream offset
// base_ and ends at pulled_, so base_ plus its size is pulled_ before and after each round.
void StreamSource::fill(std::size_t count) {
  // One byte past the limit is taken to learn that the stream goes on.
  while (buffer_.size() < count && !finished()) {
    const std::size_t have = buffer_.size();
    const auto room = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(count - have), max_size_ + 1 - pulled_));
    // With max_size_ 100, 98 bytes pulled and 50 more wanted, room is 3: the two bytes still
    // allowed and the one that proves the stream is too long.
    buffer_.resize(have + room);
    const std::int64_t n = pull_(buffer_.data() + have, room);
    // Cuts off the part that the pull did not fill; after a failure, that is all of the room.
    buffer_.resize(have + static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    // error_ != 0 is what marks a failure, so a pull that fails without setting errno is recorded
    // as EIO.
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

// Uses the stream up: the rest is pulled and thrown away, so earlier offsets can no longer be
// read. A stream past its limit is not read to its end and yields max_size_ + 1.
std::int64_t StreamSource::size_at_end() {
  // Counted in pieces, never kept whole.
  constexpr std::size_t PIECE = 65536;
  while (!finished()) {
    base_ += static_cast<std::int64_t>(buffer_.size());
    buffer_.clear();
    fill(PIECE);
  }
  if (error_ != 0) throw system_failure(name_, error_);
  return std::min(pulled_, max_size_ + 1);
}

// Sources --------------------------------------------------------------------

std::unique_ptr<Source> open_source(const std::string& path, std::int64_t max_size, StreamMode mode) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw system_failure(path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    throw system_failure(path, error);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw system_failure(path, EISDIR);
  }
  if (S_ISREG(st.st_mode)) {
    return std::make_unique<RegularSource>(fd, st.st_size, FileStamp{st.st_mtim.tv_sec, st.st_mtim.tv_nsec},
                                           static_cast<unsigned>(st.st_mode & 0777));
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
  } catch (const Failure& failure) {
    ::close(fd);
    throw failure.within(path);
  }
  ::close(fd);
  return spool;
}

std::unique_ptr<Source> stdin_source(std::istream& in, std::int64_t max_size, StreamMode mode) {
  if (mode == StreamMode::forward) {
    // The stream is captured by reference and has to outlive the source.
    return std::make_unique<StreamSource>(
        "standard input",
        [&in](std::uint8_t* buffer, std::size_t count) -> std::int64_t {
          in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(count));
          const auto n = static_cast<std::int64_t>(in.gcount());
          // Bytes that came before an error are returned as usual; the next call then gets none,
          // finds bad() still set and reports the failure. A plain end of input returns 0.
          // iostreams promise no errno, so EIO is supplied.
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

OutputFile::OutputFile(const std::string& destination, std::optional<unsigned> permissions, Naming naming)
    : destination_(destination), permissions_(permissions ? *permissions & 0777 : creation_mode()) {
#ifdef O_TMPFILE
  if (naming == Naming::unnamed_if_possible) {
    fd_ = ::open(directory_of(destination).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      // Linked into place through /proc at commit; without it, a name now.
      if (::access(fd_path(fd_).c_str(), F_OK) == 0) return;
      ::close(fd_);
      fd_ = -1;
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      throw system_failure(destination, errno);
    }
  }
#else
  (void)naming;
#endif
  turn_ = std::unique_lock(named_output_turn);
  const SignalsHeld held;
  temporary_ = hidden_prefix(destination) + "XXXXXX";
  fd_ = make_remembered_temporary(temporary_);  // mode 0600
  if (fd_ < 0) throw system_failure(destination, errno);
}

void OutputFile::rename_destination(const std::string& name) {
  destination_ = directory_of(destination_) + "/" + name;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temporary_.empty()) {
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
    if (::futimens(fd_, times) != 0) throw system_failure(destination_, errno);
  }
  // Before the file has a name, so that it never shows other permissions.
  if (::fchmod(fd_, permissions_) != 0) throw system_failure(destination_, errno);
  const SignalsHeld held;
  if (unnamed()) {
    name_unnamed(replace);
    // Every write was checked as it was made; a local file system reports
    // nothing more at close.
    ::close(fd_);
    fd_ = -1;
  } else {
    if (replace && name_taken(destination_)) sync_before_replacing();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw system_failure(destination_, errno);
    name_temporary(replace);
    forget_temporary();
    turn_.unlock();
  }
  committed_ = true;
}

// A new name costs nothing if the system goes down before the data reach
// the disk; a replaced file would be lost, so only then is the wait worth it
// (thousands of small files restore several times faster without it).
void OutputFile::sync_before_replacing() {
  if (::fsync(fd_) != 0) throw system_failure(destination_, errno);
}

void OutputFile::name_unnamed(bool replace) {
  const std::string self = fd_path(fd_);
  // A link never replaces: the check and the naming are one step.
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, destination_.c_str(), AT_SYMLINK_FOLLOW) == 0) return;
  if (errno != EEXIST || !replace) throw system_failure(destination_, errno);
  check_replaceable(destination_);
  sync_before_replacing();
  // Replacing: a hidden name first, then one rename over the old file.
  for (unsigned attempt = 0;; ++attempt) {
    const std::string hidden = hidden_name(destination_, attempt);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      if (::rename(hidden.c_str(), destination_.c_str()) == 0) return;
      const int error = errno;
      ::unlink(hidden.c_str());
      throw system_failure(destination_, error);
    }
    if (errno != EEXIST || attempt == 100) throw system_failure(destination_, errno);
  }
}

void OutputFile::name_temporary(bool replace) {
  if (replace) {
    check_replaceable(destination_);
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0) throw system_failure(destination_, errno);
  } else if (::link(temporary_.c_str(), destination_.c_str()) == 0) {
    // A hard link never replaces: the check and the naming are one step.
    ::unlink(temporary_.c_str());
  } else if (errno == EEXIST) {
    throw system_failure(destination_, EEXIST);
  } else {
    // File systems without hard links: check, then rename.
    if (name_taken(destination_)) throw system_failure(destination_, EEXIST);
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0) throw system_failure(destination_, errno);
  }
}

// Devices ----------------------------------------------------------------------

DeviceOutput::DeviceOutput(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw system_failure(path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode))) {
    ::close(fd);
    throw Failure(path, "not a character device or a FIFO");
  }
  buffer_.fd = fd;
}

DeviceOutput::~DeviceOutput() { ::close(buffer_.fd); }

bool DeviceOutput::is_terminal() const { return ::isatty(buffer_.fd) == 1; }

DeviceOutput::Buffer::int_type DeviceOutput::Buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  return write_all(fd, &byte, 1, error) == 1 ? c : traits_type::eof();
}

std::streamsize DeviceOutput::Buffer::xsputn(const char* data, std::streamsize count) {
  return write_all(fd, data, count, error);
}

// Paths ----------------------------------------------------------------------

PathKind path_kind(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return PathKind::missing;
  return kind_of(st.st_mode);
}

bool name_taken(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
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
  for_each_terminating_signal([](int signal_number) {
    struct sigaction previous {};
    // Ignored when the process started (nohup): stays ignored.
    if (::sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
  });
}

void ignore_file_size_signal() { (void)::signal(SIGXFSZ, SIG_IGN); }

}  // namespace vesk::cli
