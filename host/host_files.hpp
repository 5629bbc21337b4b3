// The host's file services as the programs need them: veskador's run
// sequence speaks only to this interface, and vesk's output files and the
// folders they go in are made through it. The host system's implementation
// is make_host_files (on host.hpp), the in-memory one MemoryHost
// (memory_host.hpp), for tests and fuzzing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host.hpp"
#include "io.hpp"

namespace vesk {

using host::FileTime;

// What the calls below report on failure: null or false, with errno set as
// the system's calls set it (host.hpp), so that callers word it alike.

// An open file: read and written at absolute offsets, closed when destroyed.
class HostFile : public Reader, public Writer {
 public:
  virtual std::optional<FileTime> modification_time() = 0;
  virtual bool set_modification_time(FileTime time) = 0;
  // rwx for owner, group and others.
  virtual bool set_permissions(unsigned permissions) = 0;
  // Cuts the file to size bytes (size no more than it holds).
  virtual bool truncate(std::int64_t size) = 0;
  // Waits until the data are on the disk.
  virtual bool sync() = 0;
  // Reports whether the close succeeded; the file is closed either way.
  virtual bool close() = 0;
  // errno of the last failed write, 0 if none.
  virtual int last_error() const = 0;
};

// A directory held open, so that what is done in it by name acts on that
// folder whatever becomes of its path meanwhile (see host::Directory). Names
// are single components unless a call says otherwise.
class HostDirectory {
 public:
  virtual ~HostDirectory() = default;
  // Removes a file or link by name, never a directory; the result is not needed.
  virtual void remove_file(const std::string& name) = 0;
  // Creates a file by name for reading and writing, only where nothing has
  // the name: an entry still there (a file, a link, a directory) is never
  // opened, followed or truncated, and gives null, as any failure does.
  virtual std::unique_ptr<HostFile> create_new(const std::string& name) = 0;

  // errno on failure, else 0; EEXIST when anything has the name.
  virtual int make_directory(const std::string& name) = 0;
  // A folder below this one. With follow_links, relative may be a path of
  // several components and links in it are followed; without, it is one
  // name, and anything but a folder there (a link to one included) fails
  // with ENOTDIR.
  virtual std::unique_ptr<HostDirectory> open_directory(const std::string& relative, bool follow_links) = 0;
  // What has the name, a link itself rather than what it leads to.
  virtual host::Kind kind_of(const std::string& name) = 0;
  // A file without a name in this folder, readable only by its owner, named
  // at the end with link_unnamed; null with errno ENOTSUP where the host has
  // none.
  virtual std::unique_ptr<HostFile> create_unnamed() = 0;
  // Gives a file of create_unnamed the name, only where nothing has it.
  virtual bool link_unnamed(HostFile& file, const std::string& name) = 0;
  // A new file whose name is pattern with its last six characters (XXXXXX)
  // replaced; pattern then holds the name. Readable only by its owner. With
  // remember, it is the process's remembered temporary (see
  // host::Directory::create_temporary).
  virtual std::unique_ptr<HostFile> create_temporary(std::string& pattern, bool remember) = 0;
  // Gives the file named from the name to too, only where nothing has it,
  // in one step; false with errno ENOTSUP (or EPERM, EXDEV) where the file
  // system has no such links.
  virtual bool link_new(const std::string& from, const std::string& to) = 0;
  // Moves from onto to in one step, replacing a file there.
  virtual bool rename_replacing(const std::string& from, const std::string& to) = 0;
};

class HostFiles {
 public:
  virtual ~HostFiles() = default;
  // The path made absolute and normalised, or nothing when it cannot be.
  virtual std::optional<std::string> absolute_path(std::string_view path) = 0;
  // The directory joined with a name in it.
  virtual std::string join_path(std::string_view directory, std::string_view name) = 0;
  // The name a stored name (the header's bytes) takes on this host, or
  // nothing when it is not safe to create: what stored_name_fault finds
  // there (a separator, a drive mark or a control byte everywhere, a device
  // name where the host has them) and what else the host gives a meaning of
  // its own. A folder's name comes back as it is, for its create to fail.
  // By default the bytes as they are, for hosts with no device names.
  virtual std::optional<std::string> host_name(std::string_view stored);
  // True when the path names an existing entry of any kind.
  virtual bool exists(const std::string& path) = 0;
  // Opens an existing file for reading and writing; null on failure.
  virtual std::unique_ptr<HostFile> open_existing(const std::string& path) = 0;
  // Opens a directory to work in, links followed; null on failure, also
  // when the path names something other than a directory.
  virtual std::unique_ptr<HostDirectory> open_directory(const std::string& path) = 0;
};

// The host system this program was built for. code_page: what stored names
// are decoded from where the host decodes them (0: the machine's choice; see
// host::file_name_for).
std::unique_ptr<HostFiles> make_host_files(unsigned code_page = 0);

}  // namespace vesk
