// The run sequence's file services on the host's own (host.hpp).
#include "host_files.hpp"

#include "header.hpp"
#include "paths.hpp"

namespace vesk {

// Passes the run sequence's file calls to the host layer. The services object from make_host_files
// wraps each opened host handle in an adapter that owns it, and a handle that tests false becomes
// a null pointer, which the run reports as a failed open. A stored name passes unchanged or, if it
// is not plain, gives nullopt, and the run then stops before it removes or creates a target.
std::optional<std::string> HostFiles::host_name(std::string_view stored) {
  if (!is_plain_stored_name(stored)) return std::nullopt;
  return std::string(stored);
}

namespace {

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
    // Without a status there is no stamp, and the run then leaves the target's time as it is.
    if (!status) return std::nullopt;
    return status->modified;
  }
  bool set_modification_time(FileTime time) override { return file_.set_modification_time(time); }

 private:
  host::File file_;
};

std::unique_ptr<HostFile> held(host::File file) {
  if (!file) return nullptr;
  return std::make_unique<OpenFile>(std::move(file));
}

class OpenDirectory final : public HostDirectory {
 public:
  explicit OpenDirectory(host::Directory directory) : directory_(std::move(directory)) {}
  // Reports no result: an entry that could not be removed shows up when create_new returns null.
  void remove_file(const std::string& name) override { directory_.remove_file(name); }
  std::unique_ptr<HostFile> create_new(const std::string& name) override { return held(directory_.create_new(name)); }

 private:
  host::Directory directory_;
};

class SystemHostFiles final : public HostFiles {
 public:
  std::optional<std::string> absolute_path(std::string_view path) override {
    // Empty is tested first because front() needs a character; an empty path is then treated as
    // relative.
    if (!path.empty() && path.front() == '/') return posix::normalize(path);
    const auto working = host::current_directory();
    if (!working) return std::nullopt;
    return posix::make_absolute(path, *working);
  }

  std::string join_path(std::string_view directory, std::string_view name) override { return host::join(directory, name); }

  // A plain file counts as existing too, so a destination that is not a folder is left for
  // open_directory to refuse.
  bool exists(const std::string& path) override { return host::kind_of(path) != host::Kind::missing; }

  std::unique_ptr<HostFile> open_existing(const std::string& path) override {
    return held(host::open_file(path, {.write = true}));
  }

  std::unique_ptr<HostDirectory> open_directory(const std::string& path) override {
    host::Directory directory = host::open_directory(path);
    if (!directory) return nullptr;
    return std::make_unique<OpenDirectory>(std::move(directory));
  }
};

}  // namespace

std::unique_ptr<HostFiles> make_host_files() { return std::make_unique<SystemHostFiles>(); }

}  // namespace vesk
