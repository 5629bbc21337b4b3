// The host's services on Windows: the wide-character calls throughout, paths
// held as UTF-8 and handed to the system in the long form ("\\?\C:\..."),
// failures mapped to errno values so that callers word them alike.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <mutex>

#include "console_text.hpp"
#include "host.hpp"
#include "paths.hpp"

namespace vesk::host {

namespace {

// errno for the system's last error, set and returned.
int set_errno_from(DWORD error) {
  // Codes not listed below end as EIO.
  int value = EIO;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NOT_READY: value = ENOENT; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: value = EACCES; break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: value = EEXIST; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: value = ENOSPC; break;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_PARAMETER: value = EINVAL; break;
    case ERROR_FILENAME_EXCED_RANGE: value = ENAMETOOLONG; break;
    case ERROR_NOT_SAME_DEVICE: value = EXDEV; break;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION: value = ENOTSUP; break;
    case ERROR_DIR_NOT_EMPTY: value = ENOTEMPTY; break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: value = ENOMEM; break;
    default: break;
  }
  errno = value;
  return value;
}

// To be called straight after the failing call, before another system call replaces the last
// error.
int last_errno() { return set_errno_from(::GetLastError()); }

// The first conversion call measures and the second fills. The length is passed explicitly, so no
// terminator is counted. Empty text returns early because the system call rejects a length of 0.
// With flags of 0, malformed UTF-8 becomes replacement characters instead of an error.
std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// The reverse of widen, with the same two calls. The size counts UTF-16 units and not bytes: "é"
// is one unit here and two bytes in the result.
std::string narrow(const wchar_t* text, std::size_t size) {
  if (size == 0) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), out.data(), n, nullptr, nullptr);
  return out;
}

std::string narrow(const std::wstring& text) { return narrow(text.data(), text.size()); }

std::optional<std::string> drive_directory(char drive) {
  // The system keeps each drive's current directory; "D:" alone asks for it.
  const wchar_t spec[] = {static_cast<wchar_t>(drive), L':', L'\0'};
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // When the buffer suffices, the result is the length without the terminator; when it does not,
    // it is the room needed with the terminator. A path of 300 units first gives 301 for a buffer
    // of 260, then 300, which is below 301 and ends the loop.
    const DWORD n = ::GetFullPathNameW(spec, static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) return narrow(buffer.data(), n);
    buffer.resize(n);
  }
}

// The device names a user may give for vesk's output ("NUL", "\\.\COM1"):
// these are opened as they are; every other path in the long form, where
// no device name is read into a file name.
bool names_a_device(const std::string& path) {
  return path.starts_with("\\\\.\\") || (base_name(path) == path && is_device_name(path));
}

std::wstring system_path(const std::string& path) {
  if (names_a_device(path)) return widen(path);
  const auto absolute = absolute_path(path);
  // When no absolute path can be made, the path goes to the system as given, and the call that
  // uses it reports the failure.
  return widen(absolute ? dos::long_path(*absolute) : path);
}

constexpr std::int64_t UNIX_EPOCH_IN_FILETIME = 116444736000000000;  // 100 ns steps from 1601

FileTime from_filetime(const FILETIME& time) {
  // The high half is widened to 64 bits before the shift; shifting a DWORD by 32 would be
  // undefined.
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) -
      UNIX_EPOCH_IN_FILETIME;
  std::int64_t seconds = ticks / 10000000;
  std::int64_t rest = ticks % 10000000;
  // Division rounds towards zero, so times before 1970 can leave a negative rest. One tick before
  // the epoch gives 0 seconds and -1, turned into -1 second and 9999999 ticks, that is 999999900
  // ns.
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  return {seconds, rest * 100};
}

// The inverse of from_filetime: -1 second and 999999900 ns give -10000000 + 9999999 = -1 tick
// again. Nanoseconds that do not fill a step of 100 are dropped, so 150 ns becomes one tick.
FILETIME to_filetime(FileTime time) {
  const auto ticks =
      static_cast<std::uint64_t>(time.seconds * 10000000 + time.nanoseconds / 100 + UNIX_EPOCH_IN_FILETIME);
  return {static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

// Delete sharing also lets a file be renamed or deleted while it is open here, which
// on_console_event needs for a temporary still being written.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE create_file(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  return ::CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// Must directly follow the create_file call, since on failure it reads that call's last error.
// CreateFileW fails with INVALID_HANDLE_VALUE, not with null.
File opened(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) {
    last_errno();
    return File();
  }
  return File(handle);
}

// The system takes the offset in two halves: 5 GiB, 0x140000000, becomes Offset 0x40000000 and
// OffsetHigh 1.
OVERLAPPED at_offset(std::int64_t offset) {
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  overlapped.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return overlapped;
}

// The system calls take a 32-bit count, so a larger size_t would be cut off. Requests are capped
// at 1 GiB, and the loops in read_at and write_all fetch the rest.
constexpr DWORD MOST_AT_ONCE = 1u << 30;

DWORD chunk(std::size_t count) { return static_cast<DWORD>(std::min<std::size_t>(count, MOST_AT_ONCE)); }

// Goes on after a partial write; stops at the first error, which it keeps.
template <typename WriteSome>
std::int64_t write_all(std::size_t count, int& error, WriteSome write_some) {
  std::size_t done = 0;
  while (done < count) {
    DWORD n = 0;
    if (!write_some(done, n)) {
      error = last_errno();
      return done == 0 ? -1 : static_cast<std::int64_t>(done);
    }
    // Success with nothing written would loop forever, so it is treated as a full disk.
    if (n == 0) {
      error = errno = ENOSPC;
      // As a partial write returns a positive count, callers learn of the failure from a short
      // result and the kept error.
      return done == 0 ? -1 : static_cast<std::int64_t>(done);
    }
    done += n;
  }
  return static_cast<std::int64_t>(done);
}

std::optional<BY_HANDLE_FILE_INFORMATION> information(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) {
    last_errno();
    return std::nullopt;
  }
  return info;
}

// An entry opened for its attributes only, never followed when asked not to.
HANDLE open_for_status(const std::string& path, bool follow_links) {
  // Without FILE_FLAG_BACKUP_SEMANTICS CreateFileW refuses to open folders.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow_links) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  // Asking for attributes alone succeeds even while another program has the file open without
  // sharing it.
  return create_file(system_path(path), FILE_READ_ATTRIBUTES, SHARE_ALL, OPEN_EXISTING, flags);
}

}  // namespace

// Files ----------------------------------------------------------------------

std::int64_t File::read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) const {
  std::size_t done = 0;
  while (done < count) {
    // The handle is synchronous, so the structure only carries the offset and the call still
    // waits. Unlike pread on POSIX, this also moves the file position, from which a following
    // read_some goes on.
    OVERLAPPED where = at_offset(offset + static_cast<std::int64_t>(done));
    DWORD n = 0;
    if (!::ReadFile(handle_, buffer + done, chunk(count - done), &n, &where)) {
      // With an explicit offset, reading at the end of the file fails with this code instead of
      // returning 0 bytes. It ends the loop as a normal short read.
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      last_errno();
      return done == 0 ? -1 : static_cast<std::int64_t>(done);
    }
    if (n == 0) break;
    done += n;
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t File::read_some(std::uint8_t* buffer, std::size_t count) const {
  DWORD n = 0;
  // A single call, so a pipe or console hands over what it has. More than 1 GiB is never returned
  // at once.
  if (!::ReadFile(handle_, buffer, chunk(count), &n, nullptr)) {
    // The writing end of a pipe closed: the end of the stream.
    if (::GetLastError() == ERROR_BROKEN_PIPE || ::GetLastError() == ERROR_HANDLE_EOF) return 0;
    last_errno();
    return -1;
  }
  return n;
}

std::int64_t File::write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) {
  return write_all(count, error_, [&](std::size_t done, DWORD& n) {
    OVERLAPPED where = at_offset(offset + static_cast<std::int64_t>(done));
    return ::WriteFile(handle_, buffer + done, chunk(count - done), &n, &where) != 0;
  });
}

std::int64_t File::write(const std::uint8_t* buffer, std::size_t count) {
  return write_all(count, error_, [&](std::size_t done, DWORD& n) {
    // No offset is passed: writing goes on at the file position, and pipes and consoles have no
    // offsets.
    return ::WriteFile(handle_, buffer + done, chunk(count - done), &n, nullptr) != 0;
  });
}

std::optional<Status> File::status() const {
  const DWORD type = ::GetFileType(handle_);
  if (type == FILE_TYPE_CHAR) return Status{Kind::character_device, 0, {}, 0666, false, {}};
  if (type == FILE_TYPE_PIPE) return Status{Kind::fifo, 0, {}, 0666, false, {}};
  const auto info = information(handle_);
  if (!info) return std::nullopt;
  Status status;
  if (info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    status.kind = Kind::symlink;
  } else if (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    status.kind = Kind::directory;
  } else {
    status.kind = Kind::regular;
  }
  status.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info->nFileSizeHigh) << 32) | info->nFileSizeLow);
  status.modified = from_filetime(info->ftLastWriteTime);
  status.read_only = (info->dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  // The one permission Windows files have: writable or not, for everyone.
  status.permissions = status.read_only ? 0444 : 0666;
  status.id = {info->dwVolumeSerialNumber,
               (static_cast<std::uint64_t>(info->nFileIndexHigh) << 32) | info->nFileIndexLow};
  return status;
}

bool File::set_modification_time(FileTime time) {
  const FILETIME stamp = to_filetime(time);
  // The two nulls leave the creation and access times alone. The handle needs
  // FILE_WRITE_ATTRIBUTES for this, which open_file asks for.
  if (::SetFileTime(handle_, nullptr, nullptr, &stamp)) return true;
  last_errno();
  return false;
}

// Only the owner's write bit has a meaning here: without it, the file is
// read-only.
bool File::set_permissions(unsigned permissions) {
  // 0644 returns here with nothing changed; a read-only attribute that is already set is not
  // removed. 0444 goes on and sets it.
  if ((permissions & 0200) != 0) return true;
  FILE_BASIC_INFO info{};
  // The set call below writes the whole structure, so the present values are read first; otherwise
  // the other attributes would be lost.
  if (!::GetFileInformationByHandleEx(handle_, FileBasicInfo, &info, sizeof info)) {
    last_errno();
    return false;
  }
  info.FileAttributes |= FILE_ATTRIBUTE_READONLY;
  if (::SetFileInformationByHandle(handle_, FileBasicInfo, &info, sizeof info)) return true;
  last_errno();
  return false;
}

bool File::truncate(std::int64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  if (::SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end)) return true;
  last_errno();
  return false;
}

bool File::sync() {
  if (::FlushFileBuffers(handle_)) return true;
  last_errno();
  return false;
}

bool File::is_terminal() const {
  DWORD mode = 0;
  // The type alone is not enough: NUL is a character device too, but GetConsoleMode fails for it.
  return ::GetFileType(handle_) == FILE_TYPE_CHAR && ::GetConsoleMode(handle_, &mode);
}

bool File::close() {
  if (handle_ == NONE) return true;
  const HANDLE handle = handle_;
  // Cleared before closing, so that a second close or a failed one never passes the same handle
  // value to the system again.
  handle_ = NONE;
  if (::CloseHandle(handle)) return true;
  last_errno();
  return false;
}

// Reading and writing with others allowed to do anything ("deny nothing"),
// as the original opened its files. A read-only file does not open for
// writing.
File open_file(const std::string& path, OpenOptions options) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // so that a folder opens, to be told apart
  if (!options.follow_links) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  const DWORD access = GENERIC_READ | (options.write ? GENERIC_WRITE : 0);
  const std::wstring name = system_path(path);
  // The stamp is set through the handle: asked for, but not required where
  // the medium is read-only.
  HANDLE handle = create_file(name, access | FILE_WRITE_ATTRIBUTES, SHARE_ALL, OPEN_EXISTING, flags);
  // The second try, without the right to set the stamp, is for reading alone. When writing was
  // asked for, the refusal stands. Other errors are not retried, and opened then reports the last
  // error of the final attempt.
  if (handle == INVALID_HANDLE_VALUE && !options.write && ::GetLastError() == ERROR_ACCESS_DENIED) {
    handle = create_file(name, access, SHARE_ALL, OPEN_EXISTING, flags);
  }
  File file = opened(handle);
  // Windows refuses writing to a read-only file; said here too, since wine
  // run by root would let it through.
  if (file && options.write) {
    const auto info = information(file.native());
    if (info && (info->dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      // Closed before errno is set, since a failing close would write its own value over EACCES.
      file.close();
      errno = EACCES;
    }
  }
  return file;
}

// A reparse point (a link, a junction) is opened itself, never followed, and
// shows as Kind::symlink; pipes and devices live outside folders.
File open_same_file(const std::string& path, const FileId& expected, Status& now) {
  now = {};
  File file = open_file(path, {.follow_links = false});
  if (!file) return file;
  const auto status = file.status();
  if (!status) return File();
  now = *status;
  if (now.kind != Kind::regular || !(now.id == expected)) return File();
  return file;
}

File open_for_appending(const std::string& path) {
  // OPEN_EXISTING makes a missing file fail, and with no backup flag a folder does not open. The
  // position starts at 0.
  return opened(create_file(system_path(path), GENERIC_WRITE, SHARE_ALL, OPEN_EXISTING, 0));
}

File create_new(const std::string& path, unsigned permissions) {
  // The attribute binds later opens; the handle returned here can still write to the new read-only
  // file.
  const DWORD attributes = (permissions & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  // CREATE_NEW fails when the name exists, which callers see as EEXIST.
  return opened(create_file(system_path(path), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, CREATE_NEW,
                            attributes | FILE_FLAG_OPEN_REPARSE_POINT));
}

// Directories ----------------------------------------------------------------

namespace {

// Held without delete sharing, the folder cannot be renamed or removed while
// its handle is open. Without follow_links, a link or a junction (a reparse
// point that stands for another name) is refused rather than opened; other
// reparse points, such as a synced folder's placeholders, are folders.
HANDLE open_held_directory(const std::string& absolute, bool follow_links) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const HANDLE handle = create_file(widen(dos::long_path(absolute)), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, flags);
  if (handle == INVALID_HANDLE_VALUE) {
    last_errno();
    return handle;
  }
  FILE_ATTRIBUTE_TAG_INFO info{};
  const bool known = ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info) != 0;
  const bool link =
      (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(info.ReparseTag) != 0;
  if (!known || (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (!follow_links && link)) {
    ::CloseHandle(handle);
    errno = ENOTDIR;
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

}  // namespace

Directory::Directory(Directory&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  // The source gives up its handle, or both destructors would close it.
  other.handle_ = File::NONE;
}

Directory::~Directory() {
  if (handle_ != File::NONE) ::CloseHandle(handle_);
}

bool Directory::is_open() const { return handle_ != File::NONE; }

// A read-only file is not removed (the system refuses), so its create fails
// and the old file stays.
bool Directory::remove_file(const std::string& name) const { return host::remove_file(join(path_, name)); }

File Directory::create_new(const std::string& name) const { return host::create_new(join(path_, name)); }

int Directory::make_directory(const std::string& name) const { return host::make_directory(join(path_, name)); }

Directory Directory::open_directory(const std::string& relative, bool follow_links) const {
  Directory directory;
  const auto absolute = dos::make_absolute(relative, path_);
  if (!absolute) {
    errno = EINVAL;
    return directory;
  }
  const HANDLE handle = open_held_directory(*absolute, follow_links);
  if (handle == INVALID_HANDLE_VALUE) return directory;
  directory.handle_ = handle;
  directory.path_ = *absolute;
  return directory;
}

Status Directory::status_of(const std::string& name) const { return host::status_of(join(path_, name), false); }

File Directory::create_unnamed() const {
  errno = ENOTSUP;
  return File();
}

bool Directory::link_unnamed(const File&, const std::string&) const {
  errno = ENOTSUP;
  return false;
}

bool Directory::link_new(const std::string& from, const std::string& to) const {
  if (::CreateHardLinkW(system_path(join(path_, to)).c_str(), system_path(join(path_, from)).c_str(), nullptr)) {
    return true;
  }
  last_errno();
  return false;
}

// The system's one-step replacing rename.
bool Directory::rename_replacing(const std::string& from, const std::string& to) const {
  if (::MoveFileExW(system_path(join(path_, from)).c_str(), system_path(join(path_, to)).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  last_errno();
  return false;
}

Directory open_directory(const std::string& path) {
  Directory directory;
  const auto absolute = absolute_path(path);
  if (!absolute) return directory;
  const HANDLE handle = open_held_directory(*absolute, true);
  if (handle == INVALID_HANDLE_VALUE) return directory;
  directory.handle_ = handle;
  directory.path_ = *absolute;
  return directory;
}

// Paths ----------------------------------------------------------------------

Status status_of(const std::string& path, bool follow_links) {
  // An entry that cannot be opened or queried gives the default Status; errno keeps the reason.
  const File file = opened(open_for_status(path, follow_links));
  if (!file) return {};
  const auto status = file.status();
  return status ? *status : Status{};
}

// By volume and file index (Status::id): there are no inode numbers. A
// device or pipe has none, so it is the same as nothing.
bool same_file(const std::string& a, const std::string& b) {
  const File fa = opened(open_for_status(a, true));
  const File fb = opened(open_for_status(b, true));
  if (!fa || !fb) return false;
  const auto sa = fa.status();
  const auto sb = fb.status();
  return sa && sb && sa->id == sb->id && !(sa->id == FileId{});
}

int list_directory(const std::string& path, std::vector<std::string>& names) {
  WIN32_FIND_DATAW entry{};
  const HANDLE find = ::FindFirstFileW((system_path(path) + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return 0;  // not even "." there: empty
    return last_errno();
  }
  int error = 0;
  // FindFirstFileW has already delivered the first entry, so the loop body runs before the next
  // one is fetched.
  do {
    const std::string name = narrow(entry.cFileName, std::wcslen(entry.cFileName));
    if (name != "." && name != "..") names.push_back(name);
  } while (::FindNextFileW(find, &entry));
  // FindNextFileW returns false both at the end and on an error, and only the last error tells
  // them apart. It is read before FindClose can change it. After an error the names found so far
  // are kept.
  if (::GetLastError() != ERROR_NO_MORE_FILES) error = last_errno();
  ::FindClose(find);
  std::sort(names.begin(), names.end());
  return error;
}

int make_directory(const std::string& path) {
  return ::CreateDirectoryW(system_path(path).c_str(), nullptr) ? 0 : last_errno();
}

bool remove_file(const std::string& path) {
  if (::DeleteFileW(system_path(path).c_str())) return true;
  last_errno();
  return false;
}

File create_scratch() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = join(temporary_directory(), "vesk-spool." + random_letters(6));
    // FILE_FLAG_DELETE_ON_CLOSE has the system remove the file when its last handle closes, also
    // when the process is killed. The temporary attribute asks it to keep the data in memory where
    // it can.
    File file = opened(create_file(system_path(path), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, CREATE_NEW,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE));
    // Only a name already taken is worth another draw; a missing folder or a refusal would fail
    // the same way each time.
    if (file || errno != EEXIST) return file;
  }
  return File();
}

std::string temporary_directory() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  const DWORD n = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  // A result larger than the buffer is the room needed, and the buffer then holds no path. The
  // working directory serves instead.
  if (n == 0 || n > buffer.size()) return ".";
  buffer.resize(n);
  // "C:\TEMP\" loses its separator, but "C:\" with its length of 3 keeps it: "C:" alone would mean
  // the current directory of that drive.
  if (buffer.size() > 3 && (buffer.back() == L'\\' || buffer.back() == L'/')) buffer.pop_back();
  return narrow(buffer);
}

// There is no umask here. The owner's write bit is set, so create_new makes a writable file from
// this value.
unsigned creation_permissions() { return 0666; }

std::optional<std::string> current_directory() {
  // Called with no buffer, this returns the room needed including the terminator; the second call
  // returns the length without it.
  const DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return std::nullopt;
  std::wstring buffer(n, L'\0');
  const DWORD got = ::GetCurrentDirectoryW(n, buffer.data());
  // got reaches n when the directory was changed to a longer one between the two calls; the buffer
  // then holds no usable path.
  if (got == 0 || got >= n) return std::nullopt;
  buffer.resize(got);
  return narrow(buffer);
}

std::optional<std::string> absolute_path(const std::string& path) {
  const auto working = current_directory();
  if (!working) return std::nullopt;
  // The working directory may itself come in the long form.
  const auto base = dos::make_absolute(*working, "C:\\");
  if (!base) return std::nullopt;
  // drive_directory answers for paths such as "D:rel", which depend on drive D's own current
  // directory.
  return dos::make_absolute(path, *base, drive_directory);
}

Devices device_names() { return Devices::dos; }

std::optional<std::string> file_name_for(const std::string& stored, unsigned code_page) {
  // A code page of 0 means that none was given, and the choice falls to the machine's OEM code
  // page.
  const unsigned page = code_page != 0 ? code_page : dos::stored_name_code_page(::GetOEMCP());
  std::wstring wide;
  // The system call fails for a length of 0, so an empty name skips the conversion and is left to
  // the name check.
  if (!stored.empty()) {
    const int n = ::MultiByteToWideChar(page, 0, stored.data(), static_cast<int>(stored.size()), nullptr, 0);
    if (n <= 0) return std::nullopt;
    wide.resize(static_cast<std::size_t>(n));
    ::MultiByteToWideChar(page, 0, stored.data(), static_cast<int>(stored.size()), wide.data(), n);
  }
  std::string name = narrow(wide);
  // Checked after decoding, because the rules apply to the name that would be created and not to
  // the stored bytes.
  if (!dos::is_safe_name(name)) return std::nullopt;
  return name;
}

std::string case_key(const std::string& name) {
  // Upper-cased without regard to a language, as the file system compares
  // names.
  std::wstring wide = widen(name);
  if (wide.empty()) return name;
  const int n =
      ::LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()), nullptr, 0);
  if (n <= 0) return name;
  std::wstring upper(static_cast<std::size_t>(n), L'\0');
  ::LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()), upper.data(), n);
  return narrow(upper);
}

bool is_terminal(Stream stream) {
  const DWORD which = stream == Stream::input    ? STD_INPUT_HANDLE
                      : stream == Stream::output ? STD_OUTPUT_HANDLE
                                                 : STD_ERROR_HANDLE;
  DWORD mode = 0;
  const HANDLE handle = ::GetStdHandle(which);
  // A process without a console can have null standard handles, so null is tested as well as
  // INVALID_HANDLE_VALUE. NUL passes the type test and fails the last one.
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_CHAR &&
         ::GetConsoleMode(handle, &mode);
}

std::unique_ptr<std::streambuf> console_text_buffer(Stream stream) {
  if (stream == Stream::input || !is_terminal(stream)) return nullptr;
  const HANDLE console = ::GetStdHandle(stream == Stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  // A byte that is no part of UTF-8 shows as the console showed it before:
  // in its own code page.
  std::array<char16_t, 256> stray{};
  const UINT page = ::GetConsoleOutputCP();
  for (std::size_t byte = 0; byte < stray.size(); ++byte) {
    const char c = static_cast<char>(byte);
    wchar_t wide = 0xFFFD;
    if (::MultiByteToWideChar(page, 0, &c, 1, &wide, 1) != 1) wide = 0xFFFD;
    stray[byte] = static_cast<char16_t>(wide);
  }
  auto write = [console](std::u16string_view text) {
    while (!text.empty()) {
      // In pieces a console takes at once, never between the halves of a
      // surrogate pair.
      DWORD count = static_cast<DWORD>(std::min<std::size_t>(text.size(), 8192));
      if (count < text.size() && text[count - 1] >= 0xD800 && text[count - 1] < 0xDC00) --count;
      DWORD written = 0;
      if (!::WriteConsoleW(console, reinterpret_cast<const wchar_t*>(text.data()), count, &written, nullptr) ||
          written == 0) {
        last_errno();
        return false;
      }
      text.remove_prefix(written);
    }
    return true;
  };
  return std::make_unique<ConsoleTextBuffer>(write, stray);
}

// Text mode would turn "\r\n" into "\r\r\n" and end reads at ^Z; a missing
// drive would ask the user in a window instead of failing.
void prepare_process() {
  ::_setmode(_fileno(stdin), _O_BINARY);
  ::_setmode(_fileno(stdout), _O_BINARY);
  ::_setmode(_fileno(stderr), _O_BINARY);
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

// The parameters are ignored: argv comes in the process's narrow code page, which may lack
// characters of the real names. The wide command line is split again and turned into UTF-8.
std::vector<std::string> arguments(int, char**) {
  std::vector<std::string> out;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return out;
  // Starts at 1 to leave out the program's name.
  for (int i = 1; i < count; ++i) out.push_back(narrow(wide[i], std::wcslen(wide[i])));
  ::LocalFree(wide);
  return out;
}

// The remembered temporary ----------------------------------------------------

namespace {

// Taken by whatever creates, names or forgets the remembered temporary, and
// by the console handler, which runs on a thread of its own.
std::recursive_mutex temporary_lock;
// Empty means that nothing is remembered. The path is kept in the form the system takes, so the
// handler has no conversion to do.
std::wstring temporary_path;

BOOL WINAPI on_console_event(DWORD) {
  // Waits for a create_temporary in progress, so the handler finds either no file or one whose
  // name is already remembered.
  const std::lock_guard lock(temporary_lock);
  if (!temporary_path.empty()) ::DeleteFileW(temporary_path.c_str());
  // Cleared so that a second event does not delete a file made later under the same name.
  temporary_path.clear();
  return FALSE;  // and the process ends as it would have
}

}  // namespace

void forget_temporary() {
  const std::lock_guard lock(temporary_lock);
  temporary_path.clear();
}

File Directory::create_temporary(std::string& pattern, bool remember) const {
  const std::lock_guard lock(temporary_lock);
  const std::string stem = pattern.substr(0, pattern.size() >= 6 ? pattern.size() - 6 : 0);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = stem + random_letters(6);
    const std::string path = join(path_, name);
    File file = opened(
        create_file(system_path(path), GENERIC_READ | GENERIC_WRITE, SHARE_ALL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL));
    if (file) {
      pattern = name;
      if (remember) temporary_path = system_path(path);
      return file;
    }
    if (errno != EEXIST) return file;
  }
  return File();
}

void remove_temporary_on_termination() { ::SetConsoleCtrlHandler(on_console_event, TRUE); }

// While the object lives, a console event waits at the lock, so the process is not ended by it
// midway. The same thread can still call remember_temporary and forget_temporary, since the mutex
// is recursive.
TerminationHeld::TerminationHeld() { temporary_lock.lock(); }

// Must run on the thread that made the object, as a mutex is unlocked by its owner. A waiting
// handler then goes on and deletes whatever is still remembered.
TerminationHeld::~TerminationHeld() { temporary_lock.unlock(); }

}  // namespace vesk::host
