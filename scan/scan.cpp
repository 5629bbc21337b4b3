#include "scan.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "bit_reader.hpp"
#include "memory_io.hpp"
#include "plain_words.hpp"
#include "spool.hpp"

namespace vesk {

std::int64_t SpanReader::read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) {
  if (offset < 0) return -1;
  if (offset >= length_) return 0;
  const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), length_ - offset));
  const std::int64_t got = base_.read_at(start_ + offset, buffer, n);
  if (got < 0) read_failed_ = true;
  return got;
}

namespace {

// The first place in [data, data + size) where the whole magic lies, or size.
// memchr for its first byte keeps the search at memory speed; the rest of the
// magic is compared only where that byte is.
std::size_t find_magic(const std::uint8_t* data, std::size_t size) {
  if (size < MAGIC_SIZE) return size;
  const std::size_t last = size - MAGIC_SIZE;  // the last place a whole magic starts
  std::size_t at = 0;
  while (at <= last) {
    const void* hit = std::memchr(data + at, PACKED_MAGIC[0], last - at + 1);
    if (hit == nullptr) return size;
    at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
    if (std::memcmp(data + at + 1, PACKED_MAGIC.data() + 1, MAGIC_SIZE - 1) == 0) return at;
    ++at;
  }
  return size;
}

// A head that a packer could have written: the expected version and a name
// a packer stores. Text that merely quotes the magic (a program, a manual,
// this very library) is followed by neither.
bool plausible(const PackedHead& head) {
  return head.version.expected() && stored_name_fault(head.stored_name, Devices::none) == NameFault::none;
}

std::int64_t bytes_of(std::int64_t bits) { return (bits + 7) / 8; }

// What one candidate is: no find (head or trees fail, or implausible), or a
// find with its status, and the restored bytes when asked for.
struct Candidate {
  std::optional<Find> find;
  std::unique_ptr<host::Spool> restored;  // the bytes the find restores, when kept
};

class Scanner {
 public:
  Scanner(const ScanOptions& options, const FindSink& sink) : options_(options), sink_(sink) {}

  // Scans size bytes of in; false once the sink asked to stop.
  bool scan(Reader& in, std::int64_t size, unsigned depth, std::optional<std::size_t> restored_from) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(SCAN_BLOCK_SIZE, size)));
    // Finds whose packed bytes are still ahead: (number, end), innermost last.
    std::vector<std::pair<std::size_t, std::int64_t>> open;
    std::int64_t position = 0;
    while (position < size) {
      const std::size_t got = fill(in, position, buffer, size);
      if (got == 0) break;  // the reader ended early: it shrank
      std::size_t at = 0;
      while ((at += find_magic(buffer.data() + at, got - at)) < got) {
        const std::int64_t offset = position + static_cast<std::int64_t>(at);
        ++at;
        Candidate candidate = examine(in, offset, size, depth);
        if (!candidate.find) continue;
        Find& find = *candidate.find;
        while (!open.empty() && open.back().second <= offset) open.pop_back();
        if (!open.empty()) {
          find.container = open.back().first;
        } else if (restored_from) {
          find.container = restored_from;
          find.in_restored = true;
        }
        find.depth = depth;
        const std::size_t number = summary_.found;
        if (!report(find)) return false;
        open.emplace_back(number, offset + find.packed_length);
        if (candidate.restored &&
            !scan(*candidate.restored, candidate.restored->size(), depth + 1, std::optional<std::size_t>(number)))
          return false;
      }
      summary_.scanned += static_cast<std::int64_t>(got);
      // The last MAGIC_SIZE - 1 bytes could start a magic that runs on.
      if (position + static_cast<std::int64_t>(got) >= size || got < MAGIC_SIZE) {
        position += static_cast<std::int64_t>(got);
      } else {
        position += static_cast<std::int64_t>(got - (MAGIC_SIZE - 1));
        summary_.scanned -= static_cast<std::int64_t>(MAGIC_SIZE - 1);
      }
    }
    return true;
  }

  const ScanSummary& summary() const { return summary_; }

 private:
  // Reads as much of buffer as the reader gives from position; throws
  // ScanReadError on a failed read.
  static std::size_t fill(Reader& in, std::int64_t position, std::vector<std::uint8_t>& buffer, std::int64_t size) {
    const auto want =
        static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), size - position));
    std::size_t got = 0;
    while (got < want) {
      const std::int64_t n = in.read_at(position + static_cast<std::int64_t>(got), buffer.data() + got, want - got);
      if (n < 0) throw ScanReadError(position + static_cast<std::int64_t>(got), "read error");
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  }

  static void check_read(const SpanReader& view, std::int64_t offset) {
    if (view.read_failed()) throw ScanReadError(offset, "read error");
  }

  Candidate examine(Reader& in, std::int64_t offset, std::int64_t size, unsigned depth) {
    Candidate candidate;
    SpanReader view(in, offset, size - offset);
    CountingWriter counted;
    if (depth < options_.depth) candidate.restored = std::make_unique<host::Spool>(options_.spool_memory);
    UnpackState state;
    state.source = &view;
    state.target = candidate.restored ? static_cast<Writer*>(candidate.restored.get()) : &counted;
    Find find;
    find.offset = offset;
    try {
      find.head = read_packed_head(state);
    } catch (const UnpackError&) {
      check_read(view, offset);
      ++summary_.rejected;
      return {};
    }
    if (!plausible(find.head)) {
      ++summary_.rejected;
      return {};
    }
    try {
      const DecodeResult result = decode_body(state, find.head);
      find.packed_length = bytes_of(result.consumed_bits);
      find.output_size = result.output_size;
      find.message = damage_warning(damage_found(result, find.packed_length));
      find.status = find.message.empty() ? FindStatus::whole : FindStatus::suspect;
    } catch (const UnpackError& error) {
      check_read(view, offset);
      if (candidate.restored && candidate.restored->write_errno() != 0)
        throw ScanReadError(-1, std::strerror(candidate.restored->write_errno()));
      find.status = FindStatus::damaged;
      find.end_known = false;
      find.message = error.what();
      find.code = error.code();
      find.output_size = state.flushed_position;
      find.packed_length = failure_length(view, offset, size);
    }
    candidate.find = std::move(find);
    return candidate;
  }

  // Where the decoder fails, from the plain decoder, which keeps its place
  // in the state to the bit (the fast one reads ahead): bytes up to and
  // including the one it failed in, at most to the end of the reader.
  static std::int64_t failure_length(SpanReader& view, std::int64_t offset, std::int64_t size) {
    CountingWriter counted;
    UnpackState state;
    state.source = &view;
    state.target = &counted;
    try {
      const PackedHead head = read_packed_head(state);
      decode_body(state, head, BodyDecoder::reference);
    } catch (const UnpackError&) {
      check_read(view, offset);
    }
    return std::min(bytes_of(consumed_bits(state)), size - offset);
  }

  bool report(const Find& find) {
    ++summary_.found;
    if (find.status == FindStatus::damaged) ++summary_.damaged;
    if (find.status == FindStatus::suspect) ++summary_.suspect;
    return sink_(find);
  }

  const ScanOptions& options_;
  const FindSink& sink_;
  ScanSummary summary_;
};

}  // namespace

ScanSummary scan_packed(Reader& in, std::int64_t size, const ScanOptions& options, const FindSink& sink) {
  Scanner scanner(options, sink);
  scanner.scan(in, std::max<std::int64_t>(size, 0), 0, std::nullopt);
  return scanner.summary();
}

ScanResult scan_packed(Reader& in, std::int64_t size, const ScanOptions& options) {
  ScanResult result;
  result.summary = scan_packed(in, size, options, [&result](const Find& find) {
    result.finds.push_back(find);
    return true;
  });
  return result;
}

SpanReader find_span(Reader& in, std::int64_t size, const Find& find) {
  const std::int64_t rest = std::max<std::int64_t>(size - find.offset, 0);
  return SpanReader(in, find.offset, find.end_known ? std::min(find.packed_length, rest) : rest);
}

}  // namespace vesk
