#include "writer_thread.hpp"

#include "schedule.hpp"

namespace vesk::fast {

WriterThread::WriterThread(Writer& target, std::int64_t& flushed_position)
    : target_(target), flushed_(flushed_position), thread_([this] { loop(); }) {}

WriterThread::~WriterThread() {
  settle();
  post(stop_);
  thread_.join();
}

void WriterThread::queue(const std::uint8_t* bytes, std::int64_t to) {
  bytes_ = bytes;
  to_ = to;
  busy_ = true;
  post(queued_);
}

void WriterThread::wait() {
  settle();
  if (failure_) std::rethrow_exception(failure_);
}

// A mutex and a condition rather than semaphores: the C++ library of
// mingw-w64 (GCC 12) can lose a semaphore's wake-up, and the run hangs.
void WriterThread::post(bool& flag) {
  {
    const std::lock_guard lock(mutex_);
    flag = true;
  }
  changed_.notify_all();
}

void WriterThread::settle() {
  if (!busy_) return;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return done_; });
  done_ = false;
  busy_ = false;
}

void WriterThread::loop() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return queued_ || stop_; });
      if (!queued_) return;  // stopped, nothing queued
      queued_ = false;
    }
    // After a failure nothing more is written.
    if (!failure_) {
      try {
        write_through(target_, flushed_, bytes_, to_);
      } catch (...) {
        failure_ = std::current_exception();
      }
    }
    post(done_);
  }
}

}  // namespace vesk::fast
