// A group of threads joined when it goes, as std::jthread would be (some
// standard libraries still lack it).
#pragma once

#include <thread>
#include <utility>
#include <vector>

namespace vesk::cli {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  ~ThreadGroup() { join(); }

  // Throws std::system_error when no thread can be started.
  template <class Function>
  void start(Function&& function) {
    threads_.emplace_back(std::forward<Function>(function));
  }
  bool empty() const { return threads_.empty(); }
  void join() {
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    threads_.clear();
  }

 private:
  std::vector<std::thread> threads_;
};

}  // namespace vesk::cli
