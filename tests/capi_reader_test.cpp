// The C reader handle: a packed stream restored as the caller pulls it, its
// failures met in order, and the worker stopped when the handle is closed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "capi_helpers.hpp"
#include "capi_records.hpp"
#include "gate.hpp"
#include "packed_format.hpp"
#include "packed_streams.hpp"
#include "vesk/vesk.h"
#include "vesk_helpers.hpp"

namespace vesk::test {
namespace {

struct Pulled {
  vesk_result open = VESK_OK;
  vesk_head head{};
  Bytes output;
  vesk_result end = VESK_OK;  // what the read that gave nothing returned
  std::string message;
  vesk_result again = VESK_OK;  // the read after that
};

// Opens a reader on source and reads it to its end, `step` bytes a call.
Pulled pull(Source& source, std::size_t step) {
  Pulled p;
  vesk_reader* reader = nullptr;
  auto error = sized<vesk_error>();
  p.open = vesk_reader_open(Source::read, &source, &reader, &p.head, &error);
  if (p.open != VESK_OK) {
    EXPECT_EQ(reader, nullptr);
    p.message = error.message;
    return p;
  }
  std::vector<unsigned char> buffer(step);
  for (;;) {
    std::size_t got = step + 1;
    p.end = vesk_reader_read(reader, buffer.data(), step, &got, &error);
    EXPECT_LE(got, step);
    if (got == 0) break;
    EXPECT_EQ(p.end, VESK_OK);
    p.output.insert(p.output.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
  }
  p.message = error.message;
  std::size_t got = 1;
  p.again = vesk_reader_read(reader, buffer.data(), step, &got, &error);
  EXPECT_EQ(got, 0u);
  vesk_reader_close(reader);
  return p;
}

TEST(CApiReader, RestoresAsTheCallerReads) {
  const Bytes data = sample_data(300000);
  const Bytes packed = pack_buffer(data, "S.BIN", 6);
  struct Case {
    const char* what;
    const Bytes* packed;
    std::size_t source_step, read_step;
    Bytes output;
    const char* name;
  };
  const Bytes ab = example("AB.PAK");
  const Bytes empty = pack_buffer({}, "E", 6);
  const Case cases[] = {
      {"byte by byte", &packed, 1000, 1, data, "S.BIN"},
      {"in odd pieces", &packed, 4096, 1000, data, "S.BIN"},
      {"a block a read", &packed, 1 << 20, 8192, data, "S.BIN"},
      {"more than the buffer holds", &packed, 1 << 20, 1 << 20, data, "S.BIN"},
      {"AB.PAK", &ab, 5, 3, bytes("ABABABAB"), "AB.TXT"},
      {"nothing stored", &empty, 100, 100, {}, "E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Source source{c.packed, c.source_step};
    const Pulled p = pull(source, c.read_step);
    ASSERT_EQ(p.open, VESK_OK) << p.message;
    EXPECT_STREQ(p.head.stored_name, c.name);
    EXPECT_EQ(p.head.unpacked_size, static_cast<std::int64_t>(c.output.size()));
    EXPECT_EQ(p.output, c.output);
    EXPECT_EQ(p.end, VESK_OK);
    EXPECT_EQ(p.again, VESK_OK);  // the end stays the end
    EXPECT_EQ(source.at, c.packed->size());
  }
}

// A failure in the head fails the opening; one in the body comes after the
// output that vesk_restore_stream would have written before it.
TEST(CApiReader, FailuresAreMetInOrder) {
  const Bytes ab = example("AB.PAK");
  Bytes deep_tree(ab.begin(), ab.begin() + 31);
  deep_tree.insert(deep_tree.end(), 40, 0x00);
  const Bytes data = sample_data(200000);
  const Bytes packed = pack_buffer(data, "S.BIN", 6);
  struct Case {
    const char* what;
    Bytes packed;
    std::int64_t fail_after, failure;  // as Source has them
    vesk_result code;
    bool in_head;
  };
  const Case cases[] = {
      {"empty", {}, -1, -1, VESK_TOO_SHORT, true},
      {"text", bytes("Not a packed file, only some text here"), -1, -1, VESK_NOT_PACKED, true},
      {"cut in the header", prefix(ab, 28), -1, -1, VESK_READ_PAST_END, true},
      {"too deep a tree", deep_tree, -1, -1, VESK_BAD_TREE, true},
      {"the first read fails", packed, 0, -1, VESK_READ_ERROR, true},
      {"cut midway", prefix(packed, 60000), -1, -1, VESK_READ_PAST_END, false},
      {"cut at a block boundary", prefix(packed, 4096), -1, -1, VESK_READ_ERROR, false},
      {"the source fails midway", packed, 50000, -1, VESK_READ_ERROR, false},
      {"the source gives more than asked midway", packed, 50000, 0, VESK_READ_ERROR, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Source streamed{&c.packed, 4096, 0, c.fail_after, c.failure};
    Sink sink;
    auto error = sized<vesk_error>();
    ASSERT_EQ(vesk_restore_stream(Source::read, &streamed, Sink::write, &sink, nullptr, nullptr, &error), c.code);
    const std::string message = error.message;

    Source source{&c.packed, 4096, 0, c.fail_after, c.failure};
    const Pulled p = pull(source, 3000);
    if (c.in_head) {
      EXPECT_EQ(p.open, c.code);
      EXPECT_EQ(p.message, message);
      continue;
    }
    ASSERT_EQ(p.open, VESK_OK) << p.message;
    EXPECT_EQ(p.output, sink.bytes);
    EXPECT_EQ(p.end, c.code);
    EXPECT_EQ(p.message, message);
    EXPECT_EQ(p.again, c.code);
  }
  // Some output comes before a failure midway, in whole blocks.
  Sink sink;
  Source cut{&cases[5].packed, 4096};
  const Pulled p = pull(cut, 5000);
  EXPECT_GE(p.output.size(), 8192u);
  EXPECT_EQ(p.output.size() % FLUSH_BLOCK_SIZE, 0u);
  EXPECT_EQ(p.output, prefix(data, static_cast<std::int64_t>(p.output.size())));
}

// The worker decodes a little ahead of the caller, no further, and stops on
// closing wherever it is.
TEST(CApiReader, ClosingEarlyStopsTheWorker) {
  const Bytes packed = pack_buffer(sample_data(8 << 20), "BIG.BIN", 1);
  for (const std::size_t taken : {std::size_t{0}, std::size_t{1}, std::size_t{100000}}) {
    SCOPED_TRACE(taken);
    Source source{&packed, 1 << 20};
    vesk_reader* reader = nullptr;
    auto error = sized<vesk_error>();
    ASSERT_EQ(vesk_reader_open(Source::read, &source, &reader, nullptr, &error), VESK_OK) << error.message;
    std::vector<unsigned char> buffer(taken);
    for (std::size_t left = taken; left != 0;) {
      std::size_t got = 0;
      ASSERT_EQ(vesk_reader_read(reader, buffer.data(), left, &got, &error), VESK_OK);
      left -= got;
    }
    // Time for a worker that would run on to the end.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    vesk_reader_close(reader);
    // The fast decoder's read of its first chunk, and no more.
    EXPECT_LT(source.at, std::size_t{1} << 20);
  }
}

// Closing waits for a read callback in progress, and none is made after.
TEST(CApiReader, ClosingWaitsForTheReadInProgressOnly) {
  const Bytes packed = pack_buffer(sample_data(1 << 20), "S.BIN", 6);
  struct Held {
    explicit Held(const Bytes& packed) : source{&packed, 4096} {}
    Source source;
    std::atomic<int> calls{0};
    Gate reached, released;
    static std::int64_t read(void* context, unsigned char* buffer, std::size_t size) {
      auto& h = *static_cast<Held*>(context);
      // The third call is the worker's second, well inside the body.
      if (++h.calls == 3) {
        h.reached.open();
        if (!h.released.wait()) return -1;
      }
      return Source::read(&h.source, buffer, size);
    }
  } held(packed);
  vesk_reader* reader = nullptr;
  auto error = sized<vesk_error>();
  ASSERT_EQ(vesk_reader_open(Held::read, &held, &reader, nullptr, &error), VESK_OK) << error.message;
  ASSERT_TRUE(held.reached.wait());
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    vesk_reader_close(reader);
    closed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(closed);
  held.released.open();
  closer.join();
  EXPECT_EQ(held.calls, 3);
}

TEST(CApiReader, NullArgumentsAreRefused) {
  const Bytes ab = example("AB.PAK");
  Source source{&ab, 100};
  vesk_reader* reader = reinterpret_cast<vesk_reader*>(&source);  // must be set to null
  auto error = sized<vesk_error>();
  EXPECT_EQ(vesk_reader_open(nullptr, &source, &reader, nullptr, &error), VESK_INVALID_ARGUMENT);
  EXPECT_EQ(reader, nullptr);
  EXPECT_EQ(vesk_reader_open(Source::read, &source, nullptr, nullptr, &error), VESK_INVALID_ARGUMENT);
  EXPECT_EQ(source.at, 0u);

  ASSERT_EQ(vesk_reader_open(Source::read, &source, &reader, nullptr, nullptr), VESK_OK);
  unsigned char byte = 0;
  std::size_t got = 7;
  EXPECT_EQ(vesk_reader_read(nullptr, &byte, 1, &got, &error), VESK_INVALID_ARGUMENT);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(vesk_reader_read(reader, &byte, 1, nullptr, &error), VESK_INVALID_ARGUMENT);
  EXPECT_EQ(vesk_reader_read(reader, nullptr, 1, &got, &error), VESK_INVALID_ARGUMENT);
  EXPECT_EQ(vesk_reader_read(reader, nullptr, 0, &got, &error), VESK_OK);
  EXPECT_EQ(got, 0u);
  // None of that took any output.
  EXPECT_EQ(vesk_reader_read(reader, &byte, 1, &got, &error), VESK_OK);
  EXPECT_EQ(byte, 'A');
  vesk_reader_close(reader);
  vesk_reader_close(nullptr);
}

// The read callback runs on the worker, so a read of its own handle there
// would wait for itself and a close would join itself: both are refused, and
// the handle goes on as if they had not been made.
TEST(CApiReader, TheHandleIsNotReadOrClosedFromItsOwnCallback) {
  const Bytes data = sample_data(1 << 20);
  const Bytes packed = pack_buffer(data, "S.BIN", 6);
  struct Reentrant {
    explicit Reentrant(const Bytes& packed) : source{&packed, 4096} {}
    Source source;
    std::atomic<vesk_reader*> reader{nullptr};
    bool tried = false;
    vesk_result read_result = VESK_OK;
    std::size_t read_got = 99;
    std::string message;
    static std::int64_t read(void* context, unsigned char* buffer, std::size_t size) {
      auto& r = *static_cast<Reentrant*>(context);
      vesk_reader* const handle = r.reader;
      if (handle != nullptr && !r.tried) {
        r.tried = true;
        unsigned char byte = 0;
        auto error = sized<vesk_error>();
        r.read_result = vesk_reader_read(handle, &byte, 1, &r.read_got, &error);
        r.message = error.message;
        vesk_reader_close(handle);
      }
      return Source::read(&r.source, buffer, size);
    }
  } reentrant(packed);
  vesk_reader* reader = nullptr;
  auto error = sized<vesk_error>();
  ASSERT_EQ(vesk_reader_open(Reentrant::read, &reentrant, &reader, nullptr, &error), VESK_OK) << error.message;
  reentrant.reader = reader;  // the worker is held by the full ring until the reads below
  Bytes output;
  std::vector<unsigned char> buffer(10000);
  for (std::size_t got = 1; got != 0;) {
    ASSERT_EQ(vesk_reader_read(reader, buffer.data(), buffer.size(), &got, &error), VESK_OK) << error.message;
    output.insert(output.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
  }
  vesk_reader_close(reader);
  EXPECT_TRUE(reentrant.tried);
  EXPECT_EQ(reentrant.read_result, VESK_INVALID_ARGUMENT);
  EXPECT_EQ(reentrant.read_got, 0u);
  EXPECT_NE(reentrant.message.find("read callback"), std::string::npos) << reentrant.message;
  EXPECT_EQ(output, data);
}

}  // namespace
}  // namespace vesk::test
