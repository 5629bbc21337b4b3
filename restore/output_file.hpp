// Output files that appear whole or not at all, in a folder held by its
// handle: the part of restoring to disk that the tool and the library share.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "failure.hpp"
#include "host.hpp"
#include "host_files.hpp"
#include "io.hpp"

namespace vesk {

using host::FileTime;

// Something to read at offsets, of a known size.
class Source : public Reader {
 public:
  // The size as known so far: a regular file's size when it was opened, a
  // spool's size, or the bytes a stream has delivered up to now.
  virtual std::int64_t size() const = 0;
  // The size once reading is done, for reports that relate it to what was
  // read: a regular file's size now (it may have grown meanwhile), never less
  // than the bytes read from it; a stream's rest is read and counted, not
  // kept. Throws Failure when that reading fails.
  virtual std::int64_t size_at_end() { return size(); }
  // True once the input went on past its size limit (see open_source).
  virtual bool over_limit() const { return false; }
  // The modification time, for a regular file only.
  virtual std::optional<FileTime> stamp() const { return std::nullopt; }
  // The permission bits (rwx for owner, group, others), for a regular file only.
  virtual std::optional<unsigned> permissions() const { return std::nullopt; }
};

// A regular file, read in place: status is what it was when opened.
std::unique_ptr<Source> regular_source(host::File file, const host::Status& status);

// A writer that keeps the system's reason for its last failed write, which
// the Writer interface cannot carry.
class FileWriter : public Writer {
 public:
  // errno of the last failed write, 0 if none.
  virtual int write_errno() const = 0;
};

// The host system's file services, which the file decisions go through
// (tests hand them the in-memory host instead).
HostFiles& system_files();

// A new file beside its destination that takes the destination's name only
// at commit, so a failure never leaves part of a file there. Where the system
// allows it (Linux O_TMPFILE) the file has no name at all until then, so
// nothing is left whatever ends the process; elsewhere it has a hidden name,
// removed when destroyed uncommitted and, with Cleanup::on_termination,
// when a signal ends the process; such files are made one at a time (a
// second waits for the first to be committed or destroyed), so that the
// signal handler knows each. Every
// step is taken in the folder given, by its handle, never by a path: the
// file lands in the folder that was opened whatever its path leads to by
// then.
class OutputFile final : public FileWriter {
 public:
  enum class Naming { unnamed_if_possible, named };
  // on_termination: a named temporary is the host's remembered one, which
  // its termination handlers remove (the tool's). none: it is left to the
  // destructor alone, and files run side by side: for the library, which
  // installs no handlers and whose calls may run on several threads at once.
  enum class Cleanup { on_termination, none };
  // The file goes into folder, which must stay open while the file lives,
  // under name; shown is the destination as messages show it.
  // permissions: the mode bits the file gets at commit; without them, those
  // of any new file (0666 less the umask). Until then only the owner can
  // read it. Throws Failure.
  OutputFile(HostDirectory& folder, std::string name, std::string shown, std::optional<unsigned> permissions,
             Naming naming = Naming::unnamed_if_possible, Cleanup cleanup = Cleanup::on_termination);
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override;
  int write_errno() const override { return write_errno_; }
  // True when the file has no name before commit.
  bool unnamed() const { return temporary_.empty(); }
  // Before commit: the file takes name in the same folder instead, shown so.
  void rename_destination(std::string name, std::string shown);

  // Sets the stamp (when given) and the permissions and gives the file its
  // name; its data reach the disk first only when it replaces a file. Without replace an existing destination (a
  // dangling symlink too) is kept and Failure thrown; with it, only a regular file or a symlink (the link itself) is
  // replaced.
  void commit(std::optional<FileTime> stamp, bool replace);

 private:
  void sync_before_replacing();
  void name_unnamed(bool replace);
  void name_temporary(bool replace);
  HostDirectory& folder_;
  std::string name_;
  std::string shown_;
  std::string temporary_;  // its name in the folder; empty while unnamed
  unsigned permissions_;
  std::unique_ptr<HostFile> file_;
  int write_errno_ = 0;
  bool committed_ = false;
  bool remembered_ = false;            // the temporary is the host's remembered one
  std::unique_lock<std::mutex> turn_;  // held while a remembered temporary exists
};

// The folder of a path the user gave, opened (links followed, as in any
// path the user gives), and the name the path ends with there, for an
// OutputFile. Throws Failure.
struct FolderOf {
  std::unique_ptr<HostDirectory> folder;
  std::string name;
};
FolderOf open_folder_of(const std::string& path, HostFiles& files = system_files());

// True when anything has the name path, a dangling symlink included.
bool name_taken(const std::string& path);
// The same for a name in folder.
bool name_taken(HostDirectory& folder, const std::string& name);

// Only a regular file or a symlink is renamed over; anything else that took
// the name since the command started is left alone: throws Failure
// (shown's) for anything else there.
void check_replaceable(HostDirectory& folder, const std::string& name, const std::string& shown);

}  // namespace vesk
