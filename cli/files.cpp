#include "files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "paths.hpp"

namespace vesk::cli {

namespace {

class RegularSource final : public Source {
 public:
  RegularSource(host::File file, const host::Status& status) : file_(std::move(file)), status_(status) {}

  std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override {
    if (offset < 0) return -1;
    const std::int64_t n = file_.read_at(offset, buffer, count);
    if (n > 0) read_end_ = std::max(read_end_, offset + n);
    if (n >= 0 && static_cast<std::size_t>(n) < count) end_seen_ = std::max(end_seen_, offset + n);
    return n;
  }
  std::int64_t size() const override { return status_.size; }
  // A read that came back short found the end: no need to ask again, which
  // on thousands of small files is a system call each.
  std::int64_t size_at_end() override {
    if (end_seen_ >= 0) return std::max(end_seen_, read_end_);
    const auto now = file_.status();
    return std::max(now ? now->size : status_.size, read_end_);
  }
  std::optional<FileTime> stamp() const override { return status_.modified; }
  std::optional<unsigned> permissions() const override { return status_.permissions; }

 private:
  host::File file_;
  host::Status status_;
  std::int64_t read_end_ = 0;   // the end of the furthest read
  std::int64_t end_seen_ = -1;  // where a short read found the end; -1: none did
};

// Outputs that need a named temporary take turns, so that the one path the
// host removes on termination is enough; those without a name need nothing
// and run side by side.
std::mutex named_output_turn;

// Hidden names beside a destination start so: ".NAME.".
std::string hidden_prefix(const std::string& name) {
  std::string prefix = ".";
  prefix.append(name, 0, 200);
  prefix += '.';
  return prefix;
}

// Only a regular file or a symlink is renamed over; anything else that took
// the name since the command started is left alone.
void check_replaceable(HostDirectory& folder, const std::string& name, const std::string& shown) {
  const host::Kind kind = folder.kind_of(name);
  if (kind != host::Kind::missing && kind != host::Kind::regular && kind != host::Kind::symlink) {
    throw Failure(shown, "not a regular file or a symlink; not replaced");
  }
}

}  // namespace

// Spool ----------------------------------------------------------------------

bool Spool::filled(host::Spool::Fill outcome) const {
  if (outcome == host::Spool::Fill::write_failed) {
    throw system_failure("temporary file in " + host::temporary_directory(), spool_.write_errno());
  }
  return outcome == host::Spool::Fill::complete;
}

bool Spool::fill_from(std::istream& in, std::int64_t max_size) {
  const auto outcome = spool_.fill(
      [&in](std::uint8_t* buffer, std::size_t count) -> std::int64_t {
        in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(count));
        return static_cast<std::int64_t>(in.gcount());
      },
      max_size);
  if (in.bad()) throw Failure("standard input", "read error");
  return filled(outcome);
}

bool Spool::fill_from_file(host::File& file, std::int64_t max_size) {
  const auto outcome =
      spool_.fill([&file](std::uint8_t* buffer, std::size_t count) { return file.read_some(buffer, count); }, max_size);
  if (outcome == host::Spool::Fill::read_failed) throw Failure::plain(std::strerror(errno));
  return filled(outcome);
}

void Spool::copy_to(std::ostream& out) const {
  const int read_back = spool_.for_each_piece([&out](const std::uint8_t* data, std::size_t size) {
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
  });
  if (read_back != 0) throw system_failure("temporary file", errno);
  out.flush();
  if (!out) throw write_failure("standard output", 0);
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
    const auto drop =
        static_cast<std::size_t>(std::min<std::int64_t>(offset - base_, static_cast<std::int64_t>(buffer_.size())));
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
  if (error_ != 0) throw system_failure(name_, error_);
  return std::min(pulled_, max_size_ + 1);
}

// Sources --------------------------------------------------------------------

std::unique_ptr<Source> open_source(const std::string& path, std::int64_t max_size, StreamMode mode,
                                    std::string_view folder_hint) {
  const auto folder = [&] { return Failure::about(path, "is a folder" + std::string(folder_hint)); };
  // A folder that cannot even be opened (no right to read it) is still
  // refused as a folder, whatever the system said.
  const auto failed = [&](int error) {
    return host::kind_of(path) == host::Kind::directory ? folder() : system_failure(path, error);
  };
  host::File file = host::open_file(path);
  if (!file) throw failed(errno);
  const auto status = file.status();
  if (!status) throw failed(errno);
  if (status->kind == host::Kind::directory) throw folder();
  if (status->kind == host::Kind::regular) return std::make_unique<RegularSource>(std::move(file), *status);
  if (mode == StreamMode::forward) {
    // The file lives as long as the source: the pull closes it with it.
    auto owner = std::make_shared<host::File>(std::move(file));
    return std::make_unique<StreamSource>(
        path,
        [owner](std::uint8_t* buffer, std::size_t count) -> std::int64_t { return owner->read_some(buffer, count); },
        max_size);
  }
  auto spool = std::make_unique<Spool>();
  try {
    spool->fill_from_file(file, max_size);
  } catch (const Failure& failure) {
    throw failure.within(path);
  }
  return spool;
}

namespace {

// What has taken a found file's name, as the report says it.
std::string_view now_there(host::Kind kind) {
  switch (kind) {
    case host::Kind::regular: return "another file";
    case host::Kind::directory: return "a folder";
    case host::Kind::fifo: return "a FIFO";
    case host::Kind::socket: return "a socket";
    case host::Kind::symlink: return "a link";
    case host::Kind::character_device:
    case host::Kind::other:
    case host::Kind::missing: break;
  }
  return "a device";
}

}  // namespace

std::unique_ptr<Source> open_found_source(const std::string& path, const host::FileId& expected) {
  host::Status now;
  host::File file = host::open_same_file(path, expected, now);
  if (file) return std::make_unique<RegularSource>(std::move(file), now);
  if (now.kind == host::Kind::missing) throw system_failure(path, errno);
  throw Failure(path, "changed since the folder was read (now " + std::string(now_there(now.kind)) + "); not opened");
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

HostFiles& system_files() {
  static const std::unique_ptr<HostFiles> files = make_host_files();
  return *files;
}

OutputFile::OutputFile(HostDirectory& folder, std::string name, std::string shown, std::optional<unsigned> permissions,
                       Naming naming)
    : folder_(folder),
      name_(std::move(name)),
      shown_(std::move(shown)),
      permissions_(permissions ? *permissions & 0777 : host::creation_permissions()) {
  if (naming == Naming::unnamed_if_possible) {
    file_ = folder_.create_unnamed();
    if (file_) return;
    if (errno != ENOTSUP) throw system_failure(shown_, errno);
  }
  turn_ = std::unique_lock(named_output_turn);
  const host::TerminationHeld held;
  temporary_ = hidden_prefix(name_) + "XXXXXX";
  file_ = folder_.create_temporary(temporary_, true);  // only the owner may read it
  if (!file_) throw system_failure(shown_, errno);
}

void OutputFile::rename_destination(std::string name, std::string shown) {
  name_ = std::move(name);
  shown_ = std::move(shown);
}

OutputFile::~OutputFile() {
  file_->close();
  if (!committed_ && !temporary_.empty()) {
    const host::TerminationHeld held;
    host::forget_temporary();
    folder_.remove_file(temporary_);
  }
}

std::int64_t OutputFile::write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) {
  if (offset < 0) return -1;
  const std::int64_t n = file_->write_at(offset, buffer, count);
  if (n != static_cast<std::int64_t>(count)) write_errno_ = file_->last_error();
  return n;
}

void OutputFile::commit(std::optional<FileTime> stamp, bool replace) {
  if (stamp && !file_->set_modification_time(*stamp)) throw system_failure(shown_, errno);
  // Before the file has a name, so that it never shows other permissions.
  if (!file_->set_permissions(permissions_)) throw system_failure(shown_, errno);
  const host::TerminationHeld held;
  if (unnamed()) {
    name_unnamed(replace);
    // Every write was checked as it was made; a local file system reports
    // nothing more at close.
    file_->close();
  } else {
    if (replace && name_taken(folder_, name_)) sync_before_replacing();
    if (!file_->close()) throw system_failure(shown_, errno);
    name_temporary(replace);
    host::forget_temporary();
    turn_.unlock();
  }
  committed_ = true;
}

// A new name costs nothing if the system goes down before the data reach
// the disk; a replaced file would be lost, so only then is the wait worth it
// (thousands of small files restore several times faster without it).
void OutputFile::sync_before_replacing() {
  if (!file_->sync()) throw system_failure(shown_, errno);
}

void OutputFile::name_unnamed(bool replace) {
  // A link never replaces: the check and the naming are one step.
  if (folder_.link_unnamed(*file_, name_)) return;
  if (errno != EEXIST || !replace) throw system_failure(shown_, errno);
  check_replaceable(folder_, name_, shown_);
  sync_before_replacing();
  // Replacing: a hidden name first, then one rename over the old file.
  for (unsigned attempt = 0;; ++attempt) {
    const std::string hidden = hidden_prefix(name_) + host::random_letters(6);
    if (folder_.link_unnamed(*file_, hidden)) {
      if (folder_.rename_replacing(hidden, name_)) return;
      const int error = errno;
      folder_.remove_file(hidden);
      throw system_failure(shown_, error);
    }
    if (errno != EEXIST || attempt == 100) throw system_failure(shown_, errno);
  }
}

void OutputFile::name_temporary(bool replace) {
  if (replace) {
    check_replaceable(folder_, name_, shown_);
    if (!folder_.rename_replacing(temporary_, name_)) throw system_failure(shown_, errno);
  } else if (folder_.link_new(temporary_, name_)) {
    // A hard link never replaces: the check and the naming are one step.
    folder_.remove_file(temporary_);
  } else if (errno == EEXIST) {
    throw system_failure(shown_, EEXIST);
  } else {
    // File systems without hard links: check, then rename.
    if (name_taken(folder_, name_)) throw system_failure(shown_, EEXIST);
    if (!folder_.rename_replacing(temporary_, name_)) throw system_failure(shown_, errno);
  }
}

FolderOf open_folder_of(const std::string& path, HostFiles& files) {
  // "C:x" and "\\x" name their folder only once made absolute.
  const std::string whole = host::is_drive_relative(path) ? files.absolute_path(path).value_or(path) : path;
  const std::string folder = host::leading_folders(whole);
  FolderOf place{files.open_directory(folder.empty() ? "." : folder), host::base_name(whole)};
  if (!place.folder) throw system_failure(path, errno);
  return place;
}

// Devices ----------------------------------------------------------------------

DeviceOutput::DeviceOutput(const std::string& path) {
  buffer_.file = host::open_for_appending(path);
  if (!buffer_.file) throw system_failure(path, errno);
  const auto status = buffer_.file.status();
  if (!status || (status->kind != host::Kind::character_device && status->kind != host::Kind::fifo)) {
    throw Failure(path, "not a character device or a FIFO");
  }
}

DeviceOutput::~DeviceOutput() = default;

bool DeviceOutput::is_terminal() const { return buffer_.file.is_terminal(); }

DeviceOutput::Buffer::int_type DeviceOutput::Buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const auto byte = static_cast<std::uint8_t>(traits_type::to_char_type(c));
  if (file.write(&byte, 1) == 1) return c;
  error = file.last_error();
  return traits_type::eof();
}

std::streamsize DeviceOutput::Buffer::xsputn(const char* data, std::streamsize count) {
  const std::int64_t n = file.write(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(count));
  if (n != count) error = file.last_error();
  return std::max<std::int64_t>(n, 0);
}

// Paths ----------------------------------------------------------------------

bool name_taken(const std::string& path) { return host::kind_of(path, false) != host::Kind::missing; }

bool name_taken(HostDirectory& folder, const std::string& name) { return folder.kind_of(name) != host::Kind::missing; }

}  // namespace vesk::cli
