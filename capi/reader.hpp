// A packed stream restored as the caller pulls it: the push decoder runs on
// a worker thread and hands its output over through a small bounded buffer,
// so the decoder itself stays as it is.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "callback_io.hpp"
#include "decode.hpp"
#include "unpack_state.hpp"
#include "vesk/vesk.h"

namespace vesk::capi {

class PullReader {
 public:
  // Reads the magic, the header and the trees on the caller's thread (and
  // throws their failure), then starts the worker on the body.
  PullReader(vesk_read_fn read, void* context);
  // Stops the worker: no read callback is made once this returns, and at
  // most the one in progress is waited for.
  ~PullReader();
  PullReader(const PullReader&) = delete;
  PullReader& operator=(const PullReader&) = delete;

  const PackedHead& head() const { return head_; }
  // Whether the caller runs on the worker, that is inside the read callback:
  // the handle may not be read or closed from there (the worker would wait
  // for itself).
  bool on_worker() const { return std::this_thread::get_id() == worker_id_.load(); }
  // Waits for output and copies up to size bytes of it: the count, 0 at the
  // end. Once the output before a failure is all taken, throws the failure,
  // at this call and every later one.
  std::size_t read(unsigned char* buffer, std::size_t size);

 private:
  static std::int64_t pull_source(void* context, unsigned char* buffer, std::size_t size);
  static int take_block(void* context, const unsigned char* data, std::size_t size);
  void decode();

  vesk_read_fn read_;
  void* context_;
  std::atomic<bool> closing_{false};
  std::atomic<std::thread::id> worker_id_{};  // set by the worker before its first read
  StreamReader in_;
  StreamWriter out_;
  std::unique_ptr<UnpackState> state_;
  PackedHead head_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<unsigned char> ring_;  // output decoded and not yet taken
  std::size_t first_ = 0;            // index in ring_ of the oldest byte
  std::size_t held_ = 0;             // bytes held
  bool finished_ = false;
  std::exception_ptr failure_;
  std::thread worker_;
};

}  // namespace vesk::capi

// The C interface's handle.
struct vesk_reader : vesk::capi::PullReader {
  using PullReader::PullReader;
};
