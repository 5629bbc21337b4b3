// The one pool of worker threads: the packer's chunks, the unpack command's
// files and the walk's checks are its tasks. Built apart from the system
// calls (target vesk_threads), so that the encoder and the C library take it
// without the rest of host/.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vesk::host {

// The most threads a caller may ask for (-T, -j, the library's threads):
// more would only cost memory, a window or a job each.
inline constexpr int MAX_THREAD_COUNT = 1024;

// The processors this machine offers: the number of threads that keeps all
// of them busy, the count where none is given. At least 1, also where the
// system does not tell, and at most MAX_THREAD_COUNT.
unsigned processor_count();

// Workers that take tasks in the order they were handed over. The first
// failure (a task's exception, or one the caller reports with fail()) stops
// the pool: the tasks not yet started are dropped, and wait() rethrows it
// once the running ones are done.
class ThreadPool {
 public:
  using Task = std::function<void()>;

  // Up to `threads` workers; fewer, perhaps none, when the system refuses
  // more (size() tells): whether that only takes longer is the caller's call.
  explicit ThreadPool(std::size_t threads);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Drops the tasks not started and waits for the running ones.
  ~ThreadPool();

  std::size_t size() const { return workers_.size(); }

  // Dropped when the pool has failed.
  void submit(Task task);
  // Waits until fewer than `limit` tasks are queued or running, so that a
  // caller lends out at most `limit` buffers at a time; false once the pool
  // has failed.
  bool wait_for_room(std::size_t limit);
  void fail(std::exception_ptr failure);
  bool failed() const;
  // Waits until every task has run or was dropped; rethrows the first failure.
  void wait();

 private:
  void work();
  void stop(std::exception_ptr failure);  // with the lock held

  mutable std::mutex mutex_;
  std::condition_variable task_ready_;
  std::condition_variable task_done_;
  std::deque<Task> queue_;
  std::size_t running_ = 0;
  bool closing_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> workers_;
};

// task(i) for every i below count, on up to `threads` threads, this one
// among them (fewer when the system refuses more: this one does the rest).
// The task must not throw.
void for_each_index(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& task);

}  // namespace vesk::host
