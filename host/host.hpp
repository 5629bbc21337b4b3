// The host system's file and process services, for both programs and the
// benchmarks: one interface, one implementation per system (POSIX, Windows).
// The programs' file decisions reach the files through host_files.hpp, whose
// system implementation is built on these.
// Paths are UTF-8 text. A failure sets errno (the Windows implementation
// maps its own codes to errno values), so callers word it with
// error_text(errno) alike on every system.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "header.hpp"

namespace vesk::host {

struct FileTime {
  std::int64_t seconds = 0;  // since 1970-01-01 00:00 UTC
  std::int64_t nanoseconds = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

enum class Kind { missing, regular, directory, character_device, fifo, socket, symlink, other };

// What tells a file from every other one the system has: the device and
// inode number (POSIX), the volume serial number and file index (Windows).
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t number = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

struct Status {
  Kind kind = Kind::missing;
  std::int64_t size = 0;
  FileTime modified;
  unsigned permissions = 0;  // rwx for owner, group, others
  bool read_only = false;    // no write permission for the owner, or the read-only attribute
  FileId id;                 // zero for a Windows device or pipe, which have none
};

// An open file, closed when destroyed. Positioned reads and writes go on
// after a partial transfer, so a short count means the end of the file (for
// a read) or an error (for a write, kept in last_error()).
class File {
 public:
#ifdef _WIN32
  using Native = void*;
  static inline const Native NONE = reinterpret_cast<Native>(static_cast<std::intptr_t>(-1));
#else
  using Native = int;
  static constexpr Native NONE = -1;
#endif
  File() = default;
  explicit File(Native handle) : handle_(handle) {}
  File(File&& other) noexcept : handle_(other.handle_), error_(other.error_) { other.handle_ = NONE; }
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.handle_;
      error_ = other.error_;
      other.handle_ = NONE;
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  bool is_open() const { return handle_ != NONE; }
  explicit operator bool() const { return is_open(); }
  Native native() const { return handle_; }

  // -1 (errno set) when nothing could be read.
  std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) const;
  // One read from the current position, for pipes and devices: 0 at the end.
  std::int64_t read_some(std::uint8_t* buffer, std::size_t count) const;
  // -1 when nothing could be written; short when the rest could not go.
  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count);
  // Sequential, for devices and pipes; same results as write_at.
  std::int64_t write(const std::uint8_t* buffer, std::size_t count);
  // errno of the last failed write, 0 if none.
  int last_error() const { return error_; }

  std::optional<Status> status() const;
  // The last-modified time, through the handle (also one opened only for
  // reading, where the system allows it).
  bool set_modification_time(FileTime time);
  bool set_permissions(unsigned permissions);
  // Cuts the file to size bytes (size no more than it holds).
  bool truncate(std::int64_t size);
  bool sync();
  bool is_terminal() const;
  // Reports whether the close succeeded (closing a file whose data are not
  // yet written out may fail); the file is closed either way.
  bool close();

 private:
  Native handle_ = NONE;
  int error_ = 0;
};

struct OpenOptions {
  bool write = false;           // read and write; else read only
  bool follow_links = true;     // else a link at the last component fails
  bool wait_for_device = true;  // else a FIFO or device is opened without blocking
};
// An existing entry, opened; not open (errno set) on failure.
File open_file(const std::string& path, OpenOptions options = {});
// The regular file once seen as expected (its Status::id), opened again by
// path for reading, only while the name still leads to it: a link at the
// last component is not followed and a FIFO or device is not waited on, so
// whatever took the name since is never read (reads of the file itself then
// wait as usual). Otherwise not open, and now says what has the name (the
// link itself for a link, another regular file, a FIFO...), or is
// Kind::missing with errno set when nothing could be opened.
File open_same_file(const std::string& path, const FileId& expected, Status& now);
// An existing file or device, for writing in order (terminals, FIFOs, devices).
File open_for_appending(const std::string& path);
// A new file, only where nothing has the name (a dangling link included),
// for reading and writing, with the given permissions (less the umask).
File create_new(const std::string& path, unsigned permissions = 0666);

// A directory held open, so that what is done in it by name acts on that
// folder whatever becomes of its path meanwhile: removing an old entry and
// creating the new one, making and opening the folders below it, creating,
// naming and replacing files. Names are single components, never paths,
// unless a call says otherwise. POSIX: every call is relative to the
// descriptor. Windows: the folder is held without delete sharing, so that it
// can be neither renamed nor removed while held, and names are joined to the
// path it was opened by.
class Directory {
 public:
  Directory() = default;
  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) = delete;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();
  explicit operator bool() const { return is_open(); }
  bool is_open() const;

  // Removes a file or link by name, never a directory.
  bool remove_file(const std::string& name) const;
  // Creates a file by name for reading and writing, only where nothing has
  // the name: an entry still there (a file, a link, a directory) is never
  // opened, followed or truncated.
  File create_new(const std::string& name) const;

  // errno on failure, else 0; EEXIST when anything has the name.
  int make_directory(const std::string& name) const;
  // A folder below this one. With follow_links, relative may be a path of
  // several components and links in it are followed; without, it is one
  // name, and anything but a folder there (a link to one included, and on
  // Windows a junction) fails with ENOTDIR.
  Directory open_directory(const std::string& relative, bool follow_links) const;
  // What has the name, a link itself rather than what it leads to.
  Status status_of(const std::string& name) const;
  // A file without a name in this folder, readable only by its owner,
  // linked into place at the end with link_unnamed; not open (errno
  // ENOTSUP) where the system has none.
  File create_unnamed() const;
  // Gives an unnamed file the name, only where nothing has it.
  bool link_unnamed(const File& file, const std::string& name) const;
  // A new file whose name is pattern with its last six characters (XXXXXX)
  // replaced; pattern then holds the name. Readable only by its owner. With
  // remember, it is the remembered temporary (see forget_temporary) from
  // before it exists, so that no moment is left where it exists unknown;
  // this folder must then stay open until it is forgotten.
  File create_temporary(std::string& pattern, bool remember = false) const;
  // Gives the file named from the new name to too, only where nothing has
  // it, in one step; the old name stays. False with errno ENOTSUP (or
  // EPERM, EXDEV) where the file system has no such links.
  bool link_new(const std::string& from, const std::string& to) const;
  // Moves from onto to in one step, replacing a file there.
  bool rename_replacing(const std::string& from, const std::string& to) const;

 private:
  friend Directory open_directory(const std::string& path);
#ifdef _WIN32
  void* handle_ = File::NONE;  // held without delete sharing: the folder stays where it is
  std::string path_;
#else
  int fd_ = -1;
#endif
};
// A folder by its path, links followed. Not open (errno set) on failure,
// also for anything but a directory.
Directory open_directory(const std::string& path);

// What path leads to; with follow_links false a link is Kind::symlink.
// Kind::missing with errno set when it cannot be looked at (ENOENT: nothing
// has the name).
Status status_of(const std::string& path, bool follow_links = true);
inline Kind kind_of(const std::string& path, bool follow_links = true) { return status_of(path, follow_links).kind; }
// True when both name the same existing file (volume and file number).
bool same_file(const std::string& a, const std::string& b);

// The entries of a folder but "." and "..", sorted; errno on failure, else 0.
int list_directory(const std::string& path, std::vector<std::string>& names);
// errno on failure, else 0; EEXIST when anything has the name.
int make_directory(const std::string& path);
bool remove_file(const std::string& path);

// A temporary file for scratch space, without a name or removed with its
// handle, so that nothing is left whatever ends the process.
File create_scratch();
// The folder for temporary files.
std::string temporary_directory();
// The permissions a new file gets: 0666 less the umask as it is now (on
// Linux read from /proc, a few microseconds: a caller making many files
// reads it once). Where the system cannot tell the umask without setting it
// (POSIX but Linux, or Linux without /proc), as it was at the first call,
// which must then come before any other thread creates files.
unsigned creation_permissions();
// The working directory, absolute; nothing when it cannot be had.
std::optional<std::string> current_directory();
// The path made absolute and normalised in the system's own form (see
// posix::make_absolute and dos::make_absolute); nothing when it cannot be.
std::optional<std::string> absolute_path(const std::string& path);
// The name a stored name (bytes in a DOS code page) takes on this system, or
// nothing when a file of that name is not safe to create here. POSIX: the
// bytes as they are. Windows: decoded from code_page (0: the one
// dos::stored_name_code_page picks for the machine), device names and the
// rest of what dos::is_safe_name refuses refused.
std::optional<std::string> file_name_for(const std::string& stored, unsigned code_page = 0);
// The device names this system reads into a file name in any folder, for
// the stored-name rule (stored_name_fault): DOS's on Windows, none on POSIX,
// where CON is a file like any other.
Devices device_names();
// The code page that reads a name already in UTF-8, for file_name_for on a
// name the user typed.
inline constexpr unsigned UTF8_CODE_PAGE = 65001;
// The key a file name (UTF-8, as file_name_for gives it) is told apart by
// in a folder: where names that differ only in case are one file (Windows;
// macOS by default) the name upper-cased as the system compares it, so that
// two such names have one key; elsewhere the name itself.
std::string case_key(const std::string& name);

enum class Stream { input, output, error };
bool is_terminal(Stream stream);
// For standard output or error, where it is a console that takes text as
// UTF-16 (Windows), a stream buffer that writes the program's UTF-8 text to
// it so (ConsoleTextBuffer), so that a name shows as itself whatever the
// console's code page; none where it is not (a file, a pipe: the bytes go
// as they are), nor on other systems, whose terminals take UTF-8.
std::unique_ptr<std::streambuf> console_text_buffer(Stream stream);

// Sets the process up so that failures of file services come back as
// results: a write past the file size limit fails instead of raising a
// signal; standard input and output carry bytes as they are (no newline
// translation, no end at ^Z).
void prepare_process();

// The arguments as UTF-8 text, without the program's name: on Windows taken
// from the system's UTF-16 command line, elsewhere argv as it is.
std::vector<std::string> arguments(int argc, char** argv);

// The remembered temporary is removed if the process is ended from outside
// (a signal, a console's close or interrupt); one at a time, made by
// Directory::create_temporary. Forgotten once named or removed.
void forget_temporary();
// Installs the handlers that remove the remembered temporary; a signal
// ignored at start stays ignored.
void remove_temporary_on_termination();

// Holds back termination while it lives, so that creating or naming a
// remembered temporary is one step for the handler.
class TerminationHeld {
 public:
  TerminationHeld();
  ~TerminationHeld();
  TerminationHeld(const TerminationHeld&) = delete;
  TerminationHeld& operator=(const TerminationHeld&) = delete;

 private:
  alignas(8) unsigned char previous_[128];
};

}  // namespace vesk::host
