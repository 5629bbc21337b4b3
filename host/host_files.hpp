// The host's file services as the programs need them. The run sequence
// speaks only to this interface; the host system's implementation is
// make_host_files, the in-memory one MemoryHost (memory_host.hpp).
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

// An open file: read and written at absolute offsets, closed when destroyed.
class HostFile : public Reader, public Writer {
 public:
  virtual std::optional<FileTime> modification_time() = 0;
  virtual bool set_modification_time(FileTime time) = 0;
};

// A directory held open, so that removing an old entry and creating the new
// one act on the same folder whatever becomes of its path in between.
class HostDirectory {
 public:
  virtual ~HostDirectory() = default;
  // Removes a file or link by name, never a directory; the result is not needed.
  virtual void remove_file(const std::string& name) = 0;
  // Creates a file by name for reading and writing, only where nothing has
  // the name: an entry still there (a file, a link, a directory) is never
  // opened, followed or truncated, and gives null, as any failure does.
  virtual std::unique_ptr<HostFile> create_new(const std::string& name) = 0;
};

class HostFiles {
 public:
  virtual ~HostFiles() = default;
  // The path made absolute and normalised, or nothing when it cannot be.
  virtual std::optional<std::string> absolute_path(std::string_view path) = 0;
  // The directory joined with a name in it.
  virtual std::string join_path(std::string_view directory, std::string_view name) = 0;
  // The name a stored name (the header's bytes) takes on this host, or
  // nothing when it is not safe to create: one that holds a separator or a
  // control byte everywhere, and what the host gives a meaning of its own.
  // By default the bytes as they are, for hosts that take any byte but '/'.
  virtual std::optional<std::string> host_name(std::string_view stored);
  // True when the path names an existing entry of any kind.
  virtual bool exists(const std::string& path) = 0;
  // Opens an existing file for reading and writing; null on failure.
  virtual std::unique_ptr<HostFile> open_existing(const std::string& path) = 0;
  // Opens a directory to remove and create entries in; null on failure,
  // also when the path names something other than a directory.
  virtual std::unique_ptr<HostDirectory> open_directory(const std::string& path) = 0;
};

// The host system this program was built for. code_page: what stored names
// are decoded from where the host decodes them (0: the machine's choice; see
// host::file_name_for).
std::unique_ptr<HostFiles> make_host_files(unsigned code_page = 0);

}  // namespace vesk
