// POSIX implementation of the host's file services.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "host_files.hpp"
#include "posix_paths.hpp"

namespace vesk {

namespace {

class PosixFile final : public HostFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;
  ~PosixFile() override { ::close(fd_); }

  std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override {
    for (;;) {
      const ssize_t n = ::pread(fd_, buffer, count, static_cast<off_t>(offset));
      if (n >= 0) return n;
      if (errno != EINTR) return -1;
    }
  }

  // Keeps writing after a partial write; stops at the first error and reports
  // what reached the file, so a short count means the rest could not go.
  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override {
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = ::pwrite(fd_, buffer + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return done == 0 ? -1 : static_cast<std::int64_t>(done);
      done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
  }

  std::optional<FileTime> modification_time() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::nullopt;
    return FileTime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  }

  bool set_modification_time(FileTime time) override {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(time.seconds), static_cast<long>(time.nanoseconds)}};
    return ::futimens(fd_, times) == 0;
  }

 private:
  int fd_;
};

// Opened for lookups only where the system allows it, so that a folder the
// user may write and search but not list still takes the target.
#ifdef O_PATH
constexpr int DIRECTORY_ACCESS = O_PATH;
#else
constexpr int DIRECTORY_ACCESS = O_RDONLY;
#endif

class PosixDirectory final : public HostDirectory {
 public:
  explicit PosixDirectory(int fd) : fd_(fd) {}
  PosixDirectory(const PosixDirectory&) = delete;
  PosixDirectory& operator=(const PosixDirectory&) = delete;
  ~PosixDirectory() override { ::close(fd_); }

  void remove_file(const std::string& name) override { ::unlinkat(fd_, name.c_str(), 0); }

  // O_EXCL fails on any entry of the name, a dangling link included, so an
  // entry that could not be removed, or one planted since, is left alone.
  std::unique_ptr<HostFile> create_new(const std::string& name) override {
    const int fd = ::openat(fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixFile>(fd);
  }

 private:
  int fd_;
};

class PosixHostFiles final : public HostFiles {
 public:
  std::optional<std::string> absolute_path(std::string_view path) override {
    if (!path.empty() && path.front() == '/') return posix::normalize(path);
    std::vector<char> buffer(PATH_MAX);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
      if (errno != ERANGE) return std::nullopt;
      buffer.resize(buffer.size() * 2);
    }
    return posix::make_absolute(path, buffer.data());
  }

  std::string join_path(std::string_view directory, std::string_view name) override {
    return posix::join(directory, name);
  }

  bool exists(const std::string& path) override {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }

  std::unique_ptr<HostFile> open_existing(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixFile>(fd);
  }

  std::unique_ptr<HostDirectory> open_directory(const std::string& path) override {
    const int fd = ::open(path.c_str(), DIRECTORY_ACCESS | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixDirectory>(fd);
  }
};

}  // namespace

std::unique_ptr<HostFiles> make_host_files() { return std::make_unique<PosixHostFiles>(); }

void prepare_host_process() { (void)::signal(SIGXFSZ, SIG_IGN); }

}  // namespace vesk
