// Packing through the C interface under its options record (level,
// threads, memory limit), and from a stream of unknown length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "capi_helpers.hpp"
#include "capi_records.hpp"
#include "memory_io.hpp"
#include "packer.hpp"
#include "vesk/vesk.h"

namespace vesk::test {
namespace {

vesk_pack_options options_of(int level, int threads, std::int64_t memory_limit = 0) {
  return {sizeof(vesk_pack_options), level, threads, memory_limit};
}

struct Packed {
  vesk_result result;
  Bytes bytes;
  std::string message;
};

Packed pack_buffer(const Bytes& data, const vesk_pack_options* options, const char* name = "P.DAT") {
  unsigned char* output = nullptr;
  std::size_t size = 0;
  auto error = sized<vesk_error>();
  Packed p{vesk_pack(data.data(), data.size(), name, options, &output, &size, &error), {}, error.message};
  if (output != nullptr) p.bytes.assign(output, output + size);
  vesk_free(output);
  return p;
}

// The input at offsets, and the threads the process runs while it is read
// (Linux: the entries of /proc/self/task; -1 elsewhere, Windows programs
// under wine included, which would count wine's own).
struct Input {
  const Bytes* data;
  long most_threads = -1;

  static std::int64_t read_at(void* context, std::int64_t offset, unsigned char* buffer, std::size_t size) {
    auto& in = *static_cast<Input*>(context);
#ifdef __linux__
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/self/task", error);
    if (!error) {
      const auto n = static_cast<long>(std::distance(tasks, std::filesystem::directory_iterator{}));
      in.most_threads = std::max(in.most_threads, n);
    }
#endif
    const auto at =
        static_cast<std::size_t>(std::min<std::int64_t>(offset, static_cast<std::int64_t>(in.data->size())));
    const std::size_t n = std::min(size, in.data->size() - at);
    if (n != 0) std::memcpy(buffer, in.data->data() + at, n);
    return static_cast<std::int64_t>(n);
  }
};

// A stream as a pipe gives it: pieces of uneven size, its length unknown
// until it ends; it may fail once `fail_at` bytes were given.
struct Pipe {
  const Bytes* data;
  std::size_t at = 0;
  std::int64_t fail_at = -1;
  std::int64_t failure = -1;  // what the failing call returns
  std::minstd_rand pieces{7};

  static std::int64_t read(void* context, unsigned char* buffer, std::size_t size) {
    auto& p = *static_cast<Pipe*>(context);
    if (p.fail_at >= 0 && p.at >= static_cast<std::size_t>(p.fail_at)) {
      return p.failure == 0 ? static_cast<std::int64_t>(size) + 1 : p.failure;
    }
    const std::size_t n = std::min({size, static_cast<std::size_t>(p.pieces() % 5000 + 1), p.data->size() - p.at});
    if (n != 0) std::memcpy(buffer, p.data->data() + p.at, n);
    p.at += n;
    return static_cast<std::int64_t>(n);
  }
};

Packed pack_stream(const Bytes& data, const vesk_pack_options* options, Input* input = nullptr) {
  Input own{&data};
  Input& in = input != nullptr ? *input : own;
  Sink sink;
  auto error = sized<vesk_error>();
  std::int64_t packed_size = -1;
  const vesk_result r = vesk_pack_stream(Input::read_at, &in, static_cast<std::int64_t>(data.size()), "P.DAT", options,
                                         Sink::write, &sink, &packed_size, &error);
  EXPECT_EQ(packed_size, r == VESK_OK ? static_cast<std::int64_t>(sink.bytes.size()) : 0);
  return {r, sink.bytes, error.message};
}

Packed pack_reader(Pipe& pipe, const vesk_pack_options* options, const char* name = "P.DAT") {
  Sink sink;
  auto error = sized<vesk_error>();
  std::int64_t packed_size = -1;
  const vesk_result r = vesk_pack_reader(Pipe::read, &pipe, name, options, Sink::write, &sink, &packed_size, &error);
  EXPECT_EQ(packed_size, r == VESK_OK ? static_cast<std::int64_t>(sink.bytes.size()) : 0);
  return {r, sink.bytes, error.message};
}

Bytes restored(const Bytes& packed) {
  unsigned char* output = nullptr;
  std::size_t size = 0;
  auto error = sized<vesk_error>();
  EXPECT_EQ(vesk_restore(packed.data(), packed.size(), 0, &output, &size, nullptr, &error), VESK_OK) << error.message;
  Bytes out(output, output + size);
  vesk_free(output);
  return out;
}

// Words of three bytes from a vocabulary the window holds: a match every
// three bytes, the most tokens a byte, so the parse outgrows a small limit.
Bytes short_matches(std::size_t size) {
  const Bytes vocabulary = random_bytes(3 * 1024, 11);
  std::minstd_rand pick(5);
  Bytes data;
  data.reserve(size + 3);
  while (data.size() < size) {
    const std::size_t w = pick() % 1024 * 3;
    data.insert(data.end(), vocabulary.begin() + static_cast<std::ptrdiff_t>(w),
                vocabulary.begin() + static_cast<std::ptrdiff_t>(w + 3));
  }
  data.resize(size);
  return data;
}

// Some text, some noise: every kind of token, over several chunks.
Bytes mixed(std::size_t size) {
  Bytes data = random_bytes(size, 3, 256);
  for (std::size_t i = 0; i < size; ++i) {
    if (i % 97 < 60) data[i] = static_cast<std::uint8_t>("the quick brown fox "[i % 20]);
  }
  return data;
}

TEST(CApiPackOptions, TheDefaultsAreLevelSixOnOneThread) {
  const Bytes data = mixed(3 << 20);
  Input defaults{&data};
  const Packed by_default = pack_stream(data, nullptr, &defaults);
  ASSERT_EQ(by_default.result, VESK_OK) << by_default.message;
  const vesk_pack_options zeros = options_of(0, 0);
  const vesk_pack_options six = options_of(6, 1);
  EXPECT_EQ(pack_stream(data, &zeros).bytes, by_default.bytes);
  EXPECT_EQ(pack_stream(data, &six).bytes, by_default.bytes);
  EXPECT_EQ(pack_buffer(data, nullptr).bytes, by_default.bytes);
  EXPECT_EQ(restored(by_default.bytes), data);
  if (defaults.most_threads < 0) GTEST_SKIP() << "threads are counted on Linux only";
  // A library takes no processor it was not given.
  EXPECT_EQ(defaults.most_threads, 1);
  Input four{&data};
  const vesk_pack_options on_four = options_of(6, 4);
  EXPECT_EQ(pack_stream(data, &on_four, &four).bytes, by_default.bytes);
  EXPECT_GT(four.most_threads, 1);
}

// The level is honoured, and neither the threads nor the memory limit
// change a byte: a limit too small for the parse has it made again.
TEST(CApiPackOptions, ThreadsAndMemoryChangeNoByte) {
  const Bytes data = short_matches(12 << 20);
  // The least limit cannot hold this parse (4 bytes a token): the test
  // reaches the parsing again that it is about.
  MemoryReader in(data);
  MemoryWriter out;
  PackOptions whole;
  whole.stored_name = "P.DAT";
  whole.threads = 1;
  const PackResult counted = pack(in, static_cast<std::int64_t>(data.size()), out, whole);
  ASSERT_GT(counted.matches * 4, minimum_memory_limit(1) - pack_memory_need(1, static_cast<std::int64_t>(data.size())));

  const vesk_pack_options one = options_of(6, 1);
  const Packed reference = pack_buffer(data, &one);
  ASSERT_EQ(reference.result, VESK_OK) << reference.message;
  EXPECT_EQ(reference.bytes, out.bytes);
  EXPECT_EQ(restored(reference.bytes), data);
  struct Case {
    int threads;
    std::int64_t memory_limit;
  };
  for (const Case c : {Case{4, 0}, Case{1, minimum_memory_limit(1)}, Case{3, minimum_memory_limit(3)},
                       Case{2, std::int64_t{1} << 34}}) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, limit " + std::to_string(c.memory_limit));
    const vesk_pack_options options = options_of(6, c.threads, c.memory_limit);
    const Packed p = pack_stream(data, &options);
    ASSERT_EQ(p.result, VESK_OK) << p.message;
    EXPECT_EQ(p.bytes, reference.bytes);
  }
  const vesk_pack_options fastest = options_of(1, 1);
  const Packed level_one = pack_buffer(data, &fastest);
  EXPECT_NE(level_one.bytes, reference.bytes);
  EXPECT_EQ(restored(level_one.bytes), data);
}

// Refused alike by every packing call, before anything is read or written.
TEST(CApiPackOptions, RecordsOutOfRangeAreRefused) {
  const std::int64_t least = minimum_memory_limit(1);
  struct Case {
    vesk_pack_options options;
    const char* message;
  };
  const std::string least_text = std::to_string(least);
  const Case cases[] = {
      {{0, 6, 1, 0}, "the options' size is 0, less than the 24 of their first version"},
      {{sizeof(std::size_t), 6, 1, 0}, "the options' size is 8, less than the 24 of their first version"},
      {{sizeof(vesk_pack_options) - 1, 6, 1, 0}, "the options' size is 23, less than the 24 of their first version"},
      {options_of(10, 1), "the level is 10; levels are 1 to 9 (0: the default)"},
      {options_of(-1, 1), "the level is -1; levels are 1 to 9 (0: the default)"},
      {options_of(6, -2), "the thread count is -2; it is 1 to 1024 (0: 1)"},
      {options_of(6, 1, 1), "a memory limit of 1 bytes is below the "},
      {options_of(6, 0, least - 1), "a memory limit of "},
      {options_of(6, 1, -1), "a memory limit of -1 bytes is below the "},
      // More threads need more.
      {options_of(6, 4, least), "packing on 4 threads needs"},
      // Each thread takes room of its own before any check of the limit.
      {options_of(6, 1025), "the thread count is 1025; it is 1 to 1024 (0: 1)"},
      {options_of(6, 100000000), "the thread count is 100000000; it is 1 to 1024 (0: 1)"},
  };
  const Bytes data = bytes("data");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Packed buffer = pack_buffer(data, &c.options);
    EXPECT_EQ(buffer.result, VESK_INVALID_ARGUMENT);
    EXPECT_NE(buffer.message.find(c.message), std::string::npos) << buffer.message;
    const Packed stream = pack_stream(data, &c.options);
    EXPECT_EQ(stream.result, VESK_INVALID_ARGUMENT);
    EXPECT_EQ(stream.message, buffer.message);
    EXPECT_TRUE(stream.bytes.empty());
    Pipe pipe{&data};
    const Packed reader = pack_reader(pipe, &c.options);
    EXPECT_EQ(reader.result, VESK_INVALID_ARGUMENT);
    EXPECT_EQ(reader.message, buffer.message);
    EXPECT_EQ(pipe.at, 0u);
  }
  EXPECT_EQ(pack_buffer(data, &cases[6].options).message,
            "a memory limit of 1 bytes is below the " + least_text + " that packing on 1 thread needs");
}

// A caller built against a later, larger record: the members this library
// knows are read, the rest left alone.
TEST(CApiPackOptions, ALargerRecordIsTakenForWhatItHolds) {
  struct Later {
    vesk_pack_options first;
    std::int64_t unknown;
  };
  Later later{options_of(9, 2), 12345};
  later.first.size = sizeof later;
  const Bytes data = mixed(200000);
  const vesk_pack_options nine = options_of(9, 1);
  const Packed p = pack_buffer(data, &later.first);
  ASSERT_EQ(p.result, VESK_OK) << p.message;
  EXPECT_EQ(p.bytes, pack_buffer(data, &nine).bytes);
}

// A stream of unknown length packs as the same bytes in memory would, past
// the spool's memory too.
// A refused name is refused before the stream is read: it is not spooled
// whole first, which for a pipe would read it to its end for nothing.
TEST(CApiPackReader, ARefusedNameReadsNothing) {
  const Bytes data = mixed(1 << 20);
  const vesk_pack_options options = options_of(6, 1);
  for (const char* name : {"..", "CON", "A/B", ""}) {
    for (const vesk_pack_options* given : {static_cast<const vesk_pack_options*>(nullptr), &options}) {
      SCOPED_TRACE(std::string(name) + (given == nullptr ? ", no options" : ", options"));
      Pipe pipe{&data};
      const Packed packed = pack_reader(pipe, given, name);
      EXPECT_EQ(packed.result, VESK_BAD_NAME);
      EXPECT_NE(packed.message.find("stored name"), std::string::npos) << packed.message;
      EXPECT_EQ(pipe.at, 0u) << "bytes read";
      EXPECT_TRUE(packed.bytes.empty());
    }
  }
}

TEST(CApiPackReader, AStreamPacksAsTheBufferDoes) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{70000}, std::size_t{3} << 20}) {
    SCOPED_TRACE(size);
    const Bytes data = mixed(size);
    const vesk_pack_options options = options_of(0, size > 70000 ? 2 : 0);
    const Packed expected = pack_buffer(data, &options);
    ASSERT_EQ(expected.result, VESK_OK);
    Pipe pipe{&data};
    const Packed p = pack_reader(pipe, &options);
    ASSERT_EQ(p.result, VESK_OK) << p.message;
    EXPECT_EQ(p.bytes, expected.bytes);
    EXPECT_EQ(pipe.at, data.size());
  }
}

TEST(CApiPackReader, AFailedReadIsAReadErrorAndWritesNothing) {
  const Bytes data = mixed(3 << 20);
  for (const std::int64_t fail_at : {std::int64_t{0}, std::int64_t{2} << 20}) {
    for (const std::int64_t failure : {std::int64_t{-1}, std::int64_t{-7}, std::int64_t{0}}) {
      SCOPED_TRACE(std::to_string(fail_at) + " bytes, then " + std::to_string(failure));
      Pipe pipe{&data};
      pipe.fail_at = fail_at;
      pipe.failure = failure;
      const Packed p = pack_reader(pipe, nullptr);
      EXPECT_EQ(p.result, VESK_READ_ERROR);
      EXPECT_EQ(p.message, "cannot read the input");  // the packer's words, not the decoder's
      EXPECT_TRUE(p.bytes.empty());
    }
  }
  EXPECT_EQ(vesk_pack_reader(nullptr, nullptr, "A", nullptr, Sink::write, nullptr, nullptr, nullptr),
            VESK_INVALID_ARGUMENT);
  Pipe pipe{&data};
  EXPECT_EQ(vesk_pack_reader(Pipe::read, &pipe, "A", nullptr, nullptr, nullptr, nullptr, nullptr),
            VESK_INVALID_ARGUMENT);
  EXPECT_EQ(vesk_pack_reader(Pipe::read, &pipe, nullptr, nullptr, Sink::write, nullptr, nullptr, nullptr),
            VESK_INVALID_ARGUMENT);
}

#ifndef _WIN32
// Past its memory the spool needs a temporary file: when none can be made,
// the call fails with the system's reason, having written nothing; what
// fits the spool's memory needs no file.
TEST(CApiPackReader, ASpoolThatCannotBeMadeIsAFailureWithItsReason) {
  const ScopedTmpdir nowhere("/nonexistent-folder-for-the-spool");
  const Bytes data = mixed(3 << 20);
  Pipe pipe{&data};
  const Packed p = pack_reader(pipe, nullptr);
  EXPECT_EQ(p.result, VESK_PACK_FAILED);
  EXPECT_EQ(
      p.message,
      "cannot spool the input to a temporary file in /nonexistent-folder-for-the-spool: No such file or directory");
  EXPECT_TRUE(p.bytes.empty());
  const Bytes small = mixed(70000);
  Pipe small_pipe{&small};
  const Packed q = pack_reader(small_pipe, nullptr);
  EXPECT_EQ(q.result, VESK_OK) << q.message;
}
#endif

}  // namespace
}  // namespace vesk::test
