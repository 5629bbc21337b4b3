// The host's services on POSIX systems (Linux, the BSDs, macOS).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "host.hpp"
#include "paths.hpp"

namespace vesk::host {

namespace {

// Darwin keeps the nanoseconds under another name.
FileTime modified_of(const struct stat& st) {
#ifdef __APPLE__
  return {st.st_mtimespec.tv_sec, st.st_mtimespec.tv_nsec};
#else
  return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
#endif
}

// The S_IS tests compare the same type bits and exclude one another, so their order does not
// matter. A link shows up only through lstat, since stat follows it. Block devices have no test of
// their own and end as Kind::other.
Kind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return Kind::regular;
  if (S_ISDIR(mode)) return Kind::directory;
  if (S_ISCHR(mode)) return Kind::character_device;
  if (S_ISFIFO(mode)) return Kind::fifo;
  if (S_ISSOCK(mode)) return Kind::socket;
  if (S_ISLNK(mode)) return Kind::symlink;
  return Kind::other;
}

Status status_from(const struct stat& st) {
  return {kind_of_mode(st.st_mode),
          static_cast<std::int64_t>(st.st_size),
          modified_of(st),
          static_cast<unsigned>(st.st_mode & 0777),
          (st.st_mode & S_IWUSR) == 0,
          {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}};
}

// Opened for lookups only where the system allows it, so that a folder the
// user may write and search but not list still takes new files.
#ifdef O_PATH
constexpr int DIRECTORY_ACCESS = O_PATH;
#else
constexpr int DIRECTORY_ACCESS = O_RDONLY;
#endif

// The name through which an unnamed file can be linked to a new name.
std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

// Files ----------------------------------------------------------------------

std::int64_t File::read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) const {
  // A single pread may return less than asked, so the loop runs to the full count, the end of the
  // file or an error. Asking for 100 bytes at offset 50 of a 120-byte file reads 70, then 0, and
  // returns 70. A short count can also mean an error after some bytes; -1 means that nothing was
  // read.
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n =
        ::pread(handle_, buffer + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done == 0 ? -1 : static_cast<std::int64_t>(done);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

// One read, not a loop to the full count: a pipe or terminal hands over what it has without
// waiting for more. For a nonzero count, 0 is the end of the stream.
std::int64_t File::read_some(std::uint8_t* buffer, std::size_t count) const {
  for (;;) {
    const ssize_t n = ::read(handle_, buffer, count);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// Goes on after a partial write; stops at the first error, which it keeps,
// and reports what was written.
template <typename WriteSome>
std::int64_t write_all(std::size_t count, int& error, WriteSome write_some) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = write_some(done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing sets no errno, so ENOSPC stands in as the reason; going on
      // would loop forever.
      error = n < 0 ? errno : ENOSPC;
      // After a partial write the result is a positive short count, so callers must compare it
      // with count and then look at the kept error.
      return done == 0 ? -1 : static_cast<std::int64_t>(done);
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t File::write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) {
  return write_all(count, error_, [&](std::size_t done) {
    return ::pwrite(handle_, buffer + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
  });
}

std::int64_t File::write(const std::uint8_t* buffer, std::size_t count) {
  return write_all(count, error_, [&](std::size_t done) { return ::write(handle_, buffer + done, count - done); });
}

std::optional<Status> File::status() const {
  struct stat st {};
  if (::fstat(handle_, &st) != 0) return std::nullopt;
  return status_from(st);
}

bool File::set_modification_time(FileTime time) {
  // UTIME_OMIT leaves the access time as it is; the second entry sets the modification time.
  const struct timespec times[2] = {{0, UTIME_OMIT},
                                    {static_cast<time_t>(time.seconds), static_cast<long>(time.nanoseconds)}};
  return ::futimens(handle_, times) == 0;
}

// Unlike the mode given to open, this one is not narrowed by the umask.
bool File::set_permissions(unsigned permissions) {
  return ::fchmod(handle_, static_cast<mode_t>(permissions & 0777)) == 0;
}

bool File::truncate(std::int64_t size) { return ::ftruncate(handle_, static_cast<off_t>(size)) == 0; }

bool File::sync() { return ::fsync(handle_) == 0; }

bool File::is_terminal() const { return ::isatty(handle_) == 1; }

bool File::close() {
  if (handle_ == NONE) return true;
  // The member is cleared before the call, so that a second close cannot hit a descriptor number
  // the system has since given to another file. For the same reason a failed close is not tried
  // again.
  const int fd = handle_;
  handle_ = NONE;
  return ::close(fd) == 0;
}

File open_file(const std::string& path, OpenOptions options) {
  int flags = (options.write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY;
  // This concerns the last component alone; links in the folders before it are still followed.
  if (!options.follow_links) flags |= O_NOFOLLOW;
  // Without this flag, opening a fifo for reading waits until a writer comes. It stays set on the
  // descriptor, so later reads may fail with EAGAIN.
  if (!options.wait_for_device) flags |= O_NONBLOCK;
  return File(::open(path.c_str(), flags));
}

File open_same_file(const std::string& path, const FileId& expected, Status& now) {
  now = {};
  File file = open_file(path, {.follow_links = false, .wait_for_device = false});
  if (!file) {
    // O_NOFOLLOW refuses a link with ELOOP, EMLINK or EFTYPE by system: the
    // name itself tells.
    const int error = errno;
    if (const Status entry = status_of(path, false); entry.kind == Kind::symlink) now = entry;
    errno = error;
    return file;
  }
  if (const auto status = file.status()) {
    now = *status;
    if (now.kind != Kind::regular || !(now.id == expected)) return File();
    const int flags = ::fcntl(file.native(), F_GETFL);
    if (flags >= 0 && ::fcntl(file.native(), F_SETFL, flags & ~O_NONBLOCK) == 0) return file;
  }
  const int error = errno;
  now = {};
  file.close();
  errno = error;
  return file;
}

// Without O_CREAT a missing file fails with ENOENT. O_APPEND is left out too: with it Linux would
// ignore the offsets given to write_at.
File open_for_appending(const std::string& path) { return File(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC)); }

// O_EXCL fails on any entry of the name, a dangling link included.
File create_new(const std::string& path, unsigned permissions) {
  // The umask still narrows the permissions: 0666 under a umask of 022 creates the file as 0644.
  return File(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(permissions)));
}

// Directories ----------------------------------------------------------------

Directory::Directory(Directory&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

// A moved-from or never opened Directory holds -1 and closes nothing, so the descriptor is closed
// once.
Directory::~Directory() {
  if (fd_ >= 0) ::close(fd_);
}

bool Directory::is_open() const { return fd_ >= 0; }

bool Directory::remove_file(const std::string& name) const { return ::unlinkat(fd_, name.c_str(), 0) == 0; }

File Directory::create_new(const std::string& name) const {
  return File(::openat(fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
}

int Directory::make_directory(const std::string& name) const {
  return ::mkdirat(fd_, name.c_str(), 0777) == 0 ? 0 : errno;
}

Directory Directory::open_directory(const std::string& relative, bool follow_links) const {
  Directory directory;
  // O_DIRECTORY refuses a link even where O_PATH with O_NOFOLLOW would open
  // the link itself (ENOTDIR); elsewhere O_NOFOLLOW says ELOOP.
  const int flags = DIRECTORY_ACCESS | O_DIRECTORY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
  directory.fd_ = ::openat(fd_, relative.c_str(), flags);
  if (directory.fd_ < 0 && errno == ELOOP && !follow_links) errno = ENOTDIR;
  return directory;
}

Status Directory::status_of(const std::string& name) const {
  struct stat st {};
  if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return status_from(st);
}

File Directory::create_unnamed() const {
#ifdef O_TMPFILE
  File file(::openat(fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!file) {
    // File systems without unnamed files say so in several ways.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) errno = ENOTSUP;
    return file;
  }
  // Linked into place through /proc: without it, no unnamed file.
  if (::access(fd_path(file.native()).c_str(), F_OK) == 0) return file;
  errno = ENOTSUP;
  return File();
#else
  errno = ENOTSUP;
  return File();
#endif
}

bool Directory::link_unnamed(const File& file, const std::string& name) const {
  return ::linkat(AT_FDCWD, fd_path(file.native()).c_str(), fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool Directory::link_new(const std::string& from, const std::string& to) const {
  return ::linkat(fd_, from.c_str(), fd_, to.c_str(), 0) == 0;
}

bool Directory::rename_replacing(const std::string& from, const std::string& to) const {
  return ::renameat(fd_, from.c_str(), fd_, to.c_str()) == 0;
}

Directory open_directory(const std::string& path) {
  Directory directory;
  // O_DIRECTORY makes anything but a folder fail with ENOTDIR. After a failure fd_ is -1, which
  // is_open reports.
  directory.fd_ = ::open(path.c_str(), DIRECTORY_ACCESS | O_DIRECTORY | O_CLOEXEC);
  return directory;
}

// Paths ----------------------------------------------------------------------

Status status_of(const std::string& path, bool follow_links) {
  struct stat st {};
  // For a dangling link stat fails and the default Status comes back, while lstat succeeds and
  // reports the link itself.
  if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return {};
  return status_from(st);
}

bool same_file(const std::string& a, const std::string& b) {
  const Status sa = status_of(a);
  const Status sb = status_of(b);
  return sa.kind != Kind::missing && sb.kind != Kind::missing && sa.id == sb.id;
}

int list_directory(const std::string& path, std::vector<std::string>& names) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return errno;
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end.
    // Cleared before each call, errno tells the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  // Saved before closedir can change it. Names read before an error stay in the list.
  const int error = errno;
  ::closedir(dir);
  // The new names were appended, so any that the caller already had in the vector are sorted in
  // with them.
  std::sort(names.begin(), names.end());
  return error;
}

int make_directory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno; }

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::string temporary_directory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

File create_scratch() {
  std::string name = temporary_directory() + "/vesk-spool.XXXXXX";
  // mkstemp writes the chosen letters over the X's in place, so name holds the real path for the
  // unlink below. The open descriptor keeps the data alive after that.
  File file(::mkstemp(name.data()));
  if (file) ::unlink(name.c_str());  // nameless from now on: gone with the process
  return file;
}

namespace {

// The umask as the system tells it without changing it (Linux: the
// "Umask:" line of /proc/self/status); nothing where it does not.
std::optional<mode_t> umask_told() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  const std::size_t at = text.find("\nUmask:");
  if (at == std::string::npos) return std::nullopt;
  char* end = nullptr;
  const unsigned long mask = std::strtoul(text.c_str() + at + 7, &end, 8);
  if (end == text.c_str() + at + 7 || mask > 0777) return std::nullopt;
  return static_cast<mode_t>(mask);
}

}  // namespace

// Read at each call, as the umask is now. Where the system does not tell
// it, it is read by setting it, which for that moment changes what every
// other thread creates: then it is read once, and callers with threads make
// the first call before they start them.
unsigned creation_permissions() {
  const auto told = umask_told();
  if (told) return 0666u & ~static_cast<unsigned>(*told);
  static const mode_t mask = [] {
    const mode_t set = ::umask(0);
    ::umask(set);
    return set;
  }();
  return 0666u & ~static_cast<unsigned>(mask);
}

std::optional<std::string> current_directory() {
  std::vector<char> buffer(PATH_MAX);
  // ERANGE means that the buffer is too small, so it is doubled and the call repeated. Other
  // errors, such as a working directory that has been removed, give nothing.
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

std::optional<std::string> absolute_path(const std::string& path) {
  // Decided first, so an absolute path works even when the working directory cannot be found.
  if (posix::is_absolute(path)) return posix::normalize(path);
  const auto working = current_directory();
  if (!working) return std::nullopt;
  return posix::make_absolute(path, *working);
}

std::optional<std::string> file_name_for(const std::string& stored, unsigned) { return stored; }

Devices device_names() { return Devices::none; }

std::string case_key(const std::string& name) {
#ifdef __APPLE__
  // Its file systems ignore case by default. Only ASCII is folded here: a
  // pair of other letters that collide is still refused when the second is
  // named, as any existing file is.
  return dos::upper(name);
#else
  return name;
#endif
}

bool is_terminal(Stream stream) {
  const int fd = stream == Stream::input ? STDIN_FILENO : stream == Stream::output ? STDOUT_FILENO : STDERR_FILENO;
  return ::isatty(fd) == 1;
}

std::unique_ptr<std::streambuf> console_text_buffer(Stream) { return nullptr; }

// A write past the file size limit then fails with EFBIG, which write_all reports, instead of
// ending the process.
void prepare_process() { (void)::signal(SIGXFSZ, SIG_IGN); }

std::vector<std::string> arguments(int argc, char** argv) {
  // The min covers an argc of 0, where starting at argv + 1 would pass the end of the range.
  return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

// The remembered temporary ----------------------------------------------------

namespace {

// The handler's own copy of the name and its folder's descriptor, marked
// before the file exists.
constexpr std::size_t TEMP_NAME_ROOM = 4096;
char temp_name[TEMP_NAME_ROOM];
volatile std::sig_atomic_t temp_folder = -1;
volatile std::sig_atomic_t temp_name_set = 0;

// Every signal that ends the process by default and can be caught, but
// those that report a fault of the program itself (SIGSEGV and its kin).
constexpr int TERMINATING_SIGNALS[] = {
    SIGHUP,    SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGABRT,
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
  // A loop and not table entries, since SIGRTMIN may be a run-time value, as it is in glibc.
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) action(signal_number);
#endif
}

void on_fatal_signal(int signal_number) {
  if (temp_name_set != 0) ::unlinkat(temp_folder, temp_name, 0);
  (void)::signal(signal_number, SIG_DFL);
  (void)::raise(signal_number);
}

bool copy_for_handler(int folder, const std::string& name) {
  if (name.size() >= TEMP_NAME_ROOM) {
    errno = ENAMETOOLONG;
    return false;
  }
  temp_name_set = 0;
  std::memcpy(temp_name, name.c_str(), name.size() + 1);
  temp_folder = folder;
  temp_name_set = 1;
  return true;
}

}  // namespace

void forget_temporary() { temp_name_set = 0; }

File Directory::create_temporary(std::string& pattern, bool remember) const {
  if (pattern.size() < 6) {
    errno = EINVAL;
    return File();
  }
  const std::string stem = pattern.substr(0, pattern.size() - 6);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = stem + random_letters(6);
    if (remember && !copy_for_handler(fd_, name)) return File();
    File file(::openat(fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file) {
      pattern = name;
      return file;
    }
    if (remember) temp_name_set = 0;
    if (errno != EEXIST) return file;
  }
  return File();
}

void remove_temporary_on_termination() {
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

static_assert(sizeof(sigset_t) <= sizeof(TerminationHeld), "room for the held signal mask");

TerminationHeld::TerminationHeld() {
  sigset_t set;
  sigemptyset(&set);
  for_each_terminating_signal([&set](int signal_number) { sigaddset(&set, signal_number); });
  ::pthread_sigmask(SIG_BLOCK, &set, reinterpret_cast<sigset_t*>(previous_));
}

TerminationHeld::~TerminationHeld() {
  ::pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(previous_), nullptr);
}

}  // namespace vesk::host
