#include "checks.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>

#include "decoders.hpp"
#include "host_files.hpp"
#include "inspect.hpp"
#include "memory_io.hpp"
#include "packer.hpp"
#include "paths.hpp"
#include "run.hpp"

namespace vesk::fuzzing {

namespace {

std::string kind_name(DecodeOutcome::Kind kind) {
  switch (kind) {
    case DecodeOutcome::Kind::restored: return "restored";
    case DecodeOutcome::Kind::not_packed: return "not packed";
    case DecodeOutcome::Kind::failed: return "failed";
  }
  return "?";
}

// Printable form of a message: the failure texts are full of \r\n.
std::string shown(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a == b) return "";
  const auto [pa, pb] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  std::ostringstream out;
  out << "sizes " << a.size() << " and " << b.size() << ", first difference at " << (pa - a.begin());
  return out.str();
}

}  // namespace

DecodeOutcome run_decoder(std::span<const std::uint8_t> packed, BodyDecoder decoder, const test::Fault& write_fault,
                    const test::Fault& read_fault) {
  test::FaultyReader reader(packed, read_fault);
  test::FaultyWriter writer(write_fault);
  DecodeOutcome outcome;
  try {
    outcome.result = decode_packed(reader, writer, decoder);
  } catch (const NotPackedError& e) {
    outcome.kind = DecodeOutcome::Kind::not_packed;
    outcome.message = e.what();
    outcome.not_packed_reason = e.reason;
  } catch (const UnpackError& e) {
    outcome.kind = DecodeOutcome::Kind::failed;
    outcome.message = e.what();
  }
  outcome.target = std::move(writer.bytes);
  return outcome;
}

std::string compare_outcomes(const DecodeOutcome& a, const DecodeOutcome& b) {
  std::ostringstream out;
  if (a.kind != b.kind) {
    out << "outcome " << kind_name(a.kind) << " '" << shown(a.message) << "' against " << kind_name(b.kind) << " '"
        << shown(b.message) << "'";
    return out.str();
  }
  if (a.message != b.message) return "message '" + shown(a.message) + "' against '" + shown(b.message) + "'";
  if (a.kind == DecodeOutcome::Kind::not_packed && a.not_packed_reason != b.not_packed_reason) return "not-packed reason";
  if (a.kind == DecodeOutcome::Kind::restored) {
    const auto& ra = a.result;
    const auto& rb = b.result;
    if (ra.head.stored_name != rb.head.stored_name || ra.head.version.major != rb.head.version.major ||
        ra.head.version.minor != rb.head.version.minor || ra.head.unpacked_size != rb.head.unpacked_size) {
      return "header fields";
    }
    if (ra.output_size != rb.output_size) {
      out << "output size " << ra.output_size << " against " << rb.output_size;
      return out.str();
    }
    if (ra.consumed_bits != rb.consumed_bits) {
      out << "consumed bits " << ra.consumed_bits << " against " << rb.consumed_bits;
      return out.str();
    }
  }
  if (const std::string d = first_difference(a.target, b.target); !d.empty()) return "target content: " + d;
  return "";
}

std::string check_decoders(std::span<const std::uint8_t> packed, std::int64_t cap) {
  const DecodeOutcome reference = run_decoder(packed, BodyDecoder::reference, capped_at(cap));
  if (static_cast<std::int64_t>(reference.target.size()) > cap) return "reference wrote past the cap";
  if (reference.kind == DecodeOutcome::Kind::restored &&
      static_cast<std::int64_t>(reference.target.size()) != reference.result.output_size) {
    return "reference reports " + std::to_string(reference.result.output_size) + " bytes but wrote " +
           std::to_string(reference.target.size());
  }
  for (const BodyDecoder decoder : test::all_decoders()) {
    if (decoder == BodyDecoder::reference) continue;
    const std::string d = compare_outcomes(reference, run_decoder(packed, decoder, capped_at(cap)));
    if (!d.empty()) return std::string(test::decoder_name(decoder)) + " decoder: " + d;
  }
  return "";
}

namespace {

// The host's files in memory: one packed file to read, and targets that fill
// up at the cap like capped_at's. A name that makes the target path a
// directory (empty, "." or "..") cannot be created, as on a real disk.
class MemoryHostFiles final : public HostFiles {
 public:
  MemoryHostFiles(std::string source_path, std::span<const std::uint8_t> source, std::string dest, std::int64_t cap)
      : source_path_(std::move(source_path)), source_(source), dest_(std::move(dest)), cap_(cap) {}

  std::optional<std::string> absolute_path(std::string_view path) override { return posix::normalize(path); }
  std::string join_path(std::string_view d, std::string_view n) override { return host::join(d, n); }
  bool exists(const std::string& path) override { return path == dest_ || path == source_path_; }
  std::unique_ptr<HostFile> open_existing(const std::string& path) override {
    if (path != source_path_) return nullptr;
    return std::make_unique<File>(source_, nullptr);
  }
  std::unique_ptr<HostDirectory> open_directory(const std::string& path) override {
    if (path != dest_) return nullptr;
    return std::make_unique<Directory>(*this);
  }

  int created = 0;
  std::string target_path;
  std::unique_ptr<test::FaultyWriter> target;

 private:
  // The destination, empty at the start: nothing to remove, and each name
  // but the folder's own entries can be created.
  class Directory final : public HostDirectory {
   public:
    explicit Directory(MemoryHostFiles& files) : files_(files) {}
    void remove_file(const std::string&) override {}
    std::unique_ptr<HostFile> create_new(const std::string& name) override {
      if (is_folder_name(name)) return nullptr;
      ++files_.created;
      files_.target_path = host::join(files_.dest_, name);
      files_.target = std::make_unique<test::FaultyWriter>(capped_at(files_.cap_));
      return std::make_unique<File>(std::span<const std::uint8_t>(), files_.target.get());
    }

   private:
    MemoryHostFiles& files_;
  };

  class File final : public HostFile {
   public:
    File(std::span<const std::uint8_t> data, Writer* sink) : reader_(data), sink_(sink) {}
    std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override {
      return reader_.read_at(offset, buffer, count);
    }
    std::int64_t write_at(std::int64_t offset, const std::uint8_t* buffer, std::size_t count) override {
      return sink_ == nullptr ? -1 : sink_->write_at(offset, buffer, count);
    }
    std::optional<FileTime> modification_time() override { return FileTime{1, 2}; }
    bool set_modification_time(FileTime) override { return true; }

   private:
    MemoryReader reader_;
    Writer* sink_;
  };

  std::string source_path_;
  std::span<const std::uint8_t> source_;
  std::string dest_;
  std::int64_t cap_;
};

}  // namespace

std::string check_program_run(std::span<const std::uint8_t> packed, std::int64_t cap) {
  const DecodeOutcome reference = run_decoder(packed, BodyDecoder::reference, capped_at(cap));
  MemoryHostFiles files("/in/src.pak", packed, "/out", cap);
  const std::string_view args[] = {"/in/src.pak", "/out"};
  std::ostringstream printed;
  const int status = run_unpacker(args, files, printed);

  // What the run must print and leave, step by step, from the library's view.
  std::string expected = "\nQuorvex File Unpacker, Version 1.2\n";
  bool target_made = false;
  const bool ok = [&] {
    if (reference.kind == DecodeOutcome::Kind::not_packed) {
      expected += reference.not_packed_reason == MagicCheck::short_read ? "Error reading /IN/SRC.PAK\r\n"
                                                                        : "/IN/SRC.PAK is not a packed file\n";
      return false;
    }
    if (packed.size() < HEADER_NAME_END) {  // the header bytes run out
      expected += reference.message;
      return false;
    }
    HeaderBytes header{};
    std::copy_n(packed.begin(), header.size(), header.begin());
    const std::string name = stored_name(header);
    if (!is_plain_stored_name(name)) {
      expected += "Unsafe stored name in /IN/SRC.PAK\r\n";
      return false;
    }
    if (is_folder_name(name)) {
      expected += "Error opening " + host::join("/OUT", name) + "\r\n";
      return false;
    }
    target_made = true;
    if (packed.size() >= VERSION_OFFSET + 2 && !Version{packed[VERSION_OFFSET], packed[VERSION_OFFSET + 1]}.expected()) {
      expected += "Wrong Version\n";
    }
    MemoryReader head_reader(packed);
    UnpackState state;
    state.source = &head_reader;
    try {
      read_packed_head(state);
      expected += "\nUnpacking /IN/SRC.PAK -> " + host::join("/OUT", name);
    } catch (const UnpackError&) {
    }
    if (reference.kind == DecodeOutcome::Kind::failed) {
      expected += reference.message;
      return false;
    }
    expected += "\n";
    return true;
  }();

  if (printed.str() != expected) return "program printed '" + shown(printed.str()) + "', expected '" + shown(expected) + "'";
  if (status != (ok ? 0 : 1)) return "program status " + std::to_string(status);
  if (files.created != (target_made ? 1 : 0)) return "program created " + std::to_string(files.created) + " targets";
  if (target_made) {
    if (const std::string d = first_difference(reference.target, files.target->bytes); !d.empty()) {
      return "program target: " + d;
    }
  }
  return "";
}

std::string check_round_trip(std::span<const std::uint8_t> data) {
  PackOptions options;
  options.stored_name = "FUZZ.BIN";
  if (!data.empty()) {
    options.level = 1 + data.front() % 9;
    data = data.subspan(1);
  }
  MemoryReader input(data);
  MemoryWriter packed;
  try {
    pack(input, static_cast<std::int64_t>(data.size()), packed, options);
  } catch (const PackError& e) {
    return std::string("pack failed: ") + e.what();
  }
  const std::vector<std::uint8_t> original(data.begin(), data.end());
  for (const BodyDecoder decoder : test::all_decoders()) {
    const std::string who = std::string(test::decoder_name(decoder)) + " decoder, level " + std::to_string(options.level) + ": ";
    MemoryReader reader(packed.bytes);
    MemoryWriter restored;
    DecodeResult result;
    try {
      result = decode_packed(reader, restored, decoder);
    } catch (const UnpackError& e) {
      return who + "packed stream refused: " + shown(e.what());
    }
    if (result.head.stored_name != options.stored_name || !result.head.version.expected()) return who + "header";
    if (result.head.unpacked_size != static_cast<std::int64_t>(data.size())) return who + "unpacked size field";
    if (result.output_size != static_cast<std::int64_t>(data.size())) {
      return who + "restored " + std::to_string(result.output_size) + " bytes of " + std::to_string(data.size());
    }
    if (const std::string d = first_difference(original, restored.bytes); !d.empty()) return who + d;
  }
  return "";
}

std::string check_tool_paths(std::span<const std::uint8_t> packed) {
  const auto size = static_cast<std::int64_t>(packed.size());
  // The information command: the head and trees alone, or a decoder failure.
  MemoryReader reader(packed);
  std::optional<InfoReport> info;
  std::string info_failure;
  try {
    info = inspect_packed(reader, size);
  } catch (const UnpackError& e) {
    info_failure = e.what();
  }
  if (info) {
    if (info->packed_size != size) return "info: packed size";
    for (const TreeInfo& tree : {info->literal_tree, info->length_tree, info->distance_tree}) {
      if (tree.leaves < 1 || tree.leaves > (MAX_TREE_NODES + 1) / 2) return "info: leaf count " + std::to_string(tree.leaves);
      if (tree.longest_code < 0 || tree.longest_code >= MAX_TREE_DEPTH) return "info: code length";
    }
  }
  // The test command never throws for a bad stream; its verdict is the
  // reference decoder's.
  const TestReport test = test_packed(reader, size);
  CountingWriter counted;
  std::string failure;
  DecodeResult result;
  try {
    result = decode_packed(reader, counted, BodyDecoder::reference);
  } catch (const UnpackError& e) {
    failure = e.what();
  }
  if (test.ok != failure.empty()) return "test: verdict differs from the reference's '" + shown(failure) + "'";
  if (test.message != failure) return "test: message '" + shown(test.message) + "' against '" + shown(failure) + "'";
  if (info.has_value() != test.head.has_value()) return "info and test disagree on the head";
  if (!info) {
    if (test.message != info_failure) return "info and test fail differently";
    return "";
  }
  if (test.head->stored_name != info->stored_name || test.head->unpacked_size != info->unpacked_size ||
      test.head->version.major != info->version.major || test.head->version.minor != info->version.minor) {
    return "info and test read different heads";
  }
  if (!test.ok) return test.output_size == counted.end ? "" : "test: bytes that reached the sink";
  if (test.output_size != result.output_size || test.consumed_bits != result.consumed_bits) return "test: sizes";
  if (test.trailing_bytes != size - (result.consumed_bits + 7) / 8) return "test: trailing bytes";
  const std::int64_t over = info->unpacked_size >= 0 ? std::max<std::int64_t>(0, result.output_size - info->unpacked_size) : 0;
  if (test.overshoot != over) return "test: overshoot";
  return "";
}

}  // namespace vesk::fuzzing
