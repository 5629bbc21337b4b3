/*
 * Turns paths, standard input and devices into the byte sources and sinks that commands work with.
 * A regular file goes to regular_source to be read in place; other input is either copied whole
 * into a Spool, which can be read at offsets, or wrapped in a StreamSource, which pulls bytes as
 * its reader advances. System errors travel in errno until they are thrown as a Failure, so errno
 * has to be taken before another call can change it.
 */
#include "files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "paths.hpp"

namespace vesk::cli {

// Spool ----------------------------------------------------------------------

bool Spool::filled(host::Spool::Fill outcome) const {
  // A failed write is an error of the temporary file, not of the input, so it throws; an outcome
  // that is neither this nor complete comes back as false.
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
  // gcount() is never negative, so to the spool a read error looks just like the end of the
  // stream. Only bad() tells them apart.
  if (in.bad()) throw Failure("standard input", "read error");
  return filled(outcome);
}

bool Spool::fill_from_file(host::File& file, std::int64_t max_size) {
  const auto outcome =
      spool_.fill([&file](std::uint8_t* buffer, std::size_t count) { return file.read_some(buffer, count); }, max_size);
  // Tested before filled(), which would turn read_failed into a plain false. The message holds no
  // path; open_source adds it with within().
  if (outcome == host::Spool::Fill::read_failed) throw Failure::plain(std::strerror(errno));
  return filled(outcome);
}

void Spool::copy_to(std::ostream& out) const {
  const int read_back = spool_.for_each_piece([&out](const std::uint8_t* data, std::size_t size) {
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
  });
  if (read_back != 0) throw system_failure("temporary file", errno);
  // Bytes may still sit in the stream's own buffer, so a failed write can show up only after the
  // flush.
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
    // The loop runs only while pulled_ <= max_size_, so room is at least 1. With count 10, 4 bytes
    // buffered, max_size_ 8 and pulled_ 4, room is min(6, 5) = 5; if all 5 come, pulled_ is 9 and
    // over_limit() holds.
    const auto room = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(count - have), max_size_ + 1 - pulled_));
    buffer_.resize(have + room);
    const std::int64_t n = pull_(buffer_.data() + have, room);
    // Cuts the buffer back to what really came, so that base_ + buffer_.size() stays equal to
    // pulled_.
    buffer_.resize(have + static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    // error_ must not stay 0 after a failure, or finished() would let the loop pull again.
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
      // A long skip goes in pieces of at most 1 MiB: moving from 0 to 3 MiB fills and drops the
      // buffer at least three times instead of holding it all.
      fill(static_cast<std::size_t>(std::min<std::int64_t>(offset - base_, std::int64_t{1} << 20)));
      // Still empty means that the stream ended, failed or passed the limit; base_ then stays
      // short of offset, which is tested below.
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
  // Bytes that came before the failure are delivered first. The failure is remembered, so the next
  // read, finding nothing left, returns -1.
  if (n == 0 && failed) return -1;
  if (n != 0) std::memcpy(buffer, buffer_.data(), n);
  return static_cast<std::int64_t>(n);
}

std::int64_t StreamSource::size_at_end() {
  // Counted in pieces, never kept whole.
  constexpr std::size_t PIECE = 65536;
  // Unless the stream has already finished, this drops what is buffered and moves base_ on, so
  // reads at earlier offsets fail afterwards. Call it once the content is no longer needed.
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
    // The error arrives by value, so a change of errno by kind_of does no harm.
    return host::kind_of(path) == host::Kind::directory ? folder() : system_failure(path, error);
  };
  host::File file = host::open_file(path);
  if (!file) throw failed(errno);
  const auto status = file.status();
  if (!status) throw failed(errno);
  if (status->kind == host::Kind::directory) throw folder();
  if (status->kind == host::Kind::regular) return regular_source(std::move(file), *status);
  if (mode == StreamMode::forward) {
    // The file lives as long as the source: the pull closes it with it.
    auto owner = std::make_shared<host::File>(std::move(file));
    // std::function needs a callable that can be copied; a lambda holding a shared_ptr can be,
    // whether or not a File can.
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
    // A missing file is reported by open_found_source before it asks for these words, so it needs
    // none of its own.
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
  if (file) return regular_source(std::move(file), now);
  // The status is filled in even when no file is opened, and tells a vanished name, where errno
  // holds the reason, from one taken by something else.
  if (now.kind == host::Kind::missing) throw system_failure(path, errno);
  throw Failure(path, "changed since the folder was read (now " + std::string(now_there(now.kind)) + "); not opened");
}

std::unique_ptr<Source> stdin_source(std::istream& in, std::int64_t max_size, StreamMode mode) {
  if (mode == StreamMode::forward) {
    // The stream is captured by reference and must outlive the source.
    return std::make_unique<StreamSource>(
        "standard input",
        [&in](std::uint8_t* buffer, std::size_t count) -> std::int64_t {
          in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(count));
          const auto n = static_cast<std::int64_t>(in.gcount());
          // Fails only when no byte came, so that data read before an error is still passed on;
          // the stream stays bad and the next pull gets here. errno is set because
          // StreamSource::fill takes its error from it.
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

// Devices ----------------------------------------------------------------------

DeviceOutput::DeviceOutput(const std::string& path) {
  buffer_.file = host::open_for_appending(path);
  if (!buffer_.file) throw system_failure(path, errno);
  const auto status = buffer_.file.status();
  // The kind is read from the opened file, not from the path again, so it is that of the very file
  // written to. A status that cannot be read is refused as well.
  if (!status || (status->kind != host::Kind::character_device && status->kind != host::Kind::fifo)) {
    throw Failure(path, "not a character device or a FIFO");
  }
}

DeviceOutput::~DeviceOutput() = default;

bool DeviceOutput::is_terminal() const { return buffer_.file.is_terminal(); }

DeviceOutput::Buffer::int_type DeviceOutput::Buffer::overflow(int_type c) {
  // An eof argument carries no character to write, and answering with eof would mean failure, so
  // another value is returned.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const auto byte = static_cast<std::uint8_t>(traits_type::to_char_type(c));
  if (file.write(&byte, 1) == 1) return c;
  error = file.last_error();
  return traits_type::eof();
}

std::streamsize DeviceOutput::Buffer::xsputn(const char* data, std::streamsize count) {
  // The buffer has no put area, so blocks come straight here and single characters go to
  // overflow().
  const std::int64_t n = file.write(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(count));
  if (n != count) error = file.last_error();
  // A negative result becomes 0; the ostream sees fewer characters than it asked for and marks
  // itself bad.
  return std::max<std::int64_t>(n, 0);
}

}  // namespace vesk::cli
