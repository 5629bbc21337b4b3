// The pool's promises to its users: every task runs, side by side; no more
// tasks are out than the caller lends buffers for; the first failure stops
// the pool and comes back once, after the running tasks.
#include "thread_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "gate.hpp"

namespace vesk::host {
namespace {

using namespace std::chrono_literals;

using test::Gate;

std::string failure_of(ThreadPool& pool) {
  try {
    pool.wait();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(ThreadPool, RunsTheTasksSideBySide) {
  ThreadPool pool(4);
  ASSERT_EQ(pool.size(), 4u);
  // Each of the first four waits until all four run: only four workers at
  // once get them through.
  std::mutex mutex;
  std::condition_variable arrived;
  int running = 0;
  std::atomic<int> met{0};
  std::atomic<int> done{0};
  for (int t = 0; t < 4; ++t) {
    pool.submit([&] {
      std::unique_lock lock(mutex);
      ++running;
      arrived.notify_all();
      if (arrived.wait_for(lock, 10s, [&] { return running == 4; })) ++met;
    });
  }
  for (int t = 0; t < 100; ++t) pool.submit([&] { ++done; });
  EXPECT_EQ(failure_of(pool), "");
  EXPECT_EQ(met, 4);
  EXPECT_EQ(done, 100);
}

TEST(ThreadPool, WaitForRoomBoundsTheTasksOut) {
  constexpr std::size_t LIMIT = 3;
  ThreadPool pool(2);
  std::atomic<std::size_t> out{0};
  std::size_t most = 0;
  std::atomic<int> done{0};
  for (int t = 0; t < 40; ++t) {
    ASSERT_TRUE(pool.wait_for_room(LIMIT));
    most = std::max(most, ++out);
    pool.submit([&] {
      std::this_thread::sleep_for(1ms);
      --out;
      ++done;
    });
  }
  EXPECT_EQ(failure_of(pool), "");
  EXPECT_LE(most, LIMIT);
  EXPECT_EQ(done, 40);
}

// One worker, so the order is known: the first task holds it while the
// failure comes, the ones queued behind are dropped.
TEST(ThreadPool, TheFirstFailureStopsThePool) {
  const struct {
    const char* name;
    bool caller_fails;  // fail() while the first task runs, or the second task throws
    const char* expected;
  } cases[] = {
      {"a task throws", false, "second task"},
      {"the caller fails", true, "caller"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadPool pool(1);
    Gate started;
    Gate gate;
    std::atomic<bool> first_ran{false};
    std::atomic<int> later_ran{0};
    pool.submit([&] {
      started.open();
      first_ran = gate.wait();
      // Thrown after the failure: the first one is what comes back.
      if (c.caller_fails) throw std::runtime_error("first task");
    });
    if (!c.caller_fails) pool.submit([] { throw std::runtime_error("second task"); });
    pool.submit([&] { ++later_ran; });
    ASSERT_TRUE(started.wait());
    if (c.caller_fails) pool.fail(std::make_exception_ptr(std::runtime_error("caller")));
    gate.open();
    EXPECT_EQ(failure_of(pool), c.expected);
    EXPECT_TRUE(first_ran);
    EXPECT_TRUE(pool.failed());
    EXPECT_FALSE(pool.wait_for_room(100));
    pool.submit([&] { ++later_ran; });
    EXPECT_EQ(failure_of(pool), c.expected) << "once stopped, it stays so";
    EXPECT_EQ(later_ran, 0);
  }
}

}  // namespace
}  // namespace vesk::host
