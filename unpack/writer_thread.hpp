// The fast decoder's writes to the target, made on a thread of their own
// while decoding goes on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "io.hpp"

namespace vesk::fast {

// Makes the target's writes on a thread of its own, one queued at a time,
// through the same exact fallback as the caller's thread would.
class WriterThread {
 public:
  // Writes to `target`, moving `flushed_position` on; both belong to the
  // thread while a write is queued. Throws std::system_error when no thread
  // can be started.
  WriterThread(Writer& target, std::int64_t& flushed_position);
  WriterThread(const WriterThread&) = delete;
  WriterThread& operator=(const WriterThread&) = delete;
  ~WriterThread();

  // Writes the target up to `to` from `bytes` (the byte at its flushed
  // position), which stay in place until wait() returns.
  void queue(const std::uint8_t* bytes, std::int64_t to);
  // Returns once nothing is queued; throws the failure of a queued write,
  // then and at every later call.
  void wait();

 private:
  void post(bool& flag);
  void settle();
  void loop();

  Writer& target_;
  std::int64_t& flushed_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool queued_ = false;  // a write is waiting for the thread
  bool done_ = false;    // the thread finished the write queued
  const std::uint8_t* bytes_ = nullptr;
  std::int64_t to_ = 0;
  bool stop_ = false;
  bool busy_ = false;  // the caller's side: a write is queued and not yet waited for
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace vesk::fast
