#include "output_file.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "paths.hpp"

namespace vesk {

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

// Outputs whose named temporary the host removes on termination take turns,
// so that its one remembered path is enough; the others run side by side.
std::mutex named_output_turn;

// Hidden names beside a destination start so: ".NAME.".
std::string hidden_prefix(const std::string& name) {
  std::string prefix = ".";
  prefix.append(name, 0, 200);
  prefix += '.';
  return prefix;
}

}  // namespace

void check_replaceable(HostDirectory& folder, const std::string& name, const std::string& shown) {
  const host::Kind kind = folder.kind_of(name);
  if (kind != host::Kind::missing && kind != host::Kind::regular && kind != host::Kind::symlink) {
    throw Failure(shown, "not a regular file or a symlink; not replaced");
  }
}

std::unique_ptr<Source> regular_source(host::File file, const host::Status& status) {
  return std::make_unique<RegularSource>(std::move(file), status);
}

// Output files ---------------------------------------------------------------

HostFiles& system_files() {
  static const std::unique_ptr<HostFiles> files = make_host_files();
  return *files;
}

OutputFile::OutputFile(HostDirectory& folder, std::string name, std::string shown, std::optional<unsigned> permissions,
                       Naming naming, Cleanup cleanup)
    : folder_(folder),
      name_(std::move(name)),
      shown_(std::move(shown)),
      permissions_(permissions ? *permissions & 0777 : host::creation_permissions()) {
  if (naming == Naming::unnamed_if_possible) {
    file_ = folder_.create_unnamed();
    if (file_) return;
    if (errno != ENOTSUP) throw system_failure(shown_, errno);
  }
  temporary_ = hidden_prefix(name_) + "XXXXXX";
  if (cleanup == Cleanup::none) {
    file_ = folder_.create_temporary(temporary_, false);  // only the owner may read it
    if (!file_) throw system_failure(shown_, errno);
    return;
  }
  turn_ = std::unique_lock(named_output_turn);
  const host::TerminationHeld held;
  file_ = folder_.create_temporary(temporary_, true);
  if (!file_) throw system_failure(shown_, errno);
  remembered_ = true;
}

void OutputFile::rename_destination(std::string name, std::string shown) {
  name_ = std::move(name);
  shown_ = std::move(shown);
}

OutputFile::~OutputFile() {
  file_->close();
  if (committed_ || temporary_.empty()) return;
  if (!remembered_) {
    folder_.remove_file(temporary_);
    return;
  }
  const host::TerminationHeld held;
  host::forget_temporary();
  folder_.remove_file(temporary_);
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
    if (remembered_) {
      host::forget_temporary();
      turn_.unlock();
    }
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

bool name_taken(const std::string& path) { return host::kind_of(path, false) != host::Kind::missing; }

bool name_taken(HostDirectory& folder, const std::string& name) { return folder.kind_of(name) != host::Kind::missing; }

}  // namespace vesk
