/*
 * Workers take tasks from one queue, and a single mutex guards the queue, the running count and
 * the first failure. task_ready_ wakes workers; task_done_ wakes callers blocked in wait() or
 * wait_for_room(). for_each_index() queues one loop per helper rather than one task per index, and
 * the loops share a counter.
 */
#include "thread_pool.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

namespace vesk::host {

unsigned processor_count() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, static_cast<unsigned>(MAX_THREAD_COUNT));
}

ThreadPool::ThreadPool(std::size_t threads) {
  // Reserved before a thread runs: a failed growth later would destroy joinable threads, which
  // terminates the process.
  workers_.reserve(threads);
  try {
    while (workers_.size() < threads) workers_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
  }
}

ThreadPool::~ThreadPool() {
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
    // Workers leave only on an empty queue, so clearing it lets them end after their current task.
    queue_.clear();
  }
  task_ready_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void ThreadPool::submit(Task task) {
  {
    const std::lock_guard lock(mutex_);
    if (failure_) return;
    queue_.push_back(std::move(task));
  }
  task_ready_.notify_one();
}

bool ThreadPool::wait_for_room(std::size_t limit) {
  std::unique_lock lock(mutex_);
  task_done_.wait(lock, [&] { return failure_ || queue_.size() + running_ < limit; });
  return !failure_;
}

void ThreadPool::fail(std::exception_ptr failure) {
  const std::lock_guard lock(mutex_);
  stop(std::move(failure));
}

bool ThreadPool::failed() const {
  const std::lock_guard lock(mutex_);
  return failure_ != nullptr;
}

void ThreadPool::wait() {
  std::unique_lock lock(mutex_);
  task_done_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
  // failure_ stays set, so a later wait() throws it again.
  if (failure_) std::rethrow_exception(failure_);
}

void ThreadPool::stop(std::exception_ptr failure) {
  if (!failure_) failure_ = std::move(failure);
  queue_.clear();
  task_done_.notify_all();
}

void ThreadPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    task_ready_.wait(lock, [&] { return !queue_.empty() || closing_; });
    if (queue_.empty()) return;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    // Counted under the same lock as the pop, so wait() cannot find the task in neither place.
    ++running_;
    lock.unlock();
    std::exception_ptr thrown;
    try {
      task();
    } catch (...) {
      thrown = std::current_exception();
    }
    task = nullptr;  // what it holds goes before the task counts as done
    lock.lock();
    --running_;
    // Recorded before the lock is released, so wait() cannot see the last task done and miss its
    // exception.
    if (thrown) stop(std::move(thrown));
    task_done_.notify_all();
  }
}

void for_each_index(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& task) {
  std::atomic<std::size_t> next{0};
  const auto take = [&] {
    for (std::size_t i = next++; i < count; i = next++) task(i);
  };
  threads = std::min(threads, count);
  // The caller is one of the threads: 8 threads for 3 indices become 3, so 2 helpers. Declared
  // after next, the pool is joined before the counter its tasks refer to goes away.
  ThreadPool helpers(threads > 1 ? threads - 1 : 0);
  for (std::size_t h = 0; h < helpers.size(); ++h) helpers.submit(take);
  take();
  helpers.wait();
}

}  // namespace vesk::host
