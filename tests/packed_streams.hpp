// Test-side builders of whole packed streams, and readers and writers that
// record or fail, shared by the decoder tests and the end-to-end tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bit_writer.hpp"
#include "io.hpp"

namespace vesk::test {

// Leaves of a code tree: (code bits as text, value), as BitWriter::tree takes.
using TreeLeaves = std::vector<std::pair<std::string, std::uint8_t>>;

// Every value with the 8-bit code of itself, most significant bit first.
TreeLeaves full_tree();

struct StreamTrees {
  TreeLeaves literal = full_tree();
  TreeLeaves length = full_tree();
  TreeLeaves distance = full_tree();
};

// A stream built token by token over the given trees (by default full 8-bit
// trees, so any token can be written). It also keeps the output those tokens
// produce, by the format's rules, for streams too long to spell out by hand.
class TokenStream {
 public:
  explicit TokenStream(std::string_view name = "T.BIN", std::uint8_t major = 1, std::uint8_t minor = 10,
                       const StreamTrees& trees = {});
  explicit TokenStream(const StreamTrees& trees) : TokenStream("T.BIN", 1, 10, trees) {}
  TokenStream& literal(std::uint8_t value);
  // Length code `length` (0..253), or 254 and a 13-bit length when long_form.
  TokenStream& match(unsigned length, unsigned distance, bool long_form = false);
  // Length code 255: pad to a byte boundary with pad_bit, then the 12-byte
  // head and the rest.
  TokenStream& raw(const std::vector<std::uint8_t>& head, const std::vector<std::uint8_t>& rest,
                   unsigned pad_bit = 0);
  // A raw run carrying `payload`: head "RAWHEAD!" and the payload's size.
  TokenStream& raw_run(const std::vector<std::uint8_t>& payload);
  // The stream so far, for appending bits as they are (stray fields, padding).
  BitWriter& bits() { return stream_; }

  // The stream with its unpacked size set (by default, to the output produced).
  std::vector<std::uint8_t> finish(std::optional<std::int64_t> unpacked_size = std::nullopt) const;
  const std::vector<std::uint8_t>& output() const { return output_; }

 private:
  // Writes the code of value in one of the trees; throws when it has none.
  void symbol(const TreeLeaves& tree, unsigned value);
  void put(std::uint8_t b) { output_.push_back(b); }

  StreamTrees trees_;
  BitWriter stream_;  // header (size patched in by finish), trees, tokens
  std::vector<std::uint8_t> output_;
};

// Bytes i * 7 + i / 251 + seed: no short period, so a misplaced block shows.
std::vector<std::uint8_t> pattern(std::size_t size, unsigned seed = 0);

// A packed stream of one raw run holding `payload`, and what it unpacks to.
struct RawPacked {
  std::vector<std::uint8_t> packed;
  std::vector<std::uint8_t> output;
};
RawPacked raw_packed(const std::vector<std::uint8_t>& payload, std::string_view name = "T.BIN");

struct WriteCall {
  std::int64_t offset;
  std::size_t size;
  friend bool operator==(const WriteCall&, const WriteCall&) = default;
};

// Keeps every write (offset and size) and the bytes at their offsets. Write
// number fail_at (0-based) fails: -1, or only short_count bytes go through.
// A fault by offset meets every decoder alike, whatever its write sizes: a
// write that reaches past fail_offset fails with -1 or, with short_at_fail,
// stores only the bytes before fail_offset, like a disk that fills up there.
class RecordingWriter final : public Writer {
 public:
  std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override;

  std::vector<WriteCall> calls;
  std::vector<std::uint8_t> bytes;  // gaps read as zero
  std::optional<std::size_t> fail_at;
  std::optional<std::size_t> short_count;  // with fail_at: a short write instead of -1
  std::optional<std::int64_t> fail_offset;
  bool short_at_fail = false;
};

// Reads from memory and keeps every read (offset and count asked for).
class RecordingReader final : public Reader {
 public:
  explicit RecordingReader(std::vector<std::uint8_t> data) : data_(std::move(data)) {}
  std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override;

  std::vector<WriteCall> calls;
  std::optional<std::size_t> fail_at;  // read number fail_at returns -1
  std::optional<std::int64_t> fail_offset;  // every read whose range holds this byte returns -1

 private:
  std::vector<std::uint8_t> data_;
};

}  // namespace vesk::test
