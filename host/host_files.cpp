// The file services on the host system's own (host.hpp).
#include "host_files.hpp"

#include <cerrno>

#include "header.hpp"
#include "host.hpp"
#include "paths.hpp"

namespace vesk {

namespace {

// A folder's name (".", "..", empty) is no danger: nothing is created under
// it, so the create fails as it would for any name already a folder's.
bool unsafe_to_create(std::string_view stored, Devices devices) {
  const NameFault fault = stored_name_fault(stored, devices);
  return fault != NameFault::none && !names_no_file(fault);
}

}  // namespace

// With Devices::none a name such as CON passes, while a separator or a control byte still gives
// nothing. SystemHostFiles overrides this with the system's own devices and decoding.
std::optional<std::string> HostFiles::host_name(std::string_view stored) {
  if (unsafe_to_create(stored, Devices::none)) return std::nullopt;
  return std::string(stored);
}

namespace {

// Owns one host::File and passes calls on to it, so results, short counts and errno are those of
// host.hpp. Destroying the object closes the handle through host::File's destructor.
class OpenFile final : public HostFile {
 public:
  explicit OpenFile(host::File file) : file_(std::move(file)) {}

  std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override {
    return file_.read_at(offset, buffer, count);
  }
  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override {
    return file_.write_at(offset, buffer, count);
  }
  std::optional<FileTime> modification_time() override {
    const auto status = file_.status();
    if (!status) return std::nullopt;
    return status->modified;
  }
  bool set_modification_time(FileTime time) override { return file_.set_modification_time(time); }
  bool set_permissions(unsigned permissions) override { return file_.set_permissions(permissions); }
  bool truncate(std::int64_t size) override { return file_.truncate(size); }
  bool sync() override { return file_.sync(); }
  bool close() override { return file_.close(); }
  int last_error() const override { return file_.last_error(); }
  // Lent to OpenDirectory::link_unnamed, which needs the handle itself; ownership stays here.
  const host::File& file() const { return file_; }

 private:
  host::File file_;
};

// Null for a file or folder that did not open, errno kept.
std::unique_ptr<HostFile> as_host_file(host::File file) {
  if (!file) return nullptr;
  return std::make_unique<OpenFile>(std::move(file));
}

// Declared ahead because OpenDirectory::open_directory wraps the folder it opens with it, while
// its body needs OpenDirectory complete.
std::unique_ptr<HostDirectory> as_host_directory(host::Directory directory);

// Works by name inside one held host::Directory. Files and folders it opens come back wrapped by
// as_host_file and as_host_directory, null where the open failed.
class OpenDirectory final : public HostDirectory {
 public:
  explicit OpenDirectory(host::Directory directory) : directory_(std::move(directory)) {}

  void remove_file(const std::string& name) override { directory_.remove_file(name); }
  std::unique_ptr<HostFile> create_new(const std::string& name) override {
    return as_host_file(directory_.create_new(name));
  }
  int make_directory(const std::string& name) override { return directory_.make_directory(name); }
  std::unique_ptr<HostDirectory> open_directory(const std::string& relative, bool follow_links) override {
    return as_host_directory(directory_.open_directory(relative, follow_links));
  }
  host::Kind kind_of(const std::string& name) override { return directory_.status_of(name).kind; }
  std::unique_ptr<HostFile> create_unnamed() override { return as_host_file(directory_.create_unnamed()); }
  // Only a file this host opened has a handle to link.
  bool link_unnamed(HostFile& file, const std::string& name) override {
    const auto* open = dynamic_cast<const OpenFile*>(&file);
    if (open == nullptr) {
      errno = EINVAL;
      return false;
    }
    return directory_.link_unnamed(open->file(), name);
  }
  std::unique_ptr<HostFile> create_temporary(std::string& pattern, bool remember) override {
    return as_host_file(directory_.create_temporary(pattern, remember));
  }
  bool link_new(const std::string& from, const std::string& to) override { return directory_.link_new(from, to); }
  bool rename_replacing(const std::string& from, const std::string& to) override {
    return directory_.rename_replacing(from, to);
  }

 private:
  host::Directory directory_;
};

std::unique_ptr<HostDirectory> as_host_directory(host::Directory directory) {
  if (!directory) return nullptr;
  return std::make_unique<OpenDirectory>(std::move(directory));
}

// The system's services behind HostFiles. Its one piece of state is the code page for stored
// names; the files and folders it hands out own their handles and keep no reference to it, so they
// may outlive it.
class SystemHostFiles final : public HostFiles {
 public:
  explicit SystemHostFiles(unsigned code_page) : code_page_(code_page) {}

  std::optional<std::string> absolute_path(std::string_view path) override {
    return host::absolute_path(std::string(path));
  }

  std::string join_path(std::string_view directory, std::string_view name) override {
    return host::join(directory, name);
  }

  std::optional<std::string> host_name(std::string_view stored) override {
    // The check runs on the stored bytes, before decoding, with the devices this system reads into
    // names. A name that passes can still come back as nothing when file_name_for refuses it.
    if (unsafe_to_create(stored, host::device_names())) return std::nullopt;
    return host::file_name_for(std::string(stored), code_page_);
  }

  // A drive's root passes by its form alone, as DOS had it.
  bool exists(const std::string& path) override {
    // The form is tested first, so a drive's root counts as existing without the system being
    // asked; any other path has to lead to something.
    return dos::is_drive_root(path) || host::kind_of(path) != host::Kind::missing;
  }

  // Only a regular file: a device (a serial port would wait for data) or a
  // folder fails at once, as an open that failed.
  std::unique_ptr<HostFile> open_existing(const std::string& path) override {
    // The kind is known only once the entry is open, so the open itself must not block on a FIFO
    // or device. The status then comes from that handle, so what is checked is what was opened,
    // even if the path has come to lead elsewhere.
    host::File file = host::open_file(path, {.write = true, .wait_for_device = false});
    const auto status = file.is_open() ? file.status() : std::nullopt;
    // A refused entry is closed as file goes out of scope.
    if (!status || status->kind != host::Kind::regular) return nullptr;
    return as_host_file(std::move(file));
  }

  std::unique_ptr<HostDirectory> open_directory(const std::string& path) override {
    return as_host_directory(host::open_directory(path));
  }

 private:
  unsigned code_page_;
};

}  // namespace

std::unique_ptr<HostFiles> make_host_files(unsigned code_page) { return std::make_unique<SystemHostFiles>(code_page); }

}  // namespace vesk
